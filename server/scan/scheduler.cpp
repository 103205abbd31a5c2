/*
 * Starts automatic scans from a worker thread that sleeps one check period at a time and compares
 * the clock with the published due time. A restart ends the old worker, reads the configuration,
 * publishes a due time and starts a new worker. The due time passes between threads under m_mutex.
 */
#include "scheduler.h"

#include <cmath>

#include "engine/base/timestamps.h"
#include "engine/store/config_manager.h"

namespace quillory::scan {
namespace {

class SystemSleeper : public SchedulerClock::Sleeper {
public:
    bool sleep_for(std::chrono::milliseconds period) override {
        std::unique_lock lock(m_mutex);
        // wait_for returns the predicate, true when woken, hence the negation. The flag is never
        // reset, so later sleeps return false at once.
        return !m_wake.wait_for(lock, period, [&] { return m_woken; });
    }

    void wake() override {
        std::lock_guard lock(m_mutex);
        m_woken = true;
        m_wake.notify_all();
    }

    bool woken() const override {
        std::lock_guard lock(m_mutex);
        return m_woken;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_woken = false;
};

class SystemClock : public SchedulerClock {
public:
    std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
    std::unique_ptr<Sleeper> sleeper() override { return std::make_unique<SystemSleeper>(); }
};

}  // namespace

SchedulerClock& SchedulerClock::system() {
    static SystemClock clock;
    return clock;
}

// Each worker has its own stop signal, so a worker slow to end can never run beside its successor.
struct Scheduler::Worker {
    std::unique_ptr<SchedulerClock::Sleeper> sleeper;
    std::mutex mutex;
    bool done = false;
    std::condition_variable finished;
};

Scheduler::Scheduler(ScanState& state, Launcher launch, SchedulerClock& clock)
    : m_state(state), m_launch(std::move(launch)), m_clock(clock) {}

Scheduler::~Scheduler() {
    stop();
}

void Scheduler::restart() {
    stop();
    auto config = config_manager::load(config_manager::SecretUse::presence);
    const json& scan = config["scan"];
    if (!json_util::bool_or(scan, "auto_scan_enabled", false)) return;
    double hours = json_util::number_or(scan, "interval_hours", 4);
    if (!std::isfinite(hours)) hours = 4;
    // Whole hours, at least one: 2.9 becomes 2 and 0.5 becomes 1. The cap comes before the cast to
    // keep the value in range.
    std::chrono::hours interval(std::max(1LL, static_cast<long long>(std::trunc(std::min(hours, 1e6)))));
    publish(m_clock.now() + interval);
    m_worker = std::make_shared<Worker>();
    m_worker->sleeper = m_clock.sleeper();
    m_thread = std::thread(&Scheduler::run, this, m_worker, interval);
}

void Scheduler::stop() {
    if (!m_worker) return publish(std::nullopt);
    // Without the wake the worker could sleep on for up to a whole check period.
    m_worker->sleeper->wake();
    {
        std::unique_lock lock(m_worker->mutex);
        m_worker->finished.wait_for(lock, kStopWait, [&] { return m_worker->done; });
    }
    // A worker that did not end in time is forgotten; its own stop flag keeps it from firing.
    if (m_thread.joinable()) m_thread.detach();
    m_worker.reset();
    publish(std::nullopt);
}

std::optional<std::string> Scheduler::next_scan_at() const {
    std::lock_guard lock(m_mutex);
    if (!m_next) return std::nullopt;
    return timestamps::iso_local(*m_next);
}

void Scheduler::publish(std::optional<std::chrono::system_clock::time_point> next) {
    std::lock_guard lock(m_mutex);
    m_next = next;
}

void Scheduler::run(std::shared_ptr<Worker> worker, std::chrono::hours interval) {
    while (worker->sleeper->sleep_for(kCheckPeriod)) {
        std::optional<std::chrono::system_clock::time_point> due;
        {
            std::lock_guard guard(m_mutex);
            due = m_next;
        }
        // The due time is only compared once per check period, so a scan can start up to about a
        // minute late.
        if (!due || m_clock.now() < *due) continue;
        fire();
        // A stop may have come during fire; leaving here keeps this worker from publishing over
        // its successor's due time.
        if (worker->sleeper->woken()) break;
        publish(m_clock.now() + interval);
    }
    std::lock_guard lock(worker->mutex);
    worker->done = true;
    worker->finished.notify_all();
}

void Scheduler::fire() {
    if (m_state.snapshot().running) return;
    auto config = config_manager::load(config_manager::SecretUse::presence);
    if (config_manager::get_active_resume_path(config).empty()) {
        m_state.set_error(kSkipMessage);
        return;
    }
    // The launcher is tested first, since a state marked running without a scan would never be
    // finished.
    if (m_launch && m_state.try_start()) m_launch();
}

}  // namespace quillory::scan
