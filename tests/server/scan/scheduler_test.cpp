/*
 * Drives the scheduler's worker thread through hours of schedule without real waiting, by means of
 * a clock that the test moves by hand. A test saves a configuration, restarts the scheduler, waits
 * for the worker's first sleep and then moves the clock from one sleep to the next. After each
 * step it reads the launch counter, the scan state and the next due time. Test and worker meet at
 * the clock's one mutex and condition variable, which carry time to the worker and news of its
 * sleeps back.
 */
#include "scan/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <optional>

#include "engine/store/config_manager.h"
#include "test_support.h"

using namespace quillory;
using namespace std::chrono;
using quillory::testing::ScopedEnv;
using quillory::testing::TempDir;

namespace {

// A clock that stands still until the test moves it. The worker's sleeps end only when the clock
// passes their end or a stop wakes them, and the test waits for the worker to be asleep again, so
// each step of a test sees everything the worker did before it.
class HandClock : public scan::SchedulerClock {
public:
    explicit HandClock(system_clock::time_point start) : m_now(start) {}

    system_clock::time_point now() override {
        std::lock_guard lock(m_mutex);
        return m_now;
    }

    std::unique_ptr<Sleeper> sleeper() override { return std::make_unique<HandSleeper>(*this); }

    // The time changes under the lock that sleepers use for their check, so a sleeper sees either
    // the old time and then the notification, or the new time at once.
    void advance(system_clock::duration by) {
        std::lock_guard lock(m_mutex);
        m_now += by;
        m_changed.notify_all();
    }

    // Waits until `count` sleeps have begun in all; false when that takes implausibly long.
    bool await_sleeps(int count) {
        // The count is of sleeps begun, so one that has already ended still satisfies it. The ten
        // seconds are real time and pass even though this clock stands still.
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, seconds(10), [&] { return m_sleeps >= count; });
    }

    int sleeps() {
        std::lock_guard lock(m_mutex);
        return m_sleeps;
    }

    int sleeping() {
        std::lock_guard lock(m_mutex);
        return m_sleeping;
    }

    // When the sleep under way ends, if one is.
    std::optional<system_clock::time_point> wakes_at() {
        std::lock_guard lock(m_mutex);
        return m_wakes_at;
    }

private:
    // Shares the clock's mutex for its own flag as well, so that neither a wake nor an advance can
    // slip in between the check and the wait.
    class HandSleeper : public Sleeper {
    public:
        explicit HandSleeper(HandClock& clock) : m_clock(clock) {}

        bool sleep_for(milliseconds period) override {
            std::unique_lock lock(m_clock.m_mutex);
            // The end is fixed when the sleep begins, so several small advances add up: a
            // one-minute sleep ends after two of thirty seconds.
            const auto end = m_clock.m_now + period;
            ++m_clock.m_sleeps;
            ++m_clock.m_sleeping;
            m_clock.m_wakes_at = end;
            m_clock.m_changed.notify_all();
            // The condition is tested before blocking, so a sleeper that was woken earlier returns
            // at once instead of missing that wake.
            m_clock.m_changed.wait(lock, [&] { return m_woken || m_clock.m_now >= end; });
            --m_clock.m_sleeping;
            m_clock.m_wakes_at.reset();
            // A wake wins over time: if both have happened, the result is still false.
            return !m_woken;
        }

        void wake() override {
            std::lock_guard lock(m_clock.m_mutex);
            // Never cleared again, so after a wake every later sleep on this sleeper returns false
            // without blocking.
            m_woken = true;
            m_clock.m_changed.notify_all();
        }

        bool woken() const override {
            std::lock_guard lock(m_clock.m_mutex);
            return m_woken;
        }

    private:
        // A reference only, so the clock must outlive its sleepers.
        HandClock& m_clock;
        bool m_woken = false;
    };

    std::mutex m_mutex;
    std::condition_variable m_changed;
    system_clock::time_point m_now;
    int m_sleeps = 0;
    int m_sleeping = 0;
    // One slot for the whole clock: it describes the latest sleep begun and is meaningful while a
    // single worker sleeps at a time.
    std::optional<system_clock::time_point> m_wakes_at;
};

