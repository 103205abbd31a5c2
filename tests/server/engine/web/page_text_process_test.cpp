// A page becomes text in the helper process: its answer, and how it ends when it overruns its deadline,
// its memory or its output, or cannot start at all. The helper is the real backend executable; the
// stand-ins that misbehave on purpose are shell scripts.
#include "engine/web/page_text_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <iostream>

#include "engine/web/page_text.h"
#include "page_shapes.h"
#include "test_support.h"

namespace quillory {
namespace {

using namespace std::chrono;
using page_text_process::End;

// Killing and reaping wait for nothing; the slack is for a machine busy with other work.
constexpr milliseconds kSlack{2000};

// The most a helper may have had resident: its limit, and in sanitizer builds also the shadow of
// what it mapped and the sanitizer's own start-up mappings, which its limit does not count.
size_t peak_allowance_kb(size_t memory_mb) {
    if constexpr (page_text::kAddressSanitizer) return (memory_mb + memory_mb / 8 + 96) * 1024;
    return memory_mb * 1024;
}

// Gone from the process table: reaped, not a zombie, not running.
void expect_reaped(pid_t pid) {
    ASSERT_GT(pid, 0);
    errno = 0;
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD) << "the helper is no child of ours any more";
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH) << "no process, not even a zombie, is left";
}

const char* name_of(End end) {
    switch (end) {
        case End::text:
            return "text";
        case End::no_helper:
            return "no helper";
        case End::not_started:
            return "not started";
        case End::failed:
            return "failed";
        case End::deadline:
            return "deadline";
        case End::too_much_output:
            return "too much output";
    }
    return "?";
}

bool killed(const page_text_process::Run& run) {
    return WIFSIGNALED(run.wait_status) && WTERMSIG(run.wait_status) == SIGKILL;
}

std::string repeated(std::string page, std::string_view piece, size_t size) {
    while (page.size() < size) page += piece;
    return page;
}

const std::string kStart = "<!DOCTYPE html><html><body><p>" + testing::PageShapes::readable_text() + "</p>";

class PageTextProcessTest : public ::testing::Test {
protected:
    testing::TempDir dir;
    testing::ScopedPageHelper helper;

