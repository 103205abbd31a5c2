#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "scan_state.h"

namespace quillory::scan {

// Starts a scan by itself every `interval_hours` while auto-scan is on. One worker thread wakes
// every check period; every restart begins the interval afresh.
class Scheduler {
public:
    // Called to start a scan on its own thread, after the state was marked running.
    using Launcher = std::function<void()>;

    struct Timing {
        std::chrono::milliseconds check_period{std::chrono::seconds(60)};
        std::chrono::milliseconds hour{std::chrono::hours(1)};
        std::chrono::milliseconds stop_wait{std::chrono::seconds(2)};
    };

    Scheduler(ScanState& state, Launcher launch) : Scheduler(state, std::move(launch), Timing{}) {}
    Scheduler(ScanState& state, Launcher launch, Timing timing);
    ~Scheduler();

    // Stops, then reads the configuration afresh and starts a worker when auto-scan is on.
    void restart();
    void stop();
    // The next firing as local ISO 8601 text, or none while auto-scan is off.
    std::optional<std::string> next_scan_at() const;

    static constexpr const char* kSkipMessage =
        "Auto-scan skipped \u2014 no active resume configured. Add your resume in Settings \u2192 Resumes.";

private:
    struct Worker;
    void run(std::shared_ptr<Worker> worker, std::chrono::milliseconds interval);
    void fire();
    void publish(std::optional<std::chrono::system_clock::time_point> next);

    ScanState& m_state;
    Launcher m_launch;
    Timing m_timing;
    std::shared_ptr<Worker> m_worker;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::optional<std::chrono::system_clock::time_point> m_next;
};

}  // namespace quillory::scan
