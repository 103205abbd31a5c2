/*
 * Test fixtures for running the real backend as a child process and talking to it over loopback,
 * with scoped helpers for folders, environment variables and the page helper. A ServerProcess
 * picks a port, settles its arguments and environment, then forks; wait_ready has to succeed
 * before requests can count on an answer. The request helpers all end in request(), which reads
 * the token from the data folder each time. stop, wait_exit and wait_ready share m_pid, and
 * whichever reaps the child sets it to -1 so that the others leave that process number alone.
 * RawConnection sits below HTTP for bytes a client library would not send, and make_pdf builds
 * input documents in memory.
 */
#include "test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "engine/web/page_text_process.h"

// POSIX leaves this declaration to the program. ServerProcess copies the list as the base of the
// child's environment.
extern char** environ;

namespace quillory::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillory-test-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so it needs the string's own writable buffer, and
    // m_path can be taken from it only afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have taken away its own rights on the folder, which would keep remove_all from
    // listing or emptying it. The error_code overloads matter because a destructor must not throw.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_path, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : m_name(std::move(name)) {
    // The value is copied at once, since setenv may invalidate the pointer getenv gave. An empty
    // m_old means the variable was unset, which differs from set to an empty string.
    if (const char* old = std::getenv(m_name.c_str())) m_old = old;
    if (value) {
        setenv(m_name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(m_name.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (m_old) {
        setenv(m_name.c_str(), m_old->c_str(), 1);
    } else {
        unsetenv(m_name.c_str());
    }
}

ScopedPageHelper::ScopedPageHelper() {
    page_text_process::set_helper(QUILLORY_SERVER_BINARY);
}

ScopedPageHelper::~ScopedPageHelper() {
    // Clears the helper instead of putting back an earlier one, so an inner scope would leave the
    // outer one without a helper.
    page_text_process::set_helper({});
}

int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose an unused port, which getsockname reads back below. The socket
    // is closed before returning, so the number is for immediate use and not a reservation.
    addr.sin_port = 0;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    int port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

RawConnection::RawConnection(int port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(m_fd);
        // -1 marks "not connected" for connected(), send, the read loops and the destructor.
        m_fd = -1;
    }
}

RawConnection::~RawConnection() {
    if (m_fd >= 0) ::close(m_fd);
}

bool RawConnection::send(const std::string& bytes) {
    size_t sent = 0;
    while (m_fd >= 0 && sent < bytes.size()) {
        // The kernel may take part of the bytes, hence the loop. Without MSG_NOSIGNAL, writing to
        // a connection the peer has closed would raise SIGPIPE and end the whole test program.
        const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return m_fd >= 0;
}

std::string RawConnection::read_answer(int timeout_ms) {
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (m_fd >= 0) {
        // Worked out anew each round, so a peer that trickles bytes cannot stretch the wait past
        // the deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd entry{m_fd, POLLIN, 0};
        if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) <= 0) break;
        char buffer[4096];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<size_t>(n));
        const size_t head_end = answer.find("\r\n\r\n");
        if (head_end == std::string::npos) continue;
        const size_t length_at = answer.find("Content-Length: ");
        // A missing header gives npos, the largest size_t, so this one comparison also covers "not
        // found" and the length becomes 0. 16 is the length of "Content-Length: ", matched in
        // exactly this letter case. With the head ending at 80 and a length of 5, the answer is
        // whole at 80 + 4 + 5 = 89 bytes.
        const size_t length = length_at < head_end ? std::stoul(answer.substr(length_at + 16)) : 0;
        if (answer.size() >= head_end + 4 + length) break;
    }
    return answer;
}

bool RawConnection::closed_within(int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (m_fd >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd entry{m_fd, POLLIN, 0};
        if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) <= 0) return false;
        char buffer[4096];
        // Bytes that arrive are thrown away; 0 (closed) or an error such as a reset ends the wait.
        // A connection that never opened counts as closed.
        if (::recv(m_fd, buffer, sizeof buffer, 0) <= 0) return true;
    }
    return true;
}

std::string RawConnection::status_line(const std::string& answer) {
    return answer.substr(0, answer.find("\r\n"));
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    // A file that cannot be opened reads as an empty string, not as an error.
    out << in.rdbuf();
    return out.str();
}

