/*
 * Runs the helper programs that the mail tests talk to: a Dovecot server managed by a script, and
 * a proxy that injects faults. Script calls run to the end through run_program, while the proxy
 * stays a child process that its object stops. A peer is initialised by its constructor, given
 * users and messages, then started; a proxy needs a peer for its port and certificate. Two small
 * functions build the message text.
 */
#include "mail_peers.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <stdexcept>

namespace quillory::testing {
namespace {

const std::filesystem::path kTools = QUILLORY_SOURCE_DIR "/tools";

// The caller owns both: it has to close output and wait for pid.
struct Child {
    pid_t pid = -1;
    int output = -1;
};

Child spawn(const std::vector<std::string>& argv) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], STDOUT_FILENO);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        // execvp finds the end of the list by this null pointer.
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp fails. _exit skips the exit handlers and buffered output copied
        // from the test process, and run_program reports the 127 as a failure.
        _exit(127);
    }
    // With this copy of the write end open, the reader would never see the end of the output.
    close(pipe_fds[1]);
    return {pid, pipe_fds[0]};
}

// One line of the child's output, waiting at most `seconds`.
std::string read_line(int fd, int seconds) {
    std::string line;
    char c = 0;
    while (true) {
        // Reading byte by byte stops right at the line end. The time limit applies to each byte,
        // and a timeout or end of output returns what has come so far.
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, seconds * 1000) <= 0) break;
        if (read(fd, &c, 1) != 1 || c == '\n') break;
        line += c;
    }
    return line;
}

void stop_pid(pid_t pid) {
    // kill treats 0 and -1 as groups of processes, so an unset pid must not get that far.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

}  // namespace

std::string run_program(const std::vector<std::string>& argv) {
    Child child = spawn(argv);
    std::string output;
    char buffer[4096];
    // Reads to the end before waiting: a child blocked on a full pipe would never exit. A
    // background process that kept the pipe open would hold this loop up too.
    for (ssize_t n; (n = read(child.output, buffer, sizeof(buffer))) > 0;) output.append(buffer, n);
    close(child.output);
    int status = 0;
    waitpid(child.pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string command;
        for (const std::string& a : argv) command += " " + a;
        throw std::runtime_error("failed:" + command);
    }
    return output;
}

DovecotPeer::DovecotPeer() : m_port(free_port()), m_plain_port(free_port()) {
    run_program({kTools / "dovecot/dovecot-peer", "init", m_dir.path(), "--port", std::to_string(m_port),
                 "--plain-port", std::to_string(m_plain_port)});
}

DovecotPeer::~DovecotPeer() {
    stop();
}

void DovecotPeer::add_user(const std::string& name, const std::string& password) {
    run_program({kTools / "dovecot/dovecot-peer", "user", m_dir.path(), name, password});
}

void DovecotPeer::add_messages(const std::string& user, const std::string& folder,
                               const std::vector<std::filesystem::path>& files) {
    std::vector<std::string> argv{kTools / "dovecot/dovecot-peer", "add", m_dir.path(), user, folder};
    for (const auto& file : files) argv.push_back(file);
    run_program(argv);
}

void DovecotPeer::start() {
    std::string output = run_program({kTools / "dovecot/dovecot-peer", "start", m_dir.path()});
    // The script prints the server's PID; stoi ignores the line break after it and throws when
    // there is no number.
    m_pid = std::stoi(output);
}

void DovecotPeer::stop() {
    // Makes a second call harmless, such as the destructor's after a test has stopped the peer
    // itself.
    if (m_pid <= 0) return;
    // Dovecot runs in its own session, so it is not our child: signal it and let the script wait.
    run_program({kTools / "dovecot/dovecot-peer", "stop", m_dir.path()});
    m_pid = -1;
}

std::string DovecotPeer::log_text() const {
    return read_text(m_dir.path() / "dovecot.log");
}

std::vector<std::filesystem::path> DovecotPeer::message_files(const std::string& user,
                                                              const std::string& folder) const {
    std::filesystem::path dir = m_dir.path() / "mail" / user;
    // INBOX is the user's mail directory itself and other folders are dotted directories in it:
    // "Sent Messages" is read from ".Sent Messages/cur".
    if (folder != "INBOX") dir /= "." + folder;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "cur")) files.push_back(entry.path());
    return files;
}

FaultProxy::FaultProxy(const DovecotPeer& peer, const std::vector<std::string>& faults) : m_port(free_port()) {
    std::vector<std::string> argv{kTools / "fault-proxy/fault-proxy",
                                  "--listen-port",
                                  std::to_string(m_port),
                                  "--upstream-port",
                                  std::to_string(peer.plain_port()),
                                  "--cert",
                                  peer.certificate(),
                                  "--key",
                                  peer.key()};
    argv.insert(argv.end(), faults.begin(), faults.end());
    Child child = spawn(argv);
    m_pid = child.pid;
    // Waits for the proxy to report that it is ready, so a test can connect as soon as the
    // constructor returns.
    std::string line = read_line(child.output, 10);
    close(child.output);
    if (line.rfind("ready", 0) != 0) {
        // A constructor that throws gets no destructor call, so the child has to be stopped here.
        stop_pid(m_pid);
        throw std::runtime_error("fault-proxy did not start");
    }
}

FaultProxy::~FaultProxy() {
    stop_pid(m_pid);
}

std::string make_message(const std::string& from, const std::string& subject, const std::string& date,
                         const std::string& body) {
    return "From: " + from + "\r\nTo: me@example.com\r\nSubject: " + subject + "\r\nDate: " + date +
           "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body + "\r\n";
}

std::string mail_date(std::chrono::system_clock::time_point moment) {
    std::time_t t = std::chrono::system_clock::to_time_t(moment);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[64];
    // The fixed +0000 holds because gmtime_r gave UTC. The epoch becomes "Thu, 01 Jan 1970
    // 00:00:00 +0000".
    std::strftime(text, sizeof(text), "%a, %d %b %Y %H:%M:%S +0000", &utc);
    return text;
}

}  // namespace quillory::testing
