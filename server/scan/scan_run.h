#pragma once

#include <chrono>

#include "engine/model/email_classifier.h"
#include "scan_state.h"

namespace quillory::scan {

// Time constants of one scan; the defaults are the product's, tests pass small ones.
struct ScanOptions {
    std::chrono::milliseconds imap_timeout{30000};
    std::chrono::milliseconds page_timeout{15000};
    std::chrono::milliseconds page_pause{500};
    email_classifier::RetryPolicy retry;
};

// One whole scan: fetch, keep the unseen, classify, fetch and grade job descriptions, filter,
// then store the run and the seen marks together. The state must already be marked running
// (ScanState::try_start); whatever happens, it ends idle with the final progress and any error.
void run_scan(ScanState& state, const ScanOptions& options = {});

// run_scan on a thread of its own that does not keep the process alive.
void launch_scan_thread(ScanState& state, ScanOptions options = {});

// Every distinct fetchable job link of the listing emails (only addresses the email itself carries),
// in email order and job order.
std::vector<std::string> distinct_job_links(const json& job_listings);

}  // namespace quillory::scan
