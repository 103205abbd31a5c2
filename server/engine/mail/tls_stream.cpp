/*
 * Opens a TLS connection over TCP and turns what sockets and GnuTLS report into a few kinds of
 * failure. TlsConnection::open connects under one deadline, puts time-outs on the socket, attaches
 * the shared trust store and shakes hands; it throws when connecting, loading the trust store or
 * the handshake fails. From then on read and write answer -1 instead, and the first failure stays
 * with the connection. The process shares two things: an atomic byte counter and the trust store,
 * which a mutex guards.
 */
#include "engine/mail/tls_stream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace quillory::tls {
namespace {

using Clock = std::chrono::steady_clock;

// Relaxed order is enough here: the counter is a plain total and no other data is published
// through it.
std::atomic<uint64_t> g_received{0};

// Frees the getaddrinfo list on every way out of connect_tcp, the throws included.
struct AddressList {
    addrinfo* head = nullptr;
    ~AddressList() {
        if (head) freeaddrinfo(head);
    }
};

// Never negative, because poll() takes a negative time-out as waiting forever.
int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// A socket that programs this process starts do not inherit. Linux sets the flag with the socket;
// macOS has no SOCK_CLOEXEC, so the flag follows at once (the backend starts no programs).
int cloexec_socket(int family, int type, int protocol) {
#ifdef SOCK_CLOEXEC
    return ::socket(family, type | SOCK_CLOEXEC, protocol);
#else
    int fd = ::socket(family, type, protocol);
    if (fd >= 0 && fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
        // close() may overwrite errno, which connect_one reads as the reason.
        int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
#endif
}

// One attempt at one address; the socket is returned blocking, or -1 with errno-like `error`.
int connect_one(const addrinfo* address, Clock::time_point deadline, int& error, bool& timed_out) {
    int fd = cloexec_socket(address->ai_family, address->ai_socktype, address->ai_protocol);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    int flags = fcntl(fd, F_GETFL, 0);
    // Non-blocking for the connect alone, so that poll() can bound the wait by the deadline; a
    // blocking connect would follow the system's own limit.
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(fd, address->ai_addr, address->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int ready = 0;
        // A signal ends poll() with EINTR. The time left is worked out anew each round, so retries
        // do not stretch the deadline.
        do {
            ready = ::poll(&p, 1, remaining_ms(deadline));
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) {
            timed_out = true;
            ::close(fd);
            return -1;
        }
        socklen_t length = sizeof(error);
        // Being writable says that the attempt has ended, not that it succeeded; SO_ERROR holds
        // the outcome, 0 when connected.
        error = 0;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        rc = error == 0 ? 0 : -1;
    } else if (rc != 0) {
        error = errno;
    }
    if (rc != 0) {
        ::close(fd);
        return -1;
    }
    // Blocking again, because the socket time-outs set later only take effect on blocking calls.
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fd;
}

// Tries the addresses in the resolver's order against one deadline, so a host with many addresses
// gets no extra time. A refused address leads to the next one, a time-out ends the search, and
// when the list runs out the last recorded error is reported.
int connect_tcp(const std::string& host, int port, Clock::time_point deadline) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    AddressList addresses;
    int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &addresses.head);
    if (rc != 0) throw TlsError(Failure::unreachable, gai_strerror(rc));
    int error = 0;
    bool timed_out = false;
    for (const addrinfo* a = addresses.head; a; a = a->ai_next) {
        int fd = connect_one(a, deadline, error, timed_out);
        if (fd >= 0) return fd;
        if (timed_out || remaining_ms(deadline) == 0) throw TlsError(Failure::timeout, "timed out");
    }
    throw TlsError(Failure::unreachable, std::strerror(error ? error : ECONNREFUSED));
}

// The socket itself bounds each send and receive: a receive that waits longer fails with EAGAIN.
// (A record time-out in GnuTLS would poll() before every read instead.)
void set_timeouts(int fd, std::chrono::milliseconds timeout) {
    timeval tv{};
    // 2500 ms becomes 2 s and 500000 µs. The time-out has to be above zero, since a zero timeval
    // means no limit.
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
}

// The modification time of a file to the nanosecond; macOS names the field differently.
const timespec& modified_at(const struct stat& status) {
#ifdef __APPLE__
    return status.st_mtimespec;
#else
    return status.st_mtim;
#endif
}

