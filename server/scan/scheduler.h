#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "scan_state.h"

namespace quillory::scan {

// The time the scheduler reads and waits on: the system clock, or one a test moves by hand.
class SchedulerClock {
public:
    // One worker's wait between checks, which a stop cuts short.
    class Sleeper {
    public:
        virtual ~Sleeper() = default;
        // Returns after `period` on the clock (true) or once woken (false, and at once from then on).
        virtual bool sleep_for(std::chrono::milliseconds period) = 0;
        virtual void wake() = 0;
        virtual bool woken() const = 0;
    };

    virtual ~SchedulerClock() = default;
    virtual std::chrono::system_clock::time_point now() = 0;
    virtual std::unique_ptr<Sleeper> sleeper() = 0;

    static SchedulerClock& system();
};

// Starts a scan by itself every `interval_hours` while auto-scan is on. One worker thread wakes
// every check period; every restart begins the interval afresh.
class Scheduler {
public:
    // Called to start a scan on its own thread, after the state was marked running.
    using Launcher = std::function<void()>;

    static constexpr std::chrono::minutes kCheckPeriod{1};
    // How long a stop waits for the worker to end, on the system clock whatever the scheduler's.
    static constexpr std::chrono::seconds kStopWait{2};

    Scheduler(ScanState& state, Launcher launch, SchedulerClock& clock = SchedulerClock::system());
    ~Scheduler();

    // Stops, then reads the configuration afresh and starts a worker when auto-scan is on.
    void restart();
    void stop();
    // The next firing as local ISO 8601 text, or none while auto-scan is off.
    std::optional<std::string> next_scan_at() const;

    static constexpr const char* kSkipMessage =
        "Auto-scan skipped \u2014 no active resume configured. Add your resume in Settings \u2192 Resumes.";

private:
    struct Worker;
    void run(std::shared_ptr<Worker> worker, std::chrono::hours interval);
    void fire();
    void publish(std::optional<std::chrono::system_clock::time_point> next);

    ScanState& m_state;
    Launcher m_launch;
    SchedulerClock& m_clock;
    std::shared_ptr<Worker> m_worker;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::optional<std::chrono::system_clock::time_point> m_next;
};

}  // namespace quillory::scan
