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
// that parsing one batch overlaps reading the next without a thread started per batch.
class RecordWorker {
public:
    RecordWorker();
    // Finishes what was queued, then stops the thread.
    ~RecordWorker();
    RecordWorker(const RecordWorker&) = delete;
    RecordWorker& operator=(const RecordWorker&) = delete;

    // The records of `messages`, in order; none for a message absent or unreadable.
    std::future<Records> build(std::vector<std::optional<std::string>> messages, email_record::Origin origin);

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::packaged_task<Records()>> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;
};

// Records of one batch, in order, built on the calling thread.
Records build_records(std::vector<std::optional<std::string>>& messages, const email_record::Origin& origin);

}  // namespace quillory::email_fetcher
