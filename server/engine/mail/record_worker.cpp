/*
 * Turns batches of raw messages into records on one background thread. build queues a batch and
 * hands back a future, blocking the caller while too many bytes are waiting; run takes the batches
 * in order and fulfils the futures. The queue, the byte count and the stop flag are shared under
 * m_mutex.
 */
#include "engine/mail/record_worker.h"

namespace quillory::email_fetcher {

Records build_records(std::vector<std::optional<std::string>>& messages, const email_record::Origin& origin) {
    Records records;
    records.reserve(messages.size());
    for (auto& message : messages) {
        std::optional<json> record;
        try {
            if (message) record = email_record::build(*message, origin);
        } catch (const std::exception&) {
            // One unreadable message is skipped; the rest of the folder still counts.
        }
        message.reset();  // its bytes are not needed any more
        // An absent or unreadable message still adds an empty entry, so records keep the positions
        // of their messages.
        records.push_back(std::move(record));
    }
    return records;
}

RecordWorker::RecordWorker(size_t max_queued_bytes)
    : m_max_queued_bytes(max_queued_bytes), m_thread([this] { run(); }) {}

RecordWorker::~RecordWorker() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    // run leaves only once the queue is empty, so batches already queued are still built before
    // the join returns.
    m_thread.join();
}

std::future<Records> RecordWorker::build(std::vector<std::optional<std::string>> messages,
                                         email_record::Origin origin) {
    size_t bytes = 0;
    for (const auto& message : messages)
        if (message) bytes += message->size();
    std::packaged_task<Records()> task([messages = std::move(messages), origin = std::move(origin)]() mutable {
        return build_records(messages, origin);
    });
    std::future<Records> result = task.get_future();
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // An empty count admits a batch of whatever size, or one above the limit would wait
        // forever. With a limit of 100, a batch of 150 enters at 0 queued bytes, and one of 40
        // then waits for it.
        m_room.wait(lock, [&] { return m_queued_bytes == 0 || m_queued_bytes + bytes <= m_max_queued_bytes; });
        m_queued_bytes += bytes;
        m_jobs.push_back({std::move(task), bytes});
    }
    m_wake.notify_one();
    return result;
}

void RecordWorker::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty()) return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // Runs unlocked so that callers can queue meanwhile. Its bytes stay counted until it is
        // done.
        job.task();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queued_bytes -= job.bytes;
        }
        m_room.notify_one();
    }
}

}  // namespace quillory::email_fetcher
