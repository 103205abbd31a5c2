#include "engine/web/page_text.h"

#include <sys/resource.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>

#include "engine/text/html_text.h"
#include "engine/text/utf8.h"
#include "engine/web/jd_fetcher.h"

namespace quillory::page_text {
namespace {

struct Limits {
    rlim_t memory_mb;
    rlim_t cpu_seconds;
};

std::optional<rlim_t> whole_number(std::string_view text, rlim_t largest) {
    rlim_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > largest) return std::nullopt;
    return value;
}

std::optional<Limits> limits_from(int argc, char** argv) {
    if (argc != 4 || argv[1] != kModeArgument) return std::nullopt;
    auto memory_mb = whole_number(argv[2], 1 << 20);
    auto cpu_seconds = whole_number(argv[3], 3600);
    if (!memory_mb || !cpu_seconds) return std::nullopt;
    return Limits{*memory_mb, *cpu_seconds};
}

// Lowers a limit; a hard limit already below it stays.
bool lower(int resource, rlim_t value) {
    rlimit current{};
    if (getrlimit(resource, &current) != 0) return false;
    rlim_t hard = current.rlim_max == RLIM_INFINITY ? value : std::min(current.rlim_max, value);
    rlimit lowered{hard, hard};
    return setrlimit(resource, &lowered) == 0;
}

bool apply(const Limits& limits) {
#ifdef __linux__
    // A page may make the helper crash at its limits; that writes no core dump, also not to a
    // core_pattern pipe, which ignores the core size limit.
    prctl(PR_SET_DUMPABLE, 0);
#endif
    // The processor limit is a backstop behind the caller's deadline; past it the kernel stops the
    // helper even when nobody waits for it any more.
    bool applied = lower(RLIMIT_CPU, limits.cpu_seconds) && lower(RLIMIT_CORE, 0);
    if constexpr (!kAddressSanitizer) applied = applied && lower(RLIMIT_AS, limits.memory_mb << 20);
    return applied;
}

std::string read_request(int fd) {
    std::string input;
    char buffer[64 * 1024];
    while (input.size() < kMaxRequestBytes) {
        ssize_t got = read(fd, buffer, std::min(sizeof buffer, kMaxRequestBytes - input.size()));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        input.append(buffer, static_cast<size_t>(got));
    }
    return input;
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t put = write(fd, text.data(), text.size());
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        text.remove_prefix(static_cast<size_t>(put));
    }
    return true;
}

}  // namespace

std::string request(std::string_view body, std::string_view content_type) {
    std::string out(content_type.substr(0, kMaxContentTypeBytes));
    std::replace_if(
        out.begin(), out.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    out += '\n';
    out.append(body.substr(0, browser_session::kMaxBodyBytes));
    return out;
}

std::string text_of(std::string_view request) {
    // Without a line feed it is all page, with no Content-Type.
    size_t line_end = request.find('\n');
    std::string content_type(line_end == std::string_view::npos ? std::string_view() : request.substr(0, line_end));
    std::string body(line_end == std::string_view::npos ? request : request.substr(line_end + 1));
    return utf8::prefix(html_text::extract_text(jd_fetcher::decode_page(body, content_type)),
                        jd_fetcher::kMaxTextLength);
}

int serve(int argc, char** argv) {
    auto limits = limits_from(argc, argv);
    if (!limits || !apply(*limits)) return 2;
    try {
        return write_all(STDOUT_FILENO, text_of(read_request(STDIN_FILENO))) ? 0 : 1;
    } catch (const std::exception&) {
        // Out of memory under the address-space limit lands here.
        return 1;
    }
}

}  // namespace quillory::page_text
