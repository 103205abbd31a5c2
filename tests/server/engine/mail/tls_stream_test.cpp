#include "engine/mail/tls_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "mail_peers.h"

namespace quillory {
namespace {

// A connection's socket stays with the backend: a program it starts must not inherit the
// connection. Linux marks the socket as it is made; macOS marks it right after.
TEST(TlsStream, ConnectionsAreClosedOnExec) {
    testing::DovecotPeer peer;
    peer.add_user("alice", "s3cret");
    peer.start();
    testing::ScopedEnv ca{"QUILLORY_CA_FILE", peer.ca_file().string()};
    auto connection = tls::TlsConnection::open("localhost", peer.port(), std::chrono::seconds(10));
    ASSERT_GE(connection->fd(), 0);
    const int flags = fcntl(connection->fd(), F_GETFD);
    ASSERT_NE(flags, -1);
    EXPECT_TRUE(flags & FD_CLOEXEC);
}

}  // namespace
}  // namespace quillory
