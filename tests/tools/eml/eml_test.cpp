/*
 * Runs the built tool on fixture messages and checks that each file yields one JSON line equal to
 * what email_record::build returns for the same text and account details, and that bad input fails
 * the run.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "engine/mail/email_record.h"
#include "mail_peers.h"

namespace quillory {
namespace {

const std::filesystem::path kFixtures = QUILLORY_SOURCE_DIR "/tests/fixtures/mail";

// Each line must be a complete JSON value: json::parse throws on a stray log line or a record
// split over lines, which fails the test.
std::vector<json> lines_of(const std::string& output) {
    std::vector<json> records;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) records.push_back(json::parse(line));
    return records;
}

// The names are not in alphabetical order, so sorted output would fail here.
TEST(EmlToolTest, PrintsOneRecordPerFileInArgumentOrder) {
    std::vector<std::string> names = {"multipart_attachment.eml", "plain.eml", "encoded_words.eml"};
    std::vector<std::string> argv = {QUILLORY_EML_BINARY, "--account", "Work",         "--address",
                                     "me@example.com",    "--folder",  "Sent Messages"};
    for (const auto& name : names) argv.push_back(kFixtures / name);

    std::vector<json> records = lines_of(testing::run_program(argv));

    // Stops on a count mismatch, because the loop indexes records by position in names.
    ASSERT_EQ(records.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(records[i], email_record::build(testing::read_text(kFixtures / names[i]),
                                                  {"Work", "me@example.com", "Sent Messages"}));
}

TEST(EmlToolTest, UnreadableMessagesFailTheRun) {
    EXPECT_THROW(testing::run_program({QUILLORY_EML_BINARY, kFixtures / "no_headers.eml"}), std::runtime_error);
    EXPECT_THROW(testing::run_program({QUILLORY_EML_BINARY, kFixtures / "does-not-exist.eml"}), std::runtime_error);
    // With no file at all the run must fail too, not succeed with empty output.
    EXPECT_THROW(testing::run_program({QUILLORY_EML_BINARY}), std::runtime_error);
}

}  // namespace
}  // namespace quillory