// Which CA file the trust store was read with, and which version of it.
std::string ca_file_identity(const char* ca_file) {
    if (!ca_file || !*ca_file) return {};
    std::string identity = ca_file;
    struct stat status {};
    // When stat fails the identity is the bare path, so a file that appears later changes it and
    // causes a new load.
    if (::stat(ca_file, &status) == 0)
        identity += "|" + std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + "|" +
                    std::to_string(status.st_size) + "|" + std::to_string(modified_at(status).tv_sec) + "." +
                    std::to_string(modified_at(status).tv_nsec);
    return identity;
}

// Parsing the system bundle costs more than a handshake on a near server, so every connection
// shares one store. GnuTLS credentials may be used by many sessions and threads once filled.
std::shared_ptr<void> trust_store() {
    static std::mutex mutex;
    static std::shared_ptr<void> store;
    static std::string store_identity;
    const char* ca_file = std::getenv("QUILLORY_CA_FILE");
    std::string identity = ca_file_identity(ca_file);
    std::lock_guard<std::mutex> lock(mutex);
    if (store && identity == store_identity) return store;
    gnutls_certificate_credentials_t credentials = nullptr;
    if (gnutls_certificate_allocate_credentials(&credentials) < 0) throw TlsError(Failure::tls, "out of memory");
    // The store is freed when its last holder lets go: connections opened with a store that was
    // since replaced keep theirs, and a throw below releases the new one.
    std::shared_ptr<void> fresh(credentials, [](void* c) {
        gnutls_certificate_free_credentials(static_cast<gnutls_certificate_credentials_t>(c));
    });
    gnutls_certificate_set_x509_system_trust(credentials);
    if (ca_file && *ca_file && gnutls_certificate_set_x509_trust_file(credentials, ca_file, GNUTLS_X509_FMT_PEM) < 0)
        throw TlsError(Failure::tls, std::string("cannot read CA file ") + ca_file);
    // Reached only after loading succeeded. A failed load leaves the earlier store and its
    // identity in place, so the next call tries again.
    store = fresh;
    store_identity = identity;
    return store;
}

// Server name indication carries DNS names only, so open skips it for addresses. The buffer has
// the size of an IPv6 address, which also holds the shorter IPv4 one.
bool is_ip_literal(const std::string& host) {
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

std::string verification_text(gnutls_session_t session) {
    unsigned status = gnutls_session_get_verify_cert_status(session);
    gnutls_datum_t out{};
    std::string text = "certificate verify failed";
    if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &out, 0) == 0) {
        text += ": ";
        text.append(reinterpret_cast<const char*>(out.data), out.size);
        // GnuTLS allocated this text and leaves freeing it to the caller.
        gnutls_free(out.data);
    }
    return text;
}

Failure failure_of(int code) {
    switch (code) {
        case GNUTLS_E_TIMEDOUT:
            return Failure::timeout;
        case GNUTLS_E_PREMATURE_TERMINATION:
        case GNUTLS_E_PULL_ERROR:
        case GNUTLS_E_PUSH_ERROR:
        case GNUTLS_E_UNEXPECTED_PACKET_LENGTH:
            return Failure::dropped;
        default:
            return Failure::tls;
    }
}

}  // namespace

uint64_t bytes_received() {
    return g_received.load(std::memory_order_relaxed);
}

std::unique_ptr<TlsConnection> TlsConnection::open(const std::string& host, int port,
                                                   std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    // The object exists before the first step that can throw, so its destructor releases whatever
    // socket and session were stored by then.
    std::unique_ptr<TlsConnection> connection(new TlsConnection());
    connection->m_fd = connect_tcp(host, port, deadline);
    set_timeouts(connection->m_fd, timeout);
    connection->m_credentials = trust_store();

    gnutls_session_t session = nullptr;
    gnutls_init(&session, GNUTLS_CLIENT);
    connection->m_session = session;
    gnutls_set_default_priority(session);
    // The session refers to the credentials without copying them; m_credentials keeps them alive
    // for as long as the session needs them.
    gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, connection->m_credentials.get());
    if (!is_ip_literal(host)) gnutls_server_name_set(session, GNUTLS_NAME_DNS, host.data(), host.size());
    // The handshake fails unless the chain verifies and the certificate names this host.
    gnutls_session_set_verify_cert(session, host.c_str(), 0);
    gnutls_transport_set_int(session, connection->m_fd);
    // At least 1 ms, because GnuTLS takes zero as no time-out at all.
    gnutls_handshake_set_timeout(session, static_cast<unsigned>(std::max<long long>(remaining_ms(deadline), 1)));

    int rc = 0;
    // Results that are not fatal, such as a warning alert or an interruption, only mean calling
    // again.
    do {
        rc = gnutls_handshake(session);
    } while (rc < 0 && rc != GNUTLS_E_AGAIN && gnutls_error_is_fatal(rc) == 0);
    if (rc == GNUTLS_E_AGAIN) rc = GNUTLS_E_TIMEDOUT;  // the socket's receive time-out ran out
    if (rc == GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR) throw TlsError(Failure::untrusted, verification_text(session));
    if (rc < 0) {
        Failure failure = failure_of(rc);
        // A connection lost during the handshake is reported as a TLS failure, so callers of open
        // do not see `dropped`.
        if (failure == Failure::dropped) failure = Failure::tls;
        throw TlsError(failure, failure == Failure::timeout
                                    ? "timed out"
                                    : std::string("TLS handshake failed: ") + gnutls_strerror(rc));
    }
    return connection;
}

