#pragma once

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/mail/email_record.h"

namespace quillory::email_fetcher {

using Records = std::vector<std::optional<json>>;

// Builds the email records of fetched batches on one thread that lives as long as the fetch, so
// that parsing one batch overlaps reading the next without a thread started per batch. The bytes
// of messages handed over and not parsed yet are bounded: a reader faster than the parsing waits.
class RecordWorker {
public:
    static constexpr size_t kMaxQueuedBytes = 16 * 1024 * 1024;

    explicit RecordWorker(size_t max_queued_bytes = kMaxQueuedBytes);
    // Finishes what was queued, then stops the thread.
    ~RecordWorker();
    RecordWorker(const RecordWorker&) = delete;
    RecordWorker& operator=(const RecordWorker&) = delete;

    // The records of `messages`, in order; none for a message absent or unreadable. Waits first
    // while more than the bound is queued (never when nothing is), so one oversized job still runs.
    std::future<Records> build(std::vector<std::optional<std::string>> messages, email_record::Origin origin);

private:
    struct Job {
        std::packaged_task<Records()> task;
        size_t bytes = 0;
    };
    void run();

    const size_t m_max_queued_bytes;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_room;
    std::deque<Job> m_jobs;
    size_t m_queued_bytes = 0;  // of the jobs queued or being parsed
    bool m_stopping = false;
    std::thread m_thread;
};

// Records of one batch, in order, built on the calling thread.
Records build_records(std::vector<std::optional<std::string>>& messages, const email_record::Origin& origin);

}  // namespace quillory::email_fetcher
