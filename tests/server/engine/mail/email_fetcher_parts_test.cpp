// Reading only the parts the records read: the records must be the ones whole messages give.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/mail/email_fetcher.h"
#include "engine/mail/text_parts.h"
#include "engine/mail/tls_stream.h"
#include "mail_peers.h"

namespace quillory {
namespace {

using email_fetcher::FetchResult;
using email_fetcher::Parts;
using testing::DovecotPeer;
using testing::FaultProxy;
using ::testing::IsEmpty;

const std::filesystem::path kFixtures = QUILLORY_SOURCE_DIR "/tests/fixtures/mail";
constexpr int kWholeHistory = 24 * 365 * 20;

std::string attachment(const std::string& type, size_t lines) {
    std::string part = "Content-Type: " + type + "\r\nContent-Disposition: attachment; filename=\"f\"\r\n" +
                       "Content-Transfer-Encoding: base64\r\n\r\n";
    for (size_t i = 0; i < lines; ++i)
        part += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAx\r\n";
    return part;
}

std::string multipart(const std::string& subtype, const std::string& boundary, const std::vector<std::string>& parts,
                      bool closed = true) {
    std::string body = "Content-Type: multipart/" + subtype + "; boundary=\"" + boundary + "\"\r\n\r\n";
    for (const std::string& part : parts) body += "--" + boundary + "\r\n" + part + "\r\n";
    if (closed) body += "--" + boundary + "--\r\n";
    return body;
}

// Shapes of mail the parts are taken from, and shapes that must be read whole.
std::vector<std::pair<std::string, std::string>> shapes() {
    const std::string plain = "Content-Type: text/plain; charset=utf-8\r\n\r\nSee https://jobs.example/plain for more.";
    const std::string html =
        "Content-Type: text/html; charset=iso-8859-1\r\nContent-Transfer-Encoding: "
        "quoted-printable\r\n\r\n<p>Caf=E9 <a href=3D\"https://jobs.example/html?a=3D1&amp;b=3D2\">"
        "job</a></p>";
    const std::string pdf = attachment("application/pdf", 3000);
    const std::string image = attachment("image/png", 500);
    const std::string inner_message =
        "Content-Type: message/rfc822\r\n\r\nFrom: inner@example.com\r\nSubject: "
        "Inner\r\n\r\nForwarded text.";
    return {
        {"alternative_with_attachment", multipart("mixed", "m1", {multipart("alternative", "a1", {plain, html}), pdf})},
        {"nested_related",
         multipart("mixed", "m2",
                   {multipart("alternative", "a2", {plain, multipart("related", "r2", {html, image})}), pdf, image})},
        {"text_attachment", multipart("mixed", "m3",
                                      {html,
                                       "Content-Type: text/plain\r\nContent-Disposition: "
                                       "attachment\r\n\r\nlog line",
                                       pdf})},
        {"attachment_only", multipart("mixed", "m4", {pdf})},
        {"attachment_only_unclosed", multipart("mixed", "m5", {pdf}, false)},
        {"attached_message", multipart("mixed", "m6", {plain, inner_message, pdf})},
        {"two_content_types", multipart("mixed", "m7",
                                        {plain,
                                         "Content-Type: application/pdf\r\nContent-Type: "
                                         "text/plain\r\n\r\nnot what it seems"})},
        {"odd_boundary", multipart("mixed", "=_a b'c:(1)", {html, pdf})},
        {"empty_text_parts",
         multipart("alternative", "m8", {"Content-Type: text/plain\r\n\r\n", "Content-Type: text/html\r\n\r\n", pdf})},
    };
}

std::vector<std::filesystem::path> write_shapes(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    int minute = 0;
    for (const auto& [name, body] : shapes()) {
        auto file = dir / (name + ".eml");
        std::string date =
            "Mon, 14 Dec 2026 13:" + std::string(minute < 10 ? "0" : "") + std::to_string(minute) + ":00 +0000";
        ++minute;
        testing::write_text(file, "From: Shapes <shapes@example.com>\r\nSubject: " + name + "\r\nDate: " + date +
                                      "\r\nMIME-Version: 1.0\r\n" + body);
        files.push_back(file);
    }
    return files;
}

json account(int port) {
    return json{{"label", "Work"},          {"address", "alice"}, {"password", "s3cret"},
                {"imap_host", "localhost"}, {"imap_port", port},  {"folders", {"INBOX"}}};
}

class EmailFetcherPartsTest : public ::testing::Test {
protected:
    void SetUp() override { peer.add_user("alice", "s3cret"); }

