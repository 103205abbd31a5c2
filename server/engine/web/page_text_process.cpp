/*
 * Runs the parsing of a page in a separate process, so that a page which exhausts memory or time
 * ends that process and not the backend. A run starts the helper on one end of a socket pair,
 * sends the request and collects the answer over the other, reaps the process and then judges the
 * outcome from both the exchange and the exit status. One deadline spans all these steps. The
 * helper's path is the shared state, kept under a mutex, and must be set before a run can start
 * anything.
 */
#include "engine/web/page_text_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/web/jd_fetcher.h"
#include "engine/web/page_text.h"

extern char** environ;

namespace quillory::page_text_process {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::mutex g_helper_mutex;
// Empty until set_helper is called; run then returns its default result without starting a
// process.
std::filesystem::path g_helper;

#ifdef MSG_NOSIGNAL
// Sending to a helper that has already exited would otherwise raise SIGPIPE, which by default ends
// the whole backend; with the flag, send fails with EPIPE instead.
constexpr int kNoSignal = MSG_NOSIGNAL;
#else
constexpr int kNoSignal = 0;
#endif

// Both ends close on exec; the helper gets its end through dup2, which clears that flag.
bool socket_pair(int ends[2]) {
#ifdef SOCK_CLOEXEC
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
#else
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return false;
    fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    fcntl(ends[1], F_SETFD, FD_CLOEXEC);
#endif
#ifdef SO_NOSIGPIPE
    // Does the work of MSG_NOSIGNAL on platforms that have this socket option.
    int on = 1;
    setsockopt(ends[0], SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
    // Only the backend's end is non-blocking. The helper's end must block, because its read loop
    // takes any error but EINTR, EAGAIN included, for the end of the request.
    fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    return true;
}

// Sole owner of a file descriptor, with -1 for none. A reset may come early and be repeated; the
// destructor then closes nothing twice.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    void reset() {
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

// The helper's environment: the backend's own, and in sanitizer builds the sanitizer's limits in place
// of the address-space limit the helper cannot set there.
std::vector<std::string> environment(const Limits& limits) {
    std::vector<std::string> variables;
    std::string sanitizer_options;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view variable(*entry);
        // Taken out of the copied list so that the variable appears once in the helper's
        // environment; 13 is the length of the prefix.
        if (variable.starts_with("ASAN_OPTIONS="))
            sanitizer_options = variable.substr(13);
        else
            variables.emplace_back(variable);
    }
    if constexpr (page_text::kAddressSanitizer) {
        // Mappings are counted without the shadow, at once; a small quarantine keeps freed memory from
        // counting long. Past the limit the sanitizer reports and ends the helper.
        sanitizer_options += (sanitizer_options.empty() ? "" : ":") + std::string("mmap_limit_mb=") +
                             std::to_string(limits.memory_mb) + ":quarantine_size_mb=16:allocator_may_return_null=0";
    }
    if (!sanitizer_options.empty()) variables.push_back("ASAN_OPTIONS=" + sanitizer_options);
    return variables;
}

// The result points into `strings` and ends with the null that posix_spawn expects, so the strings
// must outlive it and stay unchanged.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Rounded up plus one second, so the wall-clock deadline comes before the processor limit: 2500 ms
// gives 3 + 1 = 4. The extra second also keeps the argument above zero, which the helper would
// reject.
long cpu_seconds(const Limits& limits) {
    return static_cast<long>(std::chrono::ceil<std::chrono::seconds>(limits.deadline).count()) + 1;
}

// The helper with `child_end` as its standard input and output, nothing else of the backend's open
// files, the default signal dispositions and nothing blocked; -1 when it cannot be started.
pid_t spawn(const std::filesystem::path& executable, int child_end, const Limits& limits) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, child_end, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, child_end, STDOUT_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#if defined(__APPLE__)
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
    // The flag above closes whatever the file actions do not name, so standard error has to be
    // listed to stay open.
    posix_spawn_file_actions_addinherit_np(&actions, STDERR_FILENO);
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // File actions run in the order they were added, so both dup2 calls are done before the
    // original descriptor is closed here.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif
    posix_spawnattr_setflags(&attributes, flags);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Ignored signals stay ignored across exec, so whatever the backend ignores among these is put
    // back to its default action.
    for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGXCPU, SIGXFSZ}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);

    // The order and count must match what page_text::serve parses: mode, megabytes, seconds.
    std::vector<std::string> arguments = {executable.string(), std::string(page_text::kModeArgument),
                                          std::to_string(limits.memory_mb), std::to_string(cpu_seconds(limits))};
    std::vector<std::string> variables = environment(limits);
    pid_t pid = -1;
    int failed = posix_spawn(&pid, executable.c_str(), &actions, &attributes, pointers(arguments).data(),
                             pointers(variables).data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
}

