#include "deadline_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace quillory::api {
namespace {

using Clock = std::chrono::steady_clock;

// Waits until the socket is ready for `events` or `until` passes; false on time-out or error.
bool wait_for(int sock, short events, Clock::time_point until) {
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return false;
        pollfd entry{sock, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, 1'000'000)));
        if (ready > 0) return true;
        if (ready == 0) continue;  // the loop checks the time again
        if (errno != EINTR) return false;
    }
}

void address_of(int sock, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    const int result = peer ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&address), &length)
                            : ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
    if (result != 0) return;
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        if (::inet_ntop(AF_INET, &v4->sin_addr, text.data(), text.size())) ip = text.data();
        port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        if (::inet_ntop(AF_INET6, &v6->sin6_addr, text.data(), text.size())) ip = text.data();
        port = ntohs(v6->sin6_port);
    }
}

// A socket whose reads all end at one moment, and whose writes each wait at most `write_limit`.
// Reads are buffered: the library reads the request line and headers a byte at a time.
class DeadlineStream final : public httplib::Stream {
public:
    DeadlineStream(int sock, Clock::time_point read_deadline, std::chrono::milliseconds write_limit)
        : m_sock(sock), m_read_deadline(read_deadline), m_write_limit(write_limit) {}

    bool is_readable() const override { return m_next < m_end || wait_for(m_sock, POLLIN, m_read_deadline); }
    bool is_writable() const override { return wait_for(m_sock, POLLOUT, Clock::now() + m_write_limit); }

    ssize_t read(char* ptr, size_t size) override {
        if (m_next == m_end) {
            if (!wait_for(m_sock, POLLIN, m_read_deadline)) return -1;
            const ssize_t got = ::recv(m_sock, m_buffer.data(), m_buffer.size(), 0);
            if (got <= 0) return got;
            m_next = 0;
            m_end = static_cast<size_t>(got);
        }
        const size_t count = std::min(size, m_end - m_next);
        std::memcpy(ptr, m_buffer.data() + m_next, count);
        m_next += count;
        return static_cast<ssize_t>(count);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return -1;
        return ::send(m_sock, ptr, size, MSG_NOSIGNAL);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(m_sock, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(m_sock, false, ip, port); }
    socket_t socket() const override { return m_sock; }

private:
    int m_sock;
    Clock::time_point m_read_deadline;
    std::chrono::milliseconds m_write_limit;
    std::array<char, 4096> m_buffer{};
    size_t m_next = 0;
    size_t m_end = 0;
};

// Ends the answer, then reads and drops what the caller still sends, for a moment at most: closing
// a socket with unread bytes resets the connection, and a caller still sending a body refused on
// its head alone would lose the answer to the reset.
void close_gently(int sock) {
    ::shutdown(sock, SHUT_WR);
    const auto until = Clock::now() + std::chrono::seconds(1);
    std::array<char, 16384> sink{};
    while (wait_for(sock, POLLIN, until))
        if (::recv(sock, sink.data(), sink.size(), 0) <= 0) break;
    ::close(sock);
}

}  // namespace

bool DeadlineServer::process_and_close_socket(socket_t sock) {
    const auto write_limit = std::chrono::seconds(write_timeout_sec_) + std::chrono::microseconds(write_timeout_usec_);
    DeadlineStream stream(sock, Clock::now() + m_request_deadline,
                          std::chrono::duration_cast<std::chrono::milliseconds>(write_limit));
    // One request per connection: a kept-alive connection would hold its worker between requests.
    bool connection_closed = false;
    const bool served = process_request(stream, true, connection_closed, nullptr);
    close_gently(sock);
    return served;
}

}  // namespace quillory::api
