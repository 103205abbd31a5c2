#include "scan/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <thread>

#include "engine/store/config_manager.h"
#include "test_support.h"

using namespace quillory;
using namespace std::chrono;
using quillory::testing::ScopedEnv;
using quillory::testing::TempDir;

namespace {

// One "hour" is 200 ms here; the worker checks every 10 ms.
const scan::Scheduler::Timing kFast{milliseconds(10), milliseconds(200), milliseconds(500)};

system_clock::time_point parse_local(const std::string& text) {
    std::tm tm{};
    auto rest = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
    EXPECT_NE(rest, nullptr) << text;
    tm.tm_isdst = -1;
    auto point = system_clock::from_time_t(std::mktime(&tm));
    if (rest && *rest == '.') point += microseconds(std::stoll(rest + 1));
    return point;
}

class SchedulerTest : public ::testing::Test {
protected:
    TempDir dir;
    ScopedEnv data_dir{"QUILLORY_DATA_DIR", dir.path().string()};
    scan::ScanState state;
    std::atomic<int> launched{0};
    scan::Scheduler scheduler{state, [this] { ++launched; }, kFast};

    void configure(json scan, bool with_resume = true) {
        auto config = config_manager::defaults();
        for (auto it = scan.begin(); it != scan.end(); ++it) config["scan"][it.key()] = *it;
        if (with_resume) config["resumes"] = json::array({json{{"path", "/r/cv.pdf"}, {"active", true}}});
        config_manager::save(config);
    }

    milliseconds until_next() {
        auto next = scheduler.next_scan_at();
        EXPECT_TRUE(next);
        return duration_cast<milliseconds>(parse_local(next.value_or("")) - system_clock::now());
    }
};

TEST_F(SchedulerTest, OffMeansNoNextScan) {
    configure({{"auto_scan_enabled", false}});
    scheduler.restart();
    EXPECT_FALSE(scheduler.next_scan_at());
}

TEST_F(SchedulerTest, IntervalIsAWholeNumberOfHoursAtLeastOne) {
    // Long "hours" here: this test never waits for a firing, and a busy machine must not matter.
    const scan::Scheduler::Timing slow{milliseconds(10), seconds(4), milliseconds(500)};
    scan::Scheduler scheduler(
        state, [] {}, slow);
    struct Case {
        json interval;
        int hours;
    };
    for (const Case& c : std::vector<Case>{{0, 1}, {2.5, 2}, {3, 3}, {-4, 1}}) {
        configure({{"auto_scan_enabled", true}, {"interval_hours", c.interval}});
        scheduler.restart();
        auto next = scheduler.next_scan_at();
        ASSERT_TRUE(next);
        auto left = duration_cast<milliseconds>(parse_local(*next) - system_clock::now());
        EXPECT_LE(left, slow.hour * c.hours) << c.interval;
        EXPECT_GT(left, slow.hour * c.hours - seconds(1)) << c.interval;
        scheduler.stop();
        EXPECT_FALSE(scheduler.next_scan_at());
    }
}

TEST_F(SchedulerTest, FiresAfterOneIntervalAndMovesOn) {
    configure({{"auto_scan_enabled", true}, {"interval_hours", 1}});
    scheduler.restart();
    auto first = scheduler.next_scan_at();
    std::this_thread::sleep_for(kFast.hour / 2);
    EXPECT_EQ(launched, 0) << "the first scan comes one full interval after the restart";
    for (int i = 0; i < 100 && launched == 0; ++i) std::this_thread::sleep_for(milliseconds(10));
    EXPECT_EQ(launched, 1);
    EXPECT_TRUE(state.snapshot().running);
    std::this_thread::sleep_for(milliseconds(30));
    EXPECT_NE(scheduler.next_scan_at(), first);
}

TEST_F(SchedulerTest, AFiringWhileAScanRunsStartsNothing) {
    configure({{"auto_scan_enabled", true}, {"interval_hours", 1}});
    ASSERT_TRUE(state.try_start());
    scheduler.restart();
    auto first = parse_local(*scheduler.next_scan_at());
    std::this_thread::sleep_for(kFast.hour + milliseconds(200));
    EXPECT_EQ(launched, 0);
    EXPECT_GT(parse_local(*scheduler.next_scan_at()), first) << "the skipped firing moves the next one on";
}

TEST_F(SchedulerTest, AFiringWithoutAnActiveResumeRecordsTheSkip) {
    configure({{"auto_scan_enabled", true}, {"interval_hours", 1}}, false);
    scheduler.restart();
    std::this_thread::sleep_for(kFast.hour + milliseconds(200));
    EXPECT_EQ(launched, 0);
    auto snapshot = state.snapshot();
    EXPECT_FALSE(snapshot.running);
    EXPECT_EQ(snapshot.error,
              "Auto-scan skipped \u2014 no active resume configured. Add your resume in Settings \u2192 Resumes.");
}

TEST_F(SchedulerTest, RestartBeginsTheIntervalAfresh) {
    configure({{"auto_scan_enabled", true}, {"interval_hours", 1}});
    scheduler.restart();
    std::this_thread::sleep_for(kFast.hour / 2);
    scheduler.restart();
    EXPECT_GT(until_next(), kFast.hour / 2 + milliseconds(20)) << "not the half interval left of the first";
}

}  // namespace
