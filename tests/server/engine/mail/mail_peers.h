#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace quillory::testing {

// Runs a program and returns its standard output; throws when it fails.
std::string run_program(const std::vector<std::string>& argv);

// A Dovecot IMAP peer (tools/dovecot/dovecot-peer) in a temporary folder, with TLS on port() and
// plain IMAP on plain_port() for the fault proxy. Stopped by PID at the end of the scope.
class DovecotPeer {
public:
    DovecotPeer();
    ~DovecotPeer();
    void add_user(const std::string& name, const std::string& password);
    void add_messages(const std::string& user, const std::string& folder,
                      const std::vector<std::filesystem::path>& files);
    void start();
    void stop();

    int port() const { return m_port; }
    int plain_port() const { return m_plain_port; }
    pid_t pid() const { return m_pid; }
    std::filesystem::path ca_file() const { return m_dir / "ca.crt"; }
    std::filesystem::path certificate() const { return m_dir / "server.crt"; }
    std::filesystem::path key() const { return m_dir / "server.key"; }
    std::string log_text() const;
    // Message files of a folder (Maildir "cur"), whose names carry the flags after ":2,".
    std::vector<std::filesystem::path> message_files(const std::string& user, const std::string& folder) const;

private:
    TempDir m_dir;
    int m_port = 0;
    int m_plain_port = 0;
    pid_t m_pid = -1;
};

// tools/fault-proxy in front of a peer's plain port, serving TLS with the peer's certificate.
class FaultProxy {
public:
    FaultProxy(const DovecotPeer& peer, const std::vector<std::string>& faults);
    ~FaultProxy();
    int port() const { return m_port; }

private:
    int m_port = 0;
    pid_t m_pid = -1;
};

// A small RFC 5322 message.
std::string make_message(const std::string& from, const std::string& subject, const std::string& date,
                         const std::string& body);
// RFC 5322 date text of a moment, in UTC.
std::string mail_date(std::chrono::system_clock::time_point moment);

}  // namespace quillory::testing
