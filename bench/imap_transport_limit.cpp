// The transport limit of a mail fetch: one UID FETCH 1:* (BODY.PEEK[]) over GnuTLS, every byte read
// and thrown away, nothing parsed but the literal counts that find the end of the answer.
//   quillory-imap-transport-limit --port P --user U --password PW --ca-file CA [--folder F]
// Prints one JSON line: seconds, bytes read, messages.
#include <gnutls/gnutls.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "peak_memory.h"

namespace {

// User and system time of the whole process, every thread: on a shared machine a steadier figure
// than the wall clock.
double cpu_seconds(const rusage& usage) {
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Being noreturn lets connect_to end in a call to it without a return value. It exits at once, so
// callers release nothing first.
[[noreturn]] void die(const std::string& text) {
    std::fprintf(stderr, "quillory-imap-transport-limit: %s\n", text.c_str());
    std::exit(1);
}

int connect_to(int port) {
    addrinfo hints{};
    // The family stays zero, meaning unspecified, so localhost may resolve to both IPv6 and IPv4
    // addresses. The loop tries them in turn, as the server may listen on only one.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo("localhost", std::to_string(port).c_str(), &hints, &found) != 0) die("localhost not found");
    for (addrinfo* a = found; a; a = a->ai_next) {
        int fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            freeaddrinfo(found);
            int one = 1;
            // Sends each short command at once instead of holding it back until earlier data is
            // acknowledged.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            return fd;
        }
        if (fd >= 0) ::close(fd);
    }
    die("cannot connect");
}

// Buffers decrypted bytes; those from m_at up to m_end are still unread. line and skip share that
// window, so a literal that starts in the middle of a buffer is picked up exactly where its line
// ended. Nothing else may read from the session, or it would miss bytes already held here.
class Reader {
public:
    explicit Reader(gnutls_session_t session) : m_session(session), m_buffer(1 << 16) {}

    // One line without its CRLF.
    std::string line() {
        std::string out;
        for (;;) {
            if (m_at == m_end) fill();
            char c = m_buffer[m_at++];
            if (c == '\n') {
                // Only a CR directly before the LF is dropped; one elsewhere stays in the line.
                if (!out.empty() && out.back() == '\r') out.pop_back();
                return out;
            }
            out += c;
        }
    }

    void skip(size_t count) {
        while (count > 0) {
            if (m_at == m_end) fill();
            // With 500 bytes unread and 1200 to skip, this takes 500, refills, then takes the
            // other 700 from the new data.
            size_t take = std::min(count, m_end - m_at);
            m_at += take;
            count -= take;
        }
    }

    // Counts all decrypted bytes received, protocol lines included, but not the TLS framing around
    // them.
    size_t bytes() const { return m_bytes; }

private:
    // Call only when m_at equals m_end, since it overwrites the buffer from the start. It returns
    // with at least one unread byte or ends the program.
    void fill() {
        ssize_t n;
        do {
            n = gnutls_record_recv(m_session, m_buffer.data(), m_buffer.size());
        } while (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED);
        if (n <= 0) die(n == 0 ? "connection closed" : gnutls_strerror(static_cast<int>(n)));
        m_at = 0;
        m_end = static_cast<size_t>(n);
        m_bytes += m_end;
    }