    // The records of one fetch and the bytes it read.
    std::pair<FetchResult, uint64_t> fetch(int port, Parts parts) {
        uint64_t before = tls::bytes_received();
        FetchResult result = email_fetcher::fetch_emails(json::array({account(port)}), kWholeHistory, 1000, {},
                                                         email_fetcher::kConnectionTimeout, parts);
        return {std::move(result), tls::bytes_received() - before};
    }

    static void expect_same_records(const FetchResult& text_only, const FetchResult& whole) {
        EXPECT_THAT(text_only.errors, IsEmpty());
        EXPECT_THAT(whole.errors, IsEmpty());
        ASSERT_EQ(text_only.emails.size(), whole.emails.size());
        for (size_t i = 0; i < whole.emails.size(); ++i)
            EXPECT_EQ(text_only.emails[i], whole.emails[i]) << "subject " << whole.emails[i]["subject"];
    }

    testing::TempDir files;
    DovecotPeer peer;
    testing::ScopedEnv ca{"QUILLORY_CA_FILE", peer.ca_file().string()};
};

TEST_F(EmailFetcherPartsTest, TextPartsGiveTheRecordsOfWholeMessagesForEveryFixtureAndShape) {
    std::vector<std::filesystem::path> messages;
    for (const auto& entry : std::filesystem::directory_iterator(kFixtures)) messages.push_back(entry.path());
    std::sort(messages.begin(), messages.end());
    for (const auto& file : write_shapes(files.path())) messages.push_back(file);
    peer.add_messages("alice", "INBOX", messages);
    peer.start();

    auto [whole, whole_bytes] = fetch(peer.port(), Parts::whole);
    auto [text_only, text_bytes] = fetch(peer.port(), Parts::text_only);

    EXPECT_GE(whole.emails.size(), messages.size() - 1);  // one fixture has no header at all
    expect_same_records(text_only, whole);
    // The attachments stayed on the server.
    EXPECT_LT(text_bytes * 2, whole_bytes);
}

struct Refusal {
    const char* name;
    std::vector<std::string> faults;
};

class EmailFetcherPartsRefusedTest : public EmailFetcherPartsTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(EmailFetcherPartsRefusedTest, AServerRefusingPartsGivesTheRecordsOfWholeMessages) {
    peer.add_messages("alice", "INBOX", write_shapes(files.path()));
    peer.start();
    std::vector<std::string> faults = GetParam().faults;
    faults.insert(faults.end(), {"--log", (files / "wire.log").string()});
    FaultProxy proxy(peer, faults);

    auto [whole, whole_bytes] = fetch(peer.port(), Parts::whole);
    auto [text_only, text_bytes] = fetch(proxy.port(), Parts::text_only);

