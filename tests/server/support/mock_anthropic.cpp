/*
 * Runs the mock server as a child process and talks to it over HTTP on loopback. The constructor
 * starts the binary with port 0 and learns the real port from a pipe joined to the child's
 * standard output, so the object is usable once construction succeeds. Later calls open a client
 * of their own for that port, and a failed exchange becomes an exception. The destructor ends the
 * child and reaps it.
 */
#include "mock_anthropic.h"

#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace quillory::testing {
namespace {

// Reads the child's "port=<n>" line, waiting at most ten seconds for it.
int read_port(int fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd waiting{fd, POLLIN, 0};
        // Short waits let the deadline be checked again about every 100 ms; a timeout and an
        // interrupted poll are both simply retried.
        if (poll(&waiting, 1, 100) <= 0) continue;
        char c;
        // End of file means that the child has closed its output, for instance because it exited,
        // so waiting longer is pointless.
        if (read(fd, &c, 1) != 1) break;
        if (c == '\n') break;
        line += c;
    }
    if (line.rfind("port=", 0) != 0) throw std::runtime_error("mock-anthropic did not report its port: " + line);
    return std::stoi(line.substr(5));
}

}  // namespace

MockAnthropic::MockAnthropic(std::vector<std::string> arguments) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> args = {QUILLORY_MOCK_ANTHROPIC_BINARY, "--port", "0"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    m_pid = fork();
    if (m_pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        // The pointers lead into the strings of args, which must stay unchanged until execv; the
        // null pointer marks the end of the list.
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and stream buffers copied
        // from the test process.
        _exit(127);
    }
    // While the parent held its own write end, a dead child would never show up as end of file in
    // read_port.
    close(out[1]);
    try {
        m_port = read_port(out[0]);
    } catch (...) {
        close(out[0]);
        // The destructor does not run for a constructor that throws, so the child has to be killed
        // and reaped here.
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        throw;
    }
    close(out[0]);
}

MockAnthropic::~MockAnthropic() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    // Allows 100 waits of 50 ms, about five seconds, for an orderly end before SIGKILL.
    for (int i = 0; i < 100; ++i) {
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) return;
        usleep(50 * 1000);
    }
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
}

void MockAnthropic::post(const std::string& path, const json& body) const {
    httplib::Client client("127.0.0.1", m_port);
    auto result = client.Post(path.c_str(), json_util::dump_compact(body), "application/json");
    if (!result || result->status != 200)
        throw std::runtime_error("mock-anthropic refused " + path + ": " + (result ? result->body : "no answer"));
}

void MockAnthropic::set_rules(const json& rules) const { post("/_mock/rules", rules); }
void MockAnthropic::enqueue(const json& answers) const { post("/_mock/queue", answers); }
void MockAnthropic::set_default(const json& answer) const { post("/_mock/default", answer); }
void MockAnthropic::reset() const { post("/_mock/reset", json::object()); }

json MockAnthropic::requests() const {
    httplib::Client client("127.0.0.1", m_port);
    auto result = client.Get("/_mock/requests");
    if (!result || result->status != 200) throw std::runtime_error("mock-anthropic did not list its requests");
    return json::parse(result->body)["requests"];
}

json MockAnthropic::message_bodies() const {
    json bodies = json::array();
    for (const json& request : requests())
        if (request["path"] == "/v1/messages") bodies.push_back(request["body"]);
    return bodies;
}

json answer_with_json(const json& value) { return json{{"json", value}}; }
json answer_with_text(const std::string& text) { return json{{"text", text}}; }

}  // namespace quillory::testing
