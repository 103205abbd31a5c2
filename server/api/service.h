#pragma once

#include <functional>
#include <optional>
#include <string>

#include "scan/scan_state.h"

namespace quillory::api {

// The process-wide parts the handlers reach besides the engine modules.
struct Service {
    scan::ScanState& scan_state;
    // Starts a scan on its own thread after the state was marked running; empty until wired.
    std::function<void()> launch_scan;
    // The scheduler: restart after every configuration save; its next firing for /status.
    std::function<void()> restart_scheduler;
    std::function<std::optional<std::string>()> next_scan_at;
    // Where the local API listens, and the token its callers must carry (and its proof route proves).
    int port = 0;
    std::string api_token = {};
};

}  // namespace quillory::api
