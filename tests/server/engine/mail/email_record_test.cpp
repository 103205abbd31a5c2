/*
 * Checks how the raw bytes of one message become a JSON record, with no server involved. Input
 * comes from fixture files or from messages put together in the test, and goes through
 * email_record::build together with a label, an address and a folder. Damaged mail is expected to
 * give a usable record with replacement characters, placeholder values or raw text; a message
 * without headers is refused with an exception. The fetcher tests rely on the same function for
 * their expected values.
 */
#include "engine/mail/email_record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/base/digest.h"
#include "test_support.h"

namespace quillory {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::filesystem::path kFixtures = QUILLORY_SOURCE_DIR "/tests/fixtures/mail";

json build_fixture(const std::string& name) {
    return email_record::build(testing::read_text(kFixtures / name), {"Work", "me@example.com", "Jobs"});
}

TEST(EmailRecordTest, RecordHasTheKeysInOrderAndTheUidOfSenderSubjectDate) {
    json record = build_fixture("plain.eml");
    std::vector<std::string> keys;
    // Walks the record in its stored order. The expected list starts with uid and not with
    // account, so a JSON type that sorts its keys would fail here.
    for (auto& [key, value] : record.items()) keys.push_back(key);
    EXPECT_THAT(keys, ElementsAre("uid", "account", "address", "folder", "sender", "subject", "date", "body",
                                  "body_html", "links"));
    std::string sender = "Jane Recruiter <jane@acme.example>";
    std::string subject = "Interview for Senior Engineer";
    std::string date = "Mon, 14 Dec 2026 09:30:00 +0000";
    // The uid is the first 32 of the 64 hex digits of the hash. Account and folder do not go into
    // it, which is what lets the fetcher recognise one message found in two folders.
    EXPECT_EQ(record["uid"], digest::sha256_hex(sender + "|" + subject + "|" + date).substr(0, 32));
    EXPECT_EQ(record["account"], "Work");
    EXPECT_EQ(record["address"], "me@example.com");
    EXPECT_EQ(record["folder"], "Jobs");
    EXPECT_EQ(record["sender"], sender);
    EXPECT_EQ(record["subject"], subject);
    EXPECT_EQ(record["date"], date);
    // A message without markup has an empty string here, not null and not a missing key. The link
    // below must therefore come from the plain text.
    EXPECT_EQ(record["body_html"], "");
    EXPECT_THAT(record["links"], ElementsAre("https://jobs.acme.example/posting/42"));
}

struct FixtureCase {
    // Also gives the test its name, so the part before the first dot must be unique and hold
    // nothing but letters, digits and underscores.
    const char* file;
    std::string sender;
    std::string subject;
    std::string body;
};

class EmailRecordFixtureTest : public ::testing::TestWithParam<FixtureCase> {};

// Compares whole strings, so line ends and trailing text in the expected body matter as well.
TEST_P(EmailRecordFixtureTest, DecodesHeadersAndBody) {
    json record = build_fixture(GetParam().file);
    EXPECT_EQ(record["sender"], GetParam().sender);
    EXPECT_EQ(record["subject"], GetParam().subject);
    EXPECT_EQ(record["body"], GetParam().body);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, EmailRecordFixtureTest,
    ::testing::Values(
        FixtureCase{"encoded_words.eml", "J\u00f6rg Gr\u00fcn <jorg@example.de>", "Caf\u00e9 meeting \u2713",
                    "Body.\n"},
        FixtureCase{"unknown_charset.eml", "Ren\u00e9 <rene@example.fr>", "Salut", "Bonjour, caf\u00e9.\n"},
        FixtureCase{"latin1_body.eml", "sender@example.com", "Latin-1 body",
                    "Cr\u00e8me br\u00fbl\u00e9e at the caf\u00e9.\n"},
        FixtureCase{"raw_8bit_header.eml", "M\u00fcller <mueller@example.de>", "Gr\u00fc\ufffde \ufffd aus Berlin",
                    "Hallo.\n"},
        FixtureCase{"empty_from.eml", "(unknown sender)", "(no subject)", "Nothing to see.\n"},
        FixtureCase{"bad_base64.eml", "b64@example.com", "Bad base64", "Hello world"},
        FixtureCase{"truncated_multipart.eml", "cut@example.com", "Truncated", "The first part survives."},
        FixtureCase{"multipart_attachment.eml", "Hiring Team <team@corp.example>", "Next steps",
                    "Please book a slot: https://corp.example/book \u2014 thanks."},
        // Multiparts whose parts cannot be found read as the body's own text, as mail readers show them.
        FixtureCase{"multipart_no_boundary.eml", "recruiter@agency.example", "No boundary",
                    "Hello, this is the text of the message.\nSecond line.\n"},
        FixtureCase{"multipart_wrong_boundary.eml", "recruiter@agency.example", "Wrong boundary",
                    "--ABC\nContent-Type: text/plain\n\nAn interview on Friday?\n--ABC--\n"},
        FixtureCase{"multipart_headers_run_in.eml", "recruiter@agency.example", "Run-in headers",
                    "--B\nContent-Type: text/plain; charset=utf-8\nThe text follows the headers with no blank line.\n"
                    "More text.\n--B--\n"},
        FixtureCase{"bounce_cut_content_type.eml", "MAILER-DAEMON@mx.example", "Undelivered Mail Returned to Sender",
                    "--=_bounce\nContent-Type: text/plain\n\nThis is the mail system. Your message could not be "
                    "delivered.\n--=_bounce--\n"},
        // A well-formed multipart without text keeps its empty body: no attachment bytes for the model.
        FixtureCase{"attachment_only.eml", "hr@corp.example", "Attachment only", ""}),
    [](const ::testing::TestParamInfo<FixtureCase>& info) {
        // GoogleTest accepts no dot in a parameter name, so "latin1_body.eml" becomes
        // "latin1_body".
        std::string name = info.param.file;
        return name.substr(0, name.find('.'));
    });

TEST(EmailRecordTest, HtmlOnlyMessageGivesTextBodyMarkupAndAnchors) {
    json record = build_fixture("html_only.eml");
    // Each tag turns into one blank and blanks are not merged: the three opening tags checked in
    // the next line give the three blanks before "New jobs:".
    EXPECT_EQ(record["body"], "   New jobs:  Engineer \n Analyst    \n");
    // rfind with position 0 can match just at the start, which makes this a test for the prefix.
    EXPECT_EQ(record["body_html"].get<std::string>().rfind("<html><body><p>New jobs:</p>", 0), 0u);
    EXPECT_THAT(record["links"],
                ElementsAre("https://board.example/job?id=1&src=mail", "https://board.example/job?id=2"));
}

TEST(EmailRecordTest, MultipartKeepsHtmlAndDropsJunkLinks) {
    json record = build_fixture("multipart_attachment.eml");
    EXPECT_EQ(record["body_html"].get<std::string>().rfind("<p>Please <a href=\"https://corp.example/book\">", 0), 0u);
    // The address stands in both the text part and the markup of this message, yet it is listed
    // once.
    EXPECT_THAT(record["links"], ElementsAre("https://corp.example/book"));
}

// Missing fields get defaults, but input with no headers at all throws, so a caller has to be
// ready for an exception from build.
TEST(EmailRecordTest, MessageWithoutHeadersIsRefused) {
    EXPECT_THROW(build_fixture("no_headers.eml"), std::exception);
}

TEST(EmailRecordTest, EnormousBodiesAreCut) {
    std::string text(3'000'000, 'a');
    std::string html = "<p>" + std::string(3'000'000, 'b') + "</p>";
    std::string raw =
        "From: big@example.com\r\nSubject: Big\r\nDate: Mon, 14 Dec 2026 09:30:00 +0000\r\n"
        "Content-Type: multipart/alternative; boundary=\"x\"\r\n\r\n--x\r\nContent-Type: text/plain\r\n\r\n" +
        text + "\r\n--x\r\nContent-Type: text/html\r\n\r\n" + html + "\r\n--x--\r\n";
    // The context is left empty, since this test looks at sizes alone. Text and markup have limits
    // of their own: 3,000,000 letters shrink to 10,000, and the markup to 150,000 bytes.
    json record = email_record::build(raw, {});
    EXPECT_EQ(record["body"].get<std::string>(), std::string(10000, 'a'));
    EXPECT_EQ(record["body_html"].get<std::string>().size(), 150000u);
}

TEST(EmailRecordTest, SinglePartOfAnotherTypeReadsItsPayload) {
    // The type is not text, but as the message's single part it is decoded and used as the body.
    // In a multipart the same type is an attachment and stays out, as the attachment_only fixture
    // shows.
    std::string raw =
        "From: a@example.com\r\nSubject: s\r\nContent-Type: application/octet-stream\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\naGVsbG8gd29ybGQ=\r\n";
    json record = email_record::build(raw, {});
    EXPECT_EQ(record["body"], "hello world");
    // A missing date stays empty; unlike sender and subject it gets no placeholder.
    EXPECT_EQ(record["date"], "");
    EXPECT_THAT(record["links"], IsEmpty());
}

TEST(EmailRecordTest, MultipartWithoutPlainTextFallsBackToTheFirstHtmlPart) {
    // The plain part exists but is empty, so it does not count as text. Of the two HTML parts the
    // first wins and the second is ignored. The byte \xe9 is the Latin-1 é, which must be
    // converted by the charset of its own part.
    std::string raw =
        "From: a@example.com\r\nSubject: s\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\n\r\n--b\r\nContent-Type: text/html; charset=iso-8859-1\r\n\r\n"
        "<b>Caf\xe9</b>\r\n--b\r\nContent-Type: text/html\r\n\r\n<i>second</i>\r\n--b--\r\n";
    json record = email_record::build(raw, {});
    // The blanks at both ends stand for the two tags of the markup.
    EXPECT_EQ(record["body"], " Caf\u00e9 ");
    EXPECT_EQ(record["body_html"], "<b>Caf\u00e9</b>");
}

}  // namespace
}  // namespace quillory
