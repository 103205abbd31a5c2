#include "scheduler.h"

#include <cmath>

#include "engine/base/timestamps.h"
#include "engine/store/config_manager.h"

namespace quillory::scan {

// Each worker has its own stop signal, so a worker slow to end can never run beside its successor.
struct Scheduler::Worker {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    bool done = false;
    std::condition_variable finished;
};

Scheduler::Scheduler(ScanState& state, Launcher launch, Timing timing)
    : m_state(state), m_launch(std::move(launch)), m_timing(timing) {}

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
    long long whole = std::max(1LL, static_cast<long long>(std::trunc(std::min(hours, 1e6))));
    auto interval = m_timing.hour * whole;
    publish(std::chrono::system_clock::now() + interval);
    m_worker = std::make_shared<Worker>();
    m_thread = std::thread(&Scheduler::run, this, m_worker, interval);
}

void Scheduler::stop() {
    if (!m_worker) return publish(std::nullopt);
    {
        std::unique_lock lock(m_worker->mutex);
        m_worker->stop = true;
        m_worker->wake.notify_all();
        m_worker->finished.wait_for(lock, m_timing.stop_wait, [&] { return m_worker->done; });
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

void Scheduler::run(std::shared_ptr<Worker> worker, std::chrono::milliseconds interval) {
    std::unique_lock lock(worker->mutex);
    while (!worker->wake.wait_for(lock, m_timing.check_period, [&] { return worker->stop; })) {
        std::optional<std::chrono::system_clock::time_point> due;
        {
            std::lock_guard guard(m_mutex);
            due = m_next;
        }
        if (!due || std::chrono::system_clock::now() < *due) continue;
        lock.unlock();
        fire();
        lock.lock();
        if (worker->stop) break;
        publish(std::chrono::system_clock::now() + interval);
    }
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
    if (m_launch && m_state.try_start()) m_launch();
}

}  // namespace quillory::scan