namespace {

// Where the backend will keep its files: --data-dir, else QUILLORY_DATA_DIR, else beside the binary.
std::filesystem::path data_folder_of(const std::vector<std::string>& args,
                                     const std::map<std::string, std::optional<std::string>>& env) {
    // Starts after the program name and takes the first match. Both spellings count: "--data-dir
    // x" and "--data-dir=x", where 11 is the length of the prefix with its equals sign.
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--data-dir" && i + 1 < args.size()) return args[i + 1];
        if (args[i].rfind("--data-dir=", 0) == 0) return args[i].substr(11);
    }
    // Looks at the test's own variables alone, because the constructor drops an inherited
    // QUILLORY_DATA_DIR. An empty value counts as unset.
    if (auto it = env.find("QUILLORY_DATA_DIR"); it != env.end() && it->second && !it->second->empty())
        return *it->second;
    return std::filesystem::path(QUILLORY_SERVER_BINARY).parent_path();
}

}  // namespace

std::string ServerProcess::api_token() const {
    // With no file yet, the token is empty and no error is raised.
    std::ifstream in(m_data_folder / "api-token", std::ios::binary);
    std::string token;
    std::getline(in, token);
    return token;
}

ServerProcess::ServerProcess(const std::filesystem::path& data_dir, Options options) {
    m_port = free_port();
    // m_log_dir is the last member declared, so it exists by the time this body runs but not while
    // the members before it are initialised.
    m_stderr_file = m_log_dir / "stderr.log";
    std::vector<std::string> args = {QUILLORY_SERVER_BINARY};
    if (options.use_default_data_dir) {
        args.push_back("--data-dir");
        args.push_back(data_dir.string());
    }
    // data_folder_of stops at the first --data-dir, so a test that passes its own has to turn off
    // use_default_data_dir for m_data_folder to follow it.
    for (auto& a : options.arguments) args.push_back(a);
    m_data_folder = data_folder_of(args, options.env);

    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    env["QUILLORY_PORT"] = std::to_string(m_port);
    // Settings of the developer's shell must not leak into the run. The test's variables are
    // applied after this, so they can bring these back; one that changes QUILLORY_PORT would leave
    // m_port behind.
    env.erase("QUILLORY_DATA_DIR");
    env.erase("ANTHROPIC_API_KEY");
    for (auto& [name, value] : options.env) {
        if (value) {
            env[name] = *value;
        } else {
            env.erase(name);
        }
    }
    std::vector<std::string> env_strings;
    for (auto& [k, v] : env) env_strings.push_back(k + "=" + v);

    int input[2] = {-1, -1};
    // Close-on-exec keeps the pipe's ends out of unrelated children. dup2 below gives the child a
    // descriptor 0 without that flag, so its standard input survives execve.
    if (options.stdin_pipe && pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    m_pid = fork();
    if (m_pid == 0) {
        int fd = open(m_stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        if (input[0] >= 0) {
            dup2(input[0], 0);
            close(input[0]);
            // If the child kept this write end open, it would never see the end of its own input.
            close(input[1]);
        }
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env_strings) envp.push_back(e.data());
        envp.push_back(nullptr);
        execve(argv[0], argv.data(), envp.data());
        // _exit skips the exit handlers and buffered output inherited from the test program. 127
        // is the shell's code for a command that could not be run; wait_ready sees the exit and
        // returns false.
        _exit(127);
    }
    if (input[0] >= 0) {
        close(input[0]);
        m_stdin = input[1];
    }
}

ServerProcess::~ServerProcess() {
    // The child is killed and reaped before the members go, so the log folder outlasts the process
    // writing to it.
    if (m_pid > 0) stop(SIGKILL);
    close_stdin();
}

void ServerProcess::close_stdin() {
    if (m_stdin >= 0) close(m_stdin);
    m_stdin = -1;
}

std::optional<int> ServerProcess::wait_exit(int timeout_ms) {
    if (m_pid <= 0) return std::nullopt;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The check runs at least once, even with a timeout of 0. The result is the raw waitpid
    // status: exit code 3 comes back as 768, to be read with WIFEXITED and WEXITSTATUS.
    do {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

bool ServerProcess::wait_ready(int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // The exit status is dropped here, so a later wait_exit gives none.
            m_pid = -1;
            return false;
        }
        // Any HTTP status counts as ready, a refusal included; 0 means no answer came.
        if (get("/status").status != 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

int ServerProcess::stop(int signal_number) {
    if (m_pid <= 0) return -1;
    kill(m_pid, signal_number);
    int status = 0;
    // Waits about 5 seconds (500 rounds of 10 ms), then forces the end. -1 therefore means either
    // nothing to stop or a process that had to be killed.
    for (int i = 0; i < 500; ++i) {
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(m_pid, SIGKILL);
    waitpid(m_pid, &status, 0);
    m_pid = -1;
    return -1;
}

std::string ServerProcess::stderr_text() const {
    return read_text(m_stderr_file);
}

HttpResult ServerProcess::request(const std::string& method, const std::string& path, const std::string& body,
                                  std::map<std::string, std::string> headers) const {
    httplib::Client client("127.0.0.1", m_port);
    client.set_connection_timeout(2);
    client.set_read_timeout(30);
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.body = body;
    if (!headers.count("Host")) req.set_header("Host", "127.0.0.1:" + std::to_string(m_port));
    if (!headers.count("Authorization")) req.set_header("Authorization", "Bearer " + api_token());
    // An empty Authorization entry blocks the default above and is itself left out, so the request
    // goes without one.
    for (auto& [k, v] : headers)
        if (!(k == "Authorization" && v.empty())) req.set_header(k, v);
    auto result = client.send(req);
    HttpResult out;
    if (!result) return out;
    out.status = result->status;
    out.body = result->body;
    // A map holds one value per name, so the last of a repeated header wins.
    for (auto& [k, v] : result->headers) out.headers[k] = v;
    return out;
}

HttpResult ServerProcess::get(const std::string& path, std::map<std::string, std::string> headers) const {
    return request("GET", path, "", std::move(headers));
}

HttpResult ServerProcess::post(const std::string& path, const std::string& body, const std::string& content_type,
                               std::map<std::string, std::string> headers) const {
    // Replaces a Content-Type given in headers; an empty argument leaves that one alone.
    if (!content_type.empty()) headers["Content-Type"] = content_type;
    return request("POST", path, body, std::move(headers));
}

HttpResult ServerProcess::post_json(const std::string& path, const json& body) const {
    return post(path, body.dump());
}

HttpResult ServerProcess::post_file(const std::string& path, const std::string& field, const std::string& filename,
                                    const std::string& content) const {
    // The content must not contain this boundary, or the part would end early.
    std::string boundary = "----quillory-test-boundary-7MA4YWxkTrZu0gW";
    std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + field + "\"";
    if (!filename.empty()) body += "; filename=\"" + filename + "\"";
    body += "\r\nContent-Type: application/pdf\r\n\r\n" + content + "\r\n--" + boundary + "--\r\n";
    return post(path, body, "multipart/form-data; boundary=" + boundary);
}

HttpResult ServerProcess::del(const std::string& path) const {
    return request("DELETE", path, "", {});
}

}  // namespace quillory::testing

namespace quillory::testing {

std::string make_pdf(const std::vector<std::string>& pages) {
    std::vector<std::string> objects;  // objects[i] is object number i + 1
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    // Numbers 1 to 3 are fixed, and each page adds a stream and a page object: 4 and 5, then 6 and
    // 7. Two pages give Kids "5 0 R 7 0 R".
    objects.push_back("");  // page tree, filled in below
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    std::string kids;
    for (auto& page : pages) {
        std::string stream;
        if (!page.empty()) {
            stream = "BT /F1 12 Tf 72 720 Td ";
            std::string line;
            // Brackets and backslashes are special in a PDF string and need a backslash. Each line
            // then moves 16 points down, so "a\nb" draws a at height 720 and b at 704.
            auto flush = [&] {
                std::string escaped;
                for (char c : line) {
                    if (c == '(' || c == ')' || c == '\\') escaped.push_back('\\');
                    escaped.push_back(c);
                }
                stream += "(" + escaped + ") Tj 0 -16 Td ";
                line.clear();
            };
            for (char c : page) {
                if (c == '\n') {
                    flush();
                } else {
                    line.push_back(c);
                }
            }
            flush();
            stream += "ET";
        }
        objects.push_back("<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream");
        int content = static_cast<int>(objects.size());
        objects.push_back(
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >>"
            " /Contents " +
            std::to_string(content) + " 0 R >>");
        kids += std::to_string(objects.size()) + " 0 R ";
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";

    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, as the table needs the byte where it starts. The
        // header is 9 bytes, so object 1 is at 9.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char entry[32];
        // The format fixes table entries at 20 bytes, which is why a space precedes the newline;
        // readers find entry n by multiplying.
        std::snprintf(entry, sizeof(entry), "%010zu 00000 n \n", offset);
        pdf += entry;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

}  // namespace quillory::testing
