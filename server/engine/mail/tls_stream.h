#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace quillory::tls {

// Why a connection could not be used; callers word their messages from it.
enum class Failure {
    none,
    timeout,      // connecting or an exchange took longer than the time-out
    unreachable,  // name not found, connection refused, network down
    untrusted,    // the certificate did not verify for the host
    tls,          // any other TLS failure
    dropped,      // the peer closed the connection or it broke (reset, broken pipe)
};

class TlsError : public std::runtime_error {
public:
    TlsError(Failure failure, const std::string& message) : std::runtime_error(message), m_failure(failure) {}
    // The last bytes received (up to kRecentInput), for reading the server's own words after a refusal.
    const std::string& recent_input() const;
    static constexpr size_t kRecentInput = 2048;

    Failure failure() const { return m_failure; }

private:
    Failure m_failure;
};

// Bytes received over every connection of this process, decrypted, for measuring fetches.
uint64_t bytes_received();

// A TCP connection with verified TLS: the system trust store plus the PEM file named by
// QUILLORY_CA_FILE, and the host name checked against the certificate. Nothing is ever sent
// before the handshake verified the peer. The trust store is read once per process and again only
// when QUILLORY_CA_FILE names another file or the file changed.
class TlsConnection {
public:
    // Throws TlsError. The time-out bounds connecting, the handshake and every later read or write.
    static std::unique_ptr<TlsConnection> open(const std::string& host, int port, std::chrono::milliseconds timeout);
    ~TlsConnection();
    TlsConnection(const TlsConnection&) = delete;
    TlsConnection& operator=(const TlsConnection&) = delete;

    // Bytes read (0 only for count 0) or -1 with failure() set; blocks at most the time-out.
    long read(void* buffer, size_t count);
    // Bytes written or -1 with failure() set.
    long write(const void* buffer, size_t count);
    void close();
    int fd() const { return m_fd; }

    // The last bytes received (up to kRecentInput), for reading the server's own words after a refusal.
    const std::string& recent_input() const;
    static constexpr size_t kRecentInput = 2048;

    Failure failure() const { return m_failure; }
    const std::string& failure_text() const { return m_failure_text; }

private:
    TlsConnection() = default;
    long fail(Failure failure, std::string text);
    void remember(const char* data, size_t size);

    int m_fd = -1;
    void* m_session = nullptr;            // gnutls_session_t
    std::shared_ptr<void> m_credentials;  // gnutls_certificate_credentials_t, shared by every connection
    Failure m_failure = Failure::none;
    std::string m_failure_text;
    std::string m_recent;
};

}  // namespace quillory::tls
