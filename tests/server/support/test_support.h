#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/text/json_util.h"

namespace quillory::testing {

// A fresh folder removed with everything in it at the end of the scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// Sets (or, with nullopt, unsets) an environment variable for the scope, restoring it after.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// The built backend as the page-to-text helper for the scope, as the backend sets itself at start;
// without one no job page becomes text.
class ScopedPageHelper {
public:
    ScopedPageHelper();
    ~ScopedPageHelper();
    ScopedPageHelper(const ScopedPageHelper&) = delete;
    ScopedPageHelper& operator=(const ScopedPageHelper&) = delete;
};

// A port nobody listens on right now.
int free_port();

void write_text(const std::filesystem::path& path, const std::string& text);
std::string read_text(const std::filesystem::path& path);

struct HttpResult {
    int status = 0;  // 0 when no answer came
    std::string body;
    std::map<std::string, std::string> headers;
    json json_body() const { return json_util::parse_or_discarded(body); }
};

// One TCP connection to 127.0.0.1:<port> that carries bytes exactly as given: what a well-behaved
// client never sends (doubled headers, bodies announced but held back, a byte at a time).
class RawConnection {
public:
    explicit RawConnection(int port);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return m_fd >= 0; }
    // False when the peer has closed or reset the connection.
    bool send(const std::string& bytes);
    // What arrives within `timeout_ms`, until the peer closes or a whole answer (head and
    // Content-Length bytes of body) is in.
    std::string read_answer(int timeout_ms);
    // Waits until the peer closes or resets the connection; false when still open after `timeout_ms`.
    bool closed_within(int timeout_ms);

    // "HTTP/1.1 411 Length Required" of an answer; empty when none came.
    static std::string status_line(const std::string& answer);

private:
    int m_fd = -1;
};

// The real `server` binary on a temporary data folder and a free port.
class ServerProcess {
public:
    struct Options {
        std::vector<std::string> arguments;                     // replaces the default --data-dir
        std::map<std::string, std::optional<std::string>> env;  // extra variables (nullopt unsets)
        bool use_default_data_dir = true;
        bool stdin_pipe = false;  // standard input from a pipe the test holds (see close_stdin)
    };
    explicit ServerProcess(const std::filesystem::path& data_dir) : ServerProcess(data_dir, Options{}) {}
    ServerProcess(const std::filesystem::path& data_dir, Options options);
    ~ServerProcess();

    // Waits until GET /status answers; false when the process died or time ran out.
    bool wait_ready(int timeout_ms = 10000);
    int port() const { return m_port; }
    pid_t pid() const { return m_pid; }
    // Sends SIGTERM and waits; returns the exit status (or -1).
    int stop(int signal_number = 15);
    // Closes the test's end of the standard-input pipe, as the end of the app that started it would.
    void close_stdin();
    // The exit status once the process has ended within `timeout_ms`; none while it still runs.
    std::optional<int> wait_exit(int timeout_ms);
    std::string stderr_text() const;

    // The backend's data folder and its API token (read afresh: each start writes a new one).
    const std::filesystem::path& data_folder() const { return m_data_folder; }
    std::string api_token() const;

    // Requests carry "Authorization: Bearer <api_token()>" unless `headers` names Authorization
    // (an empty value sends none).
    HttpResult get(const std::string& path, std::map<std::string, std::string> headers = {}) const;
    HttpResult post(const std::string& path, const std::string& body,
                    const std::string& content_type = "application/json",
                    std::map<std::string, std::string> headers = {}) const;
    HttpResult post_json(const std::string& path, const json& body) const;
    HttpResult del(const std::string& path) const;
    // multipart/form-data with one field.
    HttpResult post_file(const std::string& path, const std::string& field, const std::string& filename,
                         const std::string& content) const;
    // Any method and raw headers, for the refusal paths.
    HttpResult request(const std::string& method, const std::string& path, const std::string& body,
                       std::map<std::string, std::string> headers) const;

private:
    int m_port = 0;
    pid_t m_pid = -1;
    int m_stdin = -1;
    std::filesystem::path m_data_folder;
    std::filesystem::path m_stderr_file;
    TempDir m_log_dir;
};

}  // namespace quillory::testing

namespace quillory::testing {

// A small valid PDF with one page per entry (Helvetica text, lines split at "\n"); an empty entry
// gives a page without any text layer, like a scanned image.
std::string make_pdf(const std::vector<std::string>& pages);

}  // namespace quillory::testing