// Turns local time text back into a time point. Text that does not parse is recorded as a test
// failure and the fraction is skipped, but a value is still returned.
system_clock::time_point parse_local(const std::string& text) {
    std::tm tm{};
    auto rest = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
    EXPECT_NE(rest, nullptr) << text;
    // A negative value has mktime work out whether daylight saving time applies; the zero from the
    // initialisation would claim that it does not.
    tm.tm_isdst = -1;
    auto point = system_clock::from_time_t(std::mktime(&tm));
    // The digits count as whole microseconds, so six are needed: ".123456" adds 123456, while ".5"
    // would add 5 and not half a second.
    if (rest && *rest == '.') point += microseconds(std::stoll(rest + 1));
    return point;
}

// Mid-June 2026 with a fraction of a second, away from any change of daylight saving time.
const system_clock::time_point kStart = system_clock::from_time_t(1781690400) + microseconds(123456);

class SchedulerTest : public ::testing::Test {
protected:
    // The order of the members matters: the environment variable needs the directory's path, and
    // the scheduler is given the state, the counter and the clock. Destruction runs in reverse, so
    // the scheduler goes first, while all of these still exist.
    TempDir dir;
    ScopedEnv data_dir{"QUILLORY_DATA_DIR", dir.path().string()};
    scan::ScanState state;
    std::atomic<int> launched{0};
    HandClock clock{kStart};
    scan::Scheduler scheduler{state, [this] { ++launched; }, clock};

    // Lays the given scan keys over the defaults one by one, so keys that are not named keep their
    // default values.
    void configure(json scan, bool with_resume = true) {
        auto config = config_manager::defaults();
        for (auto it = scan.begin(); it != scan.end(); ++it) config["scan"][it.key()] = *it;
        if (with_resume) config["resumes"] = json::array({json{{"path", "/r/cv.pdf"}, {"active", true}}});
        config_manager::save(config);
    }

    system_clock::time_point next() {
        auto next = scheduler.next_scan_at();
        EXPECT_TRUE(next);
        return parse_local(next.value_or(""));
    }

    // Moves the clock on to or past the end of the worker's sleep and waits until it sleeps again.
    void advance_and_settle(system_clock::duration by) {
        // Read before the clock moves. Read afterwards, it could already include the worker's new
        // sleep, and the wait would then be for one too many.
        const int sleeps = clock.sleeps();
        ASSERT_TRUE(clock.wakes_at());
        // A step that ends before the sleep does would leave the worker asleep and the wait below
        // running into its time limit. A failed ASSERT leaves only this helper; the calling test
        // goes on.
        ASSERT_GE(clock.now() + by, *clock.wakes_at()) << "the worker would sleep on";
        clock.advance(by);
        ASSERT_TRUE(clock.await_sleeps(sleeps + 1)) << "the worker did not go back to sleep";
    }
};

TEST_F(SchedulerTest, OffMeansNoNextScan) {
    configure({{"auto_scan_enabled", false}});
    scheduler.restart();
    EXPECT_FALSE(scheduler.next_scan_at());
    EXPECT_EQ(clock.sleeps(), 0) << "no worker";
}

TEST_F(SchedulerTest, IntervalIsAWholeNumberOfHoursAtLeastOne) {
    struct Case {
        json scan;
        int hours;
    };
    // Zero and negative values are raised to one hour, a fraction is cut off, and a missing value
    // means four hours.
    const Case cases[] = {
        {{{"auto_scan_enabled", true}, {"interval_hours", 0}}, 1},
        {{{"auto_scan_enabled", true}, {"interval_hours", 2.5}}, 2},
        {{{"auto_scan_enabled", true}, {"interval_hours", 3}}, 3},
        {{{"auto_scan_enabled", true}, {"interval_hours", -4}}, 1},
        {{{"auto_scan_enabled", true}}, 4},
    };
    for (const Case& c : cases) {
        auto config = config_manager::defaults();
        // Removes the default value, so that the last case really saves a configuration without
        // the key.
        config["scan"].erase("interval_hours");
        for (auto it = c.scan.begin(); it != c.scan.end(); ++it) config["scan"][it.key()] = *it;
        config_manager::save(config);
        scheduler.restart();
        // Read straight after the restart, with no wait for the worker, so the due time has to be
        // set by the time restart returns.
        EXPECT_EQ(next(), clock.now() + hours(c.hours)) << c.scan.dump();
        scheduler.stop();
        EXPECT_FALSE(scheduler.next_scan_at());
    }
}

