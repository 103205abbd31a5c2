#include "engine/mail/record_worker.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace quillory;
using namespace std::chrono_literals;

namespace {

std::optional<std::string> message(const std::string& subject) {
    return "From: Recruiter <r@corp.example>\r\nSubject: " + subject +
           "\r\nDate: Mon, 1 Jan 2024 09:00:00 +0000\r\n\r\n" + std::string(2000, 'x') + "\r\n";
}

}  // namespace

// Memory stays bounded however fast the messages arrive: once the worker holds its bound, handing
// over more waits until what it holds is parsed. A bound of one byte makes every hand-over after
// the first wait for the one before, whatever the timing of the two threads.
TEST(RecordWorker, HandingOverWaitsWhileTheWorkerHoldsItsBound) {
    email_fetcher::RecordWorker worker(1);
    email_record::Origin origin{"Work", "me@corp.example", "INBOX"};
    std::vector<std::future<email_fetcher::Records>> results;
    for (int i = 0; i < 5; ++i) {
        results.push_back(worker.build({message("s" + std::to_string(i)), std::nullopt}, origin));
        for (size_t earlier = 0; earlier + 1 < results.size(); ++earlier)
            EXPECT_EQ(results[earlier].wait_for(0s), std::future_status::ready) << "job " << earlier << " at " << i;
    }
    for (int i = 0; i < 5; ++i) {
        email_fetcher::Records records = results[static_cast<size_t>(i)].get();
        ASSERT_EQ(records.size(), 2u);
        ASSERT_TRUE(records[0].has_value());
        EXPECT_EQ((*records[0])["subject"], "s" + std::to_string(i));
        EXPECT_FALSE(records[1].has_value()) << "an absent message gives no record";
    }
}

// One job larger than the bound still runs: waiting for room that can never come would stop the
// fetch for good.
TEST(RecordWorker, AJobLargerThanTheBoundStillRuns) {
    email_fetcher::RecordWorker worker(10);
    email_record::Origin origin{"Work", "me@corp.example", "INBOX"};
    std::future<email_fetcher::Records> result = worker.build({message("big")}, origin);
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ((*result.get()[0])["subject"], "big");
}
