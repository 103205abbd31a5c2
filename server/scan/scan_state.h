#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "engine/text/json_util.h"

namespace quillory::scan {

// The one scan state record of the process. Every field is read and written under one guard, and
// a scan is accepted only through try_start, so two scans never run at once.
class ScanState {
public:
    struct Snapshot {
        bool running = false;
        std::string progress;
        std::optional<std::string> error;
    };

    Snapshot snapshot() const;
    json to_json() const;

    // Marks the record running with "Starting…" and no error; false when a scan already runs.
    bool try_start();
    void set_progress(const std::string& progress);
    // Ends the scan: `running` false, with the final progress line and, on failure, the error.
    void finish(const std::string& progress, std::optional<std::string> error);
    // Records a reason without touching `running` or `progress` (a skipped automatic scan).
    void set_error(const std::string& error);

    // Sees every progress line as it is set (the record itself keeps only the last one).
    void set_progress_listener(std::function<void(const std::string&)> listener);

private:
    mutable std::mutex m_mutex;
    Snapshot m_state;
    std::function<void(const std::string&)> m_listener;
};

}  // namespace quillory::scan