    expect_same_records(text_only, whole);
    EXPECT_THAT(testing::read_text(files / "wire.log"), ::testing::HasSubstr("BODYSTRUCTURE"));
}

INSTANTIATE_TEST_SUITE_P(Faults, EmailFetcherPartsRefusedTest,
                         ::testing::Values(Refusal{"structure", {"--rewrite", "BODYSTRUCTURE", "BODYSTRUCTURE[1]"}},
                                           Refusal{"sections", {"--rewrite", ".MIME]", ".MIMEX]"}},
                                           // An answer the IMAP parser cannot read (BINARY is unknown to it).
                                           Refusal{"unreadable", {"--rewrite", "BODY.PEEK[HEADER]", "BINARY.PEEK[1]"}}),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

imap::BodyPart leaf(const std::string& type, const std::string& subtype) {
    return imap::BodyPart{type, subtype, "", {}};
}

imap::BodyPart mixed(std::vector<imap::BodyPart> parts, const std::string& boundary = "b") {
    return imap::BodyPart{"multipart", "mixed", boundary, std::move(parts)};
}

TEST(TextPartsTest, SectionsAreEveryMimeHeaderAndTheTextLeaves) {
    imap::BodyPart alternative{"multipart", "alternative", "a", {leaf("text", "plain"), leaf("text", "html")}};
    EXPECT_EQ(text_parts::sections_to_fetch(mixed({alternative, leaf("application", "pdf"), leaf("text", "csv")})),
              (std::vector<std::string>{"1.MIME", "1.1.MIME", "1.1", "1.2.MIME", "1.2", "2.MIME", "3.MIME"}));
    // Read whole: one part, an attached message, a multipart without its boundary.
    EXPECT_EQ(text_parts::sections_to_fetch(leaf("text", "plain")), std::nullopt);
    EXPECT_EQ(text_parts::sections_to_fetch(mixed({leaf("text", "plain"), leaf("message", "rfc822")})), std::nullopt);
    EXPECT_EQ(text_parts::sections_to_fetch(mixed({leaf("text", "plain")}, "")), std::nullopt);
}

TEST(TextPartsTest, ReassemblesOnlyWhatTheHeadersConfirm) {
    imap::MessageOutline outline{"Subject: s\r\nContent-Type: multipart/mixed;\r\n boundary=\"b\"\r\n\r\n",
                                 mixed({leaf("text", "plain"), leaf("application", "pdf")})};
    std::map<std::string, std::string> sections{{"1.MIME", "Content-Type: text/plain\r\n\r\n"},
                                                {"1", "hello"},
                                                {"2.MIME", "Content-Type: application/pdf\r\n\r\n"}};
    EXPECT_EQ(text_parts::reassemble(outline, sections),
              outline.header +
                  "--b\r\nContent-Type: text/plain\r\n\r\nhello\r\n--b\r\nContent-Type: "
                  "application/pdf\r\n\r\n\r\n--b--\r\n");

    auto without = [&](const std::string& name) {
        auto copy = sections;
        copy.erase(name);
        return copy;
    };
    EXPECT_EQ(text_parts::reassemble(outline, without("1")), std::nullopt);
    EXPECT_EQ(text_parts::reassemble(outline, without("2.MIME")), std::nullopt);
    auto doubled = sections;
    doubled["2.MIME"] = "Content-Type: application/pdf\r\nContent-type: text/plain\r\n\r\n";
    EXPECT_EQ(text_parts::reassemble(outline, doubled), std::nullopt);
    auto other_boundary = outline;
    other_boundary.header = "Content-Type: multipart/mixed; boundary=c\r\n\r\n";
    EXPECT_EQ(text_parts::reassemble(other_boundary, sections), std::nullopt);
}

TEST(TextPartsTest, ContentTypeAgreement) {
    imap::BodyPart multipart = mixed({}, "x y");
    EXPECT_TRUE(text_parts::content_type_agrees("Content-Type: Multipart/Mixed; charset=a; BOUNDARY=\"x y\"\r\n\r\n",
                                                multipart));
    EXPECT_FALSE(text_parts::content_type_agrees("Content-Type: multipart/mixed; boundary=x\r\n\r\n", multipart));
    EXPECT_FALSE(text_parts::content_type_agrees("Content-Type: multipart/mixed; boundary*=x\r\n\r\n", multipart));
    EXPECT_FALSE(text_parts::content_type_agrees("Subject: no type\r\n\r\n", leaf("application", "pdf")));
    EXPECT_TRUE(
        text_parts::content_type_agrees("content-type:application/PDF;name=a\r\n\r\n", leaf("application", "pdf")));
}

}  // namespace
}  // namespace quillory