// The session is freed here in the body, before the members are destroyed, so the credentials it
// points to still exist.
TlsConnection::~TlsConnection() {
    close();
    if (m_session) gnutls_deinit(static_cast<gnutls_session_t>(m_session));
}

// Keeps the first failure, since later ones tend to be its consequences. The constant -1 lets read
// and write return the call directly.
long TlsConnection::fail(Failure failure, std::string text) {
    if (m_failure == Failure::none) {
        m_failure = failure;
        m_failure_text = std::move(text);
    }
    return -1;
}

const std::string& TlsConnection::recent_input() const {
    return m_recent;
}

// Keeps a sliding window of the newest bytes. With 2000 held and 100 arriving, keep is min(2000,
// 1948) = 1948, so the oldest 52 go and the window is 2048 again.
void TlsConnection::remember(const char* data, size_t size) {
    if (size >= kRecentInput) {
        m_recent.assign(data + size - kRecentInput, kRecentInput);
        return;
    }
    size_t keep = std::min(m_recent.size(), kRecentInput - size);
    m_recent.erase(0, m_recent.size() - keep);
    m_recent.append(data, size);
}

long TlsConnection::read(void* buffer, size_t count) {
    if (m_fd < 0) return fail(Failure::dropped, "connection closed");
    // A connection that failed once stays failed: another read would sit out the time-out again.
    if (m_failure != Failure::none) return -1;
    // Comes after the failure checks, so an empty read on a failed connection still answers -1.
    if (count == 0) return 0;
    for (;;) {
        // Cleared so that an EAGAIN left over from an earlier call cannot pass for a time-out
        // below.
        errno = 0;
        ssize_t n = gnutls_record_recv(static_cast<gnutls_session_t>(m_session), buffer, count);
        if (n > 0) {
            g_received.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
            remember(static_cast<const char*>(buffer), static_cast<size_t>(n));
            return n;
        }
        if (n == 0) return fail(Failure::dropped, "connection closed by the server");
        // GnuTLS also answers EAGAIN after a record that carried no data (a session ticket); only
        // the socket's own EAGAIN means its receive time-out ran out.
        if (n == GNUTLS_E_AGAIN && (errno == EAGAIN || errno == EWOULDBLOCK))
            return fail(Failure::timeout, "timed out");
        if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) continue;
        Failure failure = failure_of(static_cast<int>(n));
        return fail(failure, failure == Failure::timeout ? "timed out" : gnutls_strerror(static_cast<int>(n)));
    }
}

// May take fewer bytes than `count`, so the caller has to send the rest. After an interruption the
// call is repeated with the same buffer and size, as GnuTLS expects.
long TlsConnection::write(const void* buffer, size_t count) {
    if (m_fd < 0) return fail(Failure::dropped, "connection closed");
    if (m_failure != Failure::none) return -1;
    for (;;) {
        ssize_t n = gnutls_record_send(static_cast<gnutls_session_t>(m_session), buffer, count);
        if (n >= 0) return n;
        if (n == GNUTLS_E_INTERRUPTED) continue;
        if (n == GNUTLS_E_AGAIN) {
            // SO_SNDTIMEO expired: the peer stopped reading.
            return fail(Failure::timeout, "timed out");
        }
        Failure failure = failure_of(static_cast<int>(n));
        return fail(failure, gnutls_strerror(static_cast<int>(n)));
    }
}

// May be called again at no harm: -1 marks the socket as closed, and read and write then fail
// before they touch the session, which lives until the destructor.
void TlsConnection::close() {
    if (m_fd < 0) return;
    ::close(m_fd);
    m_fd = -1;
}

}  // namespace quillory::tls