// Rounded up, so 0.4 ms left gives 1 and 0 means the deadline has truly passed. The cap of a
// minute keeps the value within int; a longer wait just takes another round of the caller's loop.
int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

enum class Exchange { complete, broken, deadline, too_much_output };

// Sends the request, then its end, while reading the answer until the helper closes its side.
Exchange exchange(int fd, std::string_view request, std::string& answer, Clock::time_point deadline) {
    bool sending = true;
    char buffer[16 * 1024];
    while (true) {
        if (sending && request.empty()) {
            // The helper reads until end of input, so without this half-close it would go on
            // waiting for more. The other direction stays open for the answer.
            shutdown(fd, SHUT_WR);
            sending = false;
        }
        int wait = remaining_ms(deadline);
        if (wait == 0) return Exchange::deadline;
        // Writability is watched only while there is something to send; an idle socket is nearly
        // always writable, and poll would return at once and spin.
        pollfd watch{fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
        int ready = poll(&watch, 1, wait);
        if (ready < 0 && errno != EINTR) return Exchange::broken;
        // A timeout or an interrupting signal goes back to the deadline check.
        if (ready <= 0) continue;
        if (sending && (watch.revents & POLLOUT)) {
            ssize_t sent = send(fd, request.data(), std::min<size_t>(request.size(), sizeof buffer), kNoSignal);
            if (sent > 0) request.remove_prefix(static_cast<size_t>(sent));
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Exchange::broken;
        }
        // A hang-up can arrive with answer bytes still buffered, so reading goes on until recv
        // reports the end.
        if (watch.revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            // An end before the whole request was read is no answer to it.
            if (got == 0) return sending ? Exchange::broken : Exchange::complete;
            if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Exchange::broken;
            if (got > 0) answer.append(buffer, static_cast<size_t>(got));
            // Checked after appending, so the answer can pass the cap by at most one buffer before
            // the exchange stops.
            if (answer.size() > max_output_bytes()) return Exchange::too_much_output;
        }
    }
}

// Owns the started helper: waits for it until the deadline, kills it after, and always reaps it.
class Helper {
public:
    Helper(pid_t pid, Clock::time_point started) : m_pid(pid), m_started(started) {}
    ~Helper() {
        // Reached with a live pid when run is left early, as by an exception; a deadline of now
        // kills a helper that is still running.
        if (m_pid > 0) reap(Clock::now(), nullptr);
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    // Waits for the exit until `deadline`; whether it had to be killed.
    bool reap(Clock::time_point deadline, Run* run) {
        int status = 0;
        rusage usage{};
        bool killed = false;
        milliseconds pause{1};
        while (true) {
            pid_t done = wait4(m_pid, &status, WNOHANG, &usage);
            if (done == m_pid || (done < 0 && errno != EINTR)) break;
            // Tested after wait4, so a helper that has already exited is not reported as killed,
            // even past the deadline.
            if (Clock::now() >= deadline) {
                kill(m_pid, SIGKILL);
                killed = true;
                // SIGKILL cannot be caught or ignored, so this wait may block; it collects the
                // status and leaves no zombie.
                while (wait4(m_pid, &status, 0, &usage) < 0 && errno == EINTR) {
                }
                break;
            }
            // Pauses grow 1, 2, 4, 8, then 10 ms, cut to the time left. The added millisecond
            // keeps a remainder below 1 ms from becoming a zero sleep.
            std::this_thread::sleep_for(
                std::min(pause, std::chrono::duration_cast<milliseconds>(deadline - Clock::now() + milliseconds(1))));
            pause = std::min(pause * 2, milliseconds(10));
        }
        if (run) {
            run->pid = m_pid;
            run->wait_status = status;
#ifdef __APPLE__
            // ru_maxrss is in bytes on this platform and in kilobytes on Linux.
            run->peak_kb = static_cast<size_t>(usage.ru_maxrss) / 1024;
#else
            run->peak_kb = static_cast<size_t>(usage.ru_maxrss);
#endif
            run->took = std::chrono::duration_cast<milliseconds>(Clock::now() - m_started);
        }
        // Once reaped, the number may be given to another process, so it must not be waited for or
        // killed again.
        m_pid = -1;
        return killed;
    }

private:
    pid_t m_pid;
    Clock::time_point m_started;
};

// Order matters: a flooding helper is killed as well, and would be taken for a missed deadline if
// its output were not tested first. A complete answer counts only with exit status 0, since the
// helper may fail after writing part of the text.
End end_of(Exchange exchange, bool killed, int status) {
    if (exchange == Exchange::too_much_output) return End::too_much_output;
    if (exchange == Exchange::deadline || killed) return End::deadline;
    if (exchange == Exchange::complete && WIFEXITED(status) && WEXITSTATUS(status) == 0) return End::text;
    return End::failed;
}

}  // namespace

void set_helper(std::filesystem::path executable) {
    std::lock_guard lock(g_helper_mutex);
    g_helper = std::move(executable);
}

std::filesystem::path helper() {
    std::lock_guard lock(g_helper_mutex);
    return g_helper;
}

size_t max_output_bytes() {
    // The text limit counts characters and UTF-8 needs up to 4 bytes for one: 6000 * 4 = 24000.
    return jd_fetcher::kMaxTextLength * 4;
}

Run run(std::string_view body, std::string_view content_type, const Limits& limits) {
    Run result;
    const std::filesystem::path executable = helper();
    if (executable.empty()) return result;
    result.end = End::not_started;
    const std::string request = page_text::request(body, content_type);
    int ends[2];
    if (!socket_pair(ends)) return result;
    Descriptor ours(ends[0]);
    Descriptor theirs(ends[1]);
    const auto started = Clock::now();
    const auto deadline = started + limits.deadline;
    pid_t pid = spawn(executable, theirs.get(), limits);
    if (pid < 0) return result;
    // Owns the process from here on, so every later way out of this function reaps it.
    Helper helper(pid, started);
    // The backend must drop its copy of the helper's end, or the socket would never report an end
    // after the helper exits.
    theirs.reset();
    std::string answer;
    Exchange exchanged = exchange(ours.get(), request, answer, deadline);
    // One that closed its side is on its way out and gets until the deadline to exit; one past the
    // deadline or flooding is killed at once.
    const bool overran = exchanged == Exchange::deadline || exchanged == Exchange::too_much_output;
    bool killed = helper.reap(overran ? Clock::now() : deadline, &result);
    result.end = end_of(exchanged, killed, result.wait_status);
    // A partial answer from any other outcome is dropped.
    if (result.end == End::text) result.text = std::move(answer);
    return result;
}

std::optional<std::string> text_of(std::string_view body, std::string_view content_type, const Limits& limits) {
    Run result = run(body, content_type, limits);
    if (result.end != End::text) return std::nullopt;
    return std::move(result.text);
}

}  // namespace quillory::page_text_process
