// The backend process as the app starts it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "test_support.h"

namespace quillory {
namespace {

using testing::ServerProcess;
using testing::TempDir;

ServerProcess::Options started_by_app(std::vector<std::string> arguments) {
    ServerProcess::Options options;
    options.arguments = std::move(arguments);
    options.stdin_pipe = true;
    return options;
}

// However the app ends (a crash, SIGKILL, a lost display), its end of the pipe closes with it.
TEST(ServerMain, StopsOnceTheAppsEndOfStandardInputCloses) {
    TempDir data;
    ServerProcess server(data.path(), started_by_app({"--stop-when-stdin-closes"}));
    ASSERT_TRUE(server.wait_ready()) << server.stderr_text();
    EXPECT_FALSE(server.wait_exit(500)) << "an open pipe keeps it running";
    server.close_stdin();
    auto status = server.wait_exit(10'000);
    ASSERT_TRUE(status) << "still running after its app ended";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "stops the way SIGTERM stops it";
    EXPECT_NE(server.stderr_text().find("The app that started this backend has ended"), std::string::npos);
}

// Run by hand (a terminal, a service manager), standard input means nothing.
TEST(ServerMain, WithoutTheFlagAClosedStandardInputIsIgnored) {
    TempDir data;
    ServerProcess server(data.path(), started_by_app({}));
    ASSERT_TRUE(server.wait_ready()) << server.stderr_text();
    server.close_stdin();
    EXPECT_FALSE(server.wait_exit(1'500));
    EXPECT_EQ(server.get("/status").status, 200);
}

}  // namespace
}  // namespace quillory
