/*
 * Guards the running flag, the progress line and the error with one mutex. Readers get a copy
 * taken under it, so the three values belong to the same moment.
 */
#include "scan_state.h"

namespace quillory::scan {

ScanState::Snapshot ScanState::snapshot() const {
    std::lock_guard lock(m_mutex);
    return m_state;
}

json ScanState::to_json() const {
    auto state = snapshot();
    return json{{"running", state.running},
                {"progress", state.progress},
                {"error", state.error ? json(*state.error) : json(nullptr)}};
}

bool ScanState::try_start() {
    std::lock_guard lock(m_mutex);
    // Test and change happen under one lock, so of two simultaneous callers only one gets true.
    if (m_state.running) return false;
    m_state = Snapshot{true, "Starting\u2026", std::nullopt};
    return true;
}

void ScanState::set_progress(const std::string& progress) {
    std::lock_guard lock(m_mutex);
    m_state.progress = progress;
    // Runs with the mutex held, so a listener must not call back into this object.
    if (m_listener) m_listener(progress);
}

void ScanState::set_progress_listener(std::function<void(const std::string&)> listener) {
    std::lock_guard lock(m_mutex);
    m_listener = std::move(listener);
}

void ScanState::finish(const std::string& progress, std::optional<std::string> error) {
    std::lock_guard lock(m_mutex);
    m_state.running = false;
    m_state.progress = progress;
    m_state.error = std::move(error);
    if (m_listener) m_listener(progress);
}

void ScanState::set_error(const std::string& error) {
    std::lock_guard lock(m_mutex);
    m_state.error = error;
}

}  // namespace quillory::scan