TEST_F(SchedulerTest, FiresOnTheFirstCheckAtOrAfterTheDueTimeAndMovesOn) {
    configure({{"auto_scan_enabled", true}, {"interval_hours", 1}});
    scheduler.restart();
    ASSERT_TRUE(clock.await_sleeps(1));
    advance_and_settle(minutes(30));
    EXPECT_EQ(launched, 0) << "half an interval after the restart";
    EXPECT_EQ(next(), kStart + hours(1));
    advance_and_settle(minutes(30));
    EXPECT_EQ(launched, 1) << "due at this check";
    // The launch callback only counts and nothing finishes the scan, so the state stays as the
    // firing left it.
    EXPECT_TRUE(state.snapshot().running);
    EXPECT_EQ(next(), kStart + hours(2)) << "one interval after the firing";
}

TEST_F(SchedulerTest, ChecksOnceAMinute) {
    configure({{"auto_scan_enabled", true}, {"interval_hours", 1}});
    scheduler.restart();
    ASSERT_TRUE(clock.await_sleeps(1));
    EXPECT_EQ(clock.wakes_at(), kStart + minutes(1));
    // A check a second before the due time; the next comes a minute later, not at the due time.
    advance_and_settle(hours(1) - seconds(1));
    EXPECT_EQ(launched, 0);
    const auto next_check = kStart + hours(1) - seconds(1) + minutes(1);
    EXPECT_EQ(clock.wakes_at(), next_check);
    advance_and_settle(next_check - clock.now());
    EXPECT_EQ(launched, 1);
    // The interval runs from the check that fired, not from the missed due time: due at 1:00:00
    // after the start, fired at 1:00:59, next due at 2:00:59.
    EXPECT_EQ(next(), next_check + hours(1));
    EXPECT_EQ(clock.wakes_at(), next_check + minutes(1));
}

TEST_F(SchedulerTest, AFiringWhileAScanRunsStartsNothing) {
    configure({{"auto_scan_enabled", true}, {"interval_hours", 1}});
    // Claims the state before the scheduler can, and nothing releases it, so the firing finds a
    // scan under way.
    ASSERT_TRUE(state.try_start());
    scheduler.restart();
    ASSERT_TRUE(clock.await_sleeps(1));
    advance_and_settle(hours(1));
    EXPECT_EQ(launched, 0);
    EXPECT_EQ(next(), kStart + hours(2)) << "the skipped firing moves the next one on";
}

TEST_F(SchedulerTest, AFiringWithoutAnActiveResumeRecordsTheSkip) {
    configure({{"auto_scan_enabled", true}, {"interval_hours", 1}}, false);
    scheduler.restart();
    ASSERT_TRUE(clock.await_sleeps(1));
    advance_and_settle(hours(1));
    EXPECT_EQ(launched, 0);
    auto snapshot = state.snapshot();
    // The skip must leave the state free, or later scans would be blocked by one that never began.
    EXPECT_FALSE(snapshot.running);
    EXPECT_EQ(snapshot.error,
              "Auto-scan skipped \u2014 no active resume configured. Add your resume in Settings \u2192 Resumes.");
    EXPECT_EQ(next(), kStart + hours(2)) << "tried again one interval later";
}

TEST_F(SchedulerTest, RestartBeginsTheIntervalAfresh) {
    configure({{"auto_scan_enabled", true}, {"interval_hours", 1}});
    scheduler.restart();
    ASSERT_TRUE(clock.await_sleeps(1));
    advance_and_settle(minutes(30));
    scheduler.restart();
    EXPECT_EQ(next(), kStart + minutes(90)) << "not the half interval left of the first";
    // The first worker slept at the start and again after thirty minutes; the third sleep is the
    // new worker's. Without this wait the helper could find no sleep to advance past.
    ASSERT_TRUE(clock.await_sleeps(3));
    // This check falls 89 minutes after the start, one short of the new due time and well past the
    // 60 minutes of the first.
    advance_and_settle(minutes(59));
    EXPECT_EQ(launched, 0);
    advance_and_settle(minutes(1));
    EXPECT_EQ(launched, 1);
}

TEST_F(SchedulerTest, StopEndsTheWorkerBeforeItFires) {
    configure({{"auto_scan_enabled", true}, {"interval_hours", 1}});
    scheduler.restart();
    ASSERT_TRUE(clock.await_sleeps(1));
    scheduler.stop();
    EXPECT_EQ(clock.sleeping(), 0) << "the stop woke the worker and it ended";
    EXPECT_FALSE(scheduler.next_scan_at());
    // Passes several due times; the unchanged count of sleeps shows that no worker is left to
    // notice them.
    clock.advance(hours(5));
    EXPECT_EQ(clock.sleeps(), 1);
    EXPECT_EQ(launched, 0);
}

}  // namespace
