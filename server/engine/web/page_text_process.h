#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillory::page_text_process {

// A downloaded page becomes text in a helper process of its own (engine/web/page_text.h), so no
// page can take the backend's memory or one of its threads: the helper runs under an address-space
// limit, and when it has not answered by the deadline it is killed. Either way it is reaped before
// the call returns.
inline constexpr std::chrono::milliseconds kDeadline{2000};
inline constexpr size_t kMemoryMb = 512;

struct Limits {
    std::chrono::milliseconds deadline = kDeadline;  // from the start of the helper to its text
    size_t memory_mb = kMemoryMb;                    // its address space (sanitizer builds: its mappings)
};

// The executable started as the helper, with page_text::kModeArgument; normally the backend itself.
// While none is set every page fails: a page is never parsed inside the backend.
void set_helper(std::filesystem::path executable);
std::filesystem::path helper();

// The most the helper may write: the text's characters at four bytes each. More ends the run.
size_t max_output_bytes();

enum class End {
    text,             // the helper answered and exited cleanly
    no_helper,        // none set
    not_started,      // the executable could not be started
    failed,           // it exited with an error or was stopped by a signal (its limits)
    deadline,         // killed at the deadline
    too_much_output,  // killed for writing more than max_output_bytes()
};

struct Run {
    End end = End::no_helper;
    std::string text;                   // with End::text only
    pid_t pid = -1;                     // the helper, already reaped
    int wait_status = 0;                // as waitpid reports it
    size_t peak_kb = 0;                 // the helper's peak resident memory
    std::chrono::milliseconds took{0};  // from its start to its reaping
};

// The page's bytes (cut at browser_session::kMaxBodyBytes) and Content-Type through the helper.
Run run(std::string_view body, std::string_view content_type, const Limits& limits = {});

// The text, or none when the run ended any other way.
std::optional<std::string> text_of(std::string_view body, std::string_view content_type, const Limits& limits = {});

}  // namespace quillory::page_text_process