    gnutls_session_t m_session;
    std::vector<char> m_buffer;
    size_t m_at = 0;
    size_t m_end = 0;
    size_t m_bytes = 0;
};

// The answer to `tag`, every literal skipped; returns the number of literals.
size_t read_answer(Reader& reader, const std::string& tag) {
    size_t literals = 0;
    for (;;) {
        std::string line = reader.line();
        // An IMAP literal is announced at the end of a line: after "BODY[] {1234}" come 1234 raw
        // bytes, which may hold anything, even text that looks like a tagged answer. They are
        // skipped by count, and the next line read is the remainder after the literal.
        if (line.size() > 2 && line.back() == '}') {
            size_t open = line.rfind('{');
            if (open != std::string::npos) {
                reader.skip(std::strtoull(line.c_str() + open + 1, nullptr, 10));
                ++literals;
                continue;
            }
        }
        // Matches only at the start of the line, and the space keeps tag a1 from matching a10.
        // Untagged lines fall through and are dropped.
        if (line.rfind(tag + " ", 0) == 0) {
            if (line.compare(tag.size() + 1, 3, "OK ") != 0) die(tag + ": " + line);
            return literals;
        }
    }
}

void send(gnutls_session_t session, const std::string& text) {
    // A partial send counts as a failure, which suits commands short enough for one TLS record.
    if (gnutls_record_send(session, text.data(), text.size()) != static_cast<ssize_t>(text.size())) die("send failed");
}

}  // namespace

int main(int argc, char** argv) {
    std::string user, password, ca_file, folder = "INBOX";
    int port = 993;
    // Options are read as name and value pairs. An unknown name is skipped with its value, and a
    // last name without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i], value = argv[i + 1];
        if (key == "--port")
            port = std::stoi(value);
        else if (key == "--user")
            user = value;
        else if (key == "--password")
            password = value;
        else if (key == "--ca-file")
            ca_file = value;
        else if (key == "--folder")
            folder = value;
    }
    // Starts before the CA file is read, so the time covers loading it, connecting, the handshake
    // and the teardown as well as the fetch.
    auto start = std::chrono::steady_clock::now();
    gnutls_certificate_credentials_t credentials = nullptr;
    gnutls_certificate_allocate_credentials(&credentials);
    // Returns the number of certificates loaded, so zero is a failure too.
    if (gnutls_certificate_set_x509_trust_file(credentials, ca_file.c_str(), GNUTLS_X509_FMT_PEM) <= 0)
        die("cannot read " + ca_file);
    gnutls_session_t session = nullptr;
    gnutls_init(&session, GNUTLS_CLIENT);
    gnutls_set_default_priority(session);
    gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials);
    gnutls_server_name_set(session, GNUTLS_NAME_DNS, "localhost", 9);
    // Makes the handshake itself check the certificate against the CA file and the name localhost;
    // a mismatch appears as a negative rc below.
    gnutls_session_set_verify_cert(session, "localhost", 0);
    int fd = connect_to(port);
    gnutls_transport_set_int(session, fd);
    int rc;
    do {
        // Repeated after errors that are not fatal, such as an interrupted call.
        rc = gnutls_handshake(session);
    } while (rc < 0 && gnutls_error_is_fatal(rc) == 0);
    if (rc < 0) die(gnutls_strerror(rc));

    Reader reader(session);
    reader.line();  // greeting
    send(session, "a1 LOGIN \"" + user + "\" \"" + password + "\"\r\n");
    read_answer(reader, "a1");
    send(session, "a2 SELECT \"" + folder + "\"\r\n");
    read_answer(reader, "a2");
    // PEEK leaves the messages' seen flags alone, so a run does not change the mailbox. Each
    // message's body normally arrives as one literal, which is why the literal count serves as the
    // message count.
    send(session, "a3 UID FETCH 1:* (BODY.PEEK[])\r\n");
    size_t messages = read_answer(reader, "a3");
    send(session, "a4 LOGOUT\r\n");
    // Sends the closing alert without waiting for the peer's. The answer to LOGOUT is not read, so
    // it is not in the byte count.
    gnutls_bye(session, GNUTLS_SHUT_WR);
    ::close(fd);
    gnutls_deinit(session);
    gnutls_certificate_free_credentials(credentials);

    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf(
        "{\"mode\": \"limit\", \"emails\": %zu, \"seconds\": %.4f, \"bytes_read\": %zu, \"cpu_seconds\": %.4f, "
        "\"peak_rss_kb\": %ld}\n",
        messages, seconds, reader.bytes(), cpu_seconds(usage), peak_resident_kb());
    return 0;
}