    // A stand-in helper: a shell script in place of the backend.
    std::filesystem::path stand_in(const std::string& name, const std::string& script) {
        auto path = dir / name;
        testing::write_text(path, "#!/bin/sh\n" + script + "\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }
};

TEST_F(PageTextProcessTest, AnOrdinaryPageBecomesTextInTheHelper) {
    auto run = page_text_process::run(
        "<html><head><script>var x = '<p>';</script></head><body><nav>Menu</nav><p>Caf\xe9 &amp; Bar</p></body>",
        "text/html");
    EXPECT_EQ(run.end, End::text);
    EXPECT_EQ(run.text, "Caf\u00e9 & Bar") << "decoded by the page's charset, its markup dropped";
    EXPECT_LT(run.took, page_text_process::kDeadline);
    EXPECT_GT(run.peak_kb, 0u);
    expect_reaped(run.pid);
}

TEST_F(PageTextProcessTest, TheHelpersTextIsCutAndItsRequestKeepsThePageApartFromTheContentType) {
    // A line break in the Content-Type must not move the page's start.
    auto request = page_text::request("<p>page</p>", "text/html\n<p>injected</p>");
    EXPECT_EQ(page_text::text_of(request), "page");
    EXPECT_EQ(page_text::request(std::string(5 << 20, 'x'), std::string(4096, 't')).size(),
              page_text::kMaxRequestBytes);
    auto long_text = page_text_process::text_of("<p>" + std::string(9000, 'x') + "</p>", "text/html");
    EXPECT_EQ(long_text, std::string(6000, 'x'));
}

TEST_F(PageTextProcessTest, WithoutAHelperNoPageIsParsed) {
    page_text_process::set_helper({});
    auto run = page_text_process::run("<p>" + std::string(400, 'x') + "</p>", "text/html");
    EXPECT_EQ(run.end, End::no_helper);
    EXPECT_EQ(run.text, "");
    EXPECT_EQ(run.pid, -1);

    page_text_process::set_helper(dir / "missing");
    EXPECT_EQ(page_text_process::run("<p>x</p>", "text/html").end, End::not_started);
}

struct StandIn {
    const char* name;
    const char* script;
    End end;
    bool killed;
};

class PageTextStandInTest : public PageTextProcessTest, public ::testing::WithParamInterface<StandIn> {};

// Whatever the helper does, the call ends by the deadline and leaves no process behind.
TEST_P(PageTextStandInTest, EndsByTheDeadlineAndIsReaped) {
    page_text_process::set_helper(stand_in(GetParam().name, GetParam().script));
    const milliseconds deadline{700};
    auto run = page_text_process::run(std::string(1 << 20, 'p'), "text/html", {deadline, 64});
    EXPECT_EQ(run.end, GetParam().end);
    EXPECT_EQ(killed(run), GetParam().killed);
    EXPECT_LT(run.took, deadline + kSlack);
    if (run.end == End::deadline) {
        EXPECT_GE(run.took, deadline);
    }
    if (run.end != End::text) {
        EXPECT_EQ(run.text, "");
    }
    expect_reaped(run.pid);
}

INSTANTIATE_TEST_SUITE_P(Table, PageTextStandInTest,
                         ::testing::Values(StandIn{"answers", "cat >/dev/null; printf 'the text'", End::text, false},
                                           StandIn{"never_answers", "exec sleep 30", End::deadline, true},
                                           StandIn{"answers_then_lingers",
                                                   "cat >/dev/null; printf text; exec 0<&- 1>&-; exec sleep 30",
                                                   End::deadline, true},
                                           StandIn{"floods", "exec yes", End::too_much_output, true},
                                           StandIn{"fails", "cat >/dev/null; printf half; exit 3", End::failed, false},
                                           StandIn{"reads_nothing", "exit 0", End::failed, false}),
                         [](const ::testing::TestParamInfo<StandIn>& info) { return info.param.name; });

TEST_F(PageTextProcessTest, TheDeadlineKillsTheHelperMidParse) {
    // Every start tag walks the whole stack of open elements: minutes for a megabyte.
    auto run = page_text_process::run(repeated(kStart, "<div>", 1 << 20), "text/html", {milliseconds(500)});
    EXPECT_EQ(run.end, End::deadline);
    EXPECT_TRUE(killed(run)) << run.wait_status;
    EXPECT_LT(run.took, milliseconds(500) + kSlack);
    expect_reaped(run.pid);
}

TEST_F(PageTextProcessTest, TheMemoryLimitEndsTheHelper) {
    // Formatting elements that differ are all reopened, cloned, for each run of text.
    std::string page = kStart;
    page += "<p>";
    for (int i = 0; i < 3000; ++i) page += "<b id=" + std::to_string(i) + ">";
    page = repeated(page + "</p>", "<div>x</div>", 1 << 20);
    const size_t limit_mb = 128;
    auto run = page_text_process::run(page, "text/html", {seconds(60), limit_mb});
    EXPECT_EQ(run.end, End::failed);
    EXPECT_FALSE(WIFEXITED(run.wait_status) && WEXITSTATUS(run.wait_status) == 0);
    EXPECT_LT(run.took, seconds(30)) << "stopped by its memory, not by its time";
    EXPECT_LE(run.peak_kb, peak_allowance_kb(limit_mb));
    std::cout << "helper peak " << run.peak_kb / 1024 << " MB under a limit of " << limit_mb << " MB" << std::endl;
    expect_reaped(run.pid);
}

TEST_F(PageTextProcessTest, ADeepPageFullOfParseErrorsNeedsLittleMemory) {
    // A parser that keeps a copy of the open elements with each error needs gigabytes here.
    std::string page = kStart;
    for (int i = 0; i < 10000; ++i) page += "<div></x>";
    auto run = page_text_process::run(page + "deep", "text/html", {seconds(30), 96});
    ASSERT_EQ(run.end, End::text) << "peak " << run.peak_kb << " kB";
    EXPECT_EQ(run.text.rfind(testing::PageShapes::readable_text().substr(0, 50), 0), 0u);
    EXPECT_EQ(run.text.substr(run.text.size() - 4), "deep");
}

// Generated pages of nested shapes in every mode: each ends within the deadline and under the memory
// limit the backend uses, as text or as no page.
TEST_F(PageTextProcessTest, GeneratedPagesEndWithinTheirLimits) {
    const uint64_t seed = testing::page_shapes_seed();
    std::cout << "page shapes seed " << seed << " (QUILLORY_PAGE_SHAPES_SEED replays it)" << std::endl;
    testing::PageShapes shapes(seed);
    const page_text_process::Limits limits;
    size_t worst_kb = 0;
    milliseconds slowest{0};
    for (int i = 0; i < 16; ++i) {
        auto page = shapes.next(1 << 20);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", page " + std::to_string(i) + ": " + page.description);
        auto run = page_text_process::run(page.html, "text/html; charset=utf-8", limits);
        EXPECT_NE(run.end, End::not_started);
        EXPECT_NE(run.end, End::too_much_output);
        EXPECT_LT(run.took, limits.deadline + kSlack);
        EXPECT_LE(run.peak_kb, peak_allowance_kb(limits.memory_mb));
        if (run.end == End::text) {
            EXPECT_EQ(run.text.rfind(testing::PageShapes::readable_text().substr(0, 50), 0), 0u);
        }
        expect_reaped(run.pid);
        std::cout << "page " << i << ": " << name_of(run.end) << ", " << run.took.count() << " ms, "
                  << run.peak_kb / 1024 << " MB peak, " << page.html.size() / 1024 << " KB: " << page.description
                  << std::endl;
        worst_kb = std::max(worst_kb, run.peak_kb);
        slowest = std::max(slowest, run.took);
    }
    std::cout << "worst peak " << worst_kb / 1024 << " MB, slowest " << slowest.count() << " ms" << std::endl;
}

}  // namespace
}  // namespace quillory
