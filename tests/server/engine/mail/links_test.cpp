/*
 * Checks which links are kept from a mail's HTML and plain text. A table pins the junk rule for
 * single addresses; the other tests run the whole extraction and pin its order, clean-up,
 * duplicate removal and upper limit.
 */
#include "engine/mail/links.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillory {
namespace {

using ::testing::ElementsAre;

struct JunkCase {
    const char* url;
    bool junk;
};

class LinkJunkTest : public ::testing::TestWithParam<JunkCase> {};

TEST_P(LinkJunkTest, Classifies) {
    EXPECT_EQ(links::is_junk(GetParam().url), GetParam().junk) << GetParam().url;
}

// A file extension counts in either case and before a query, but only at the end of the path:
// file.png/view and a bare /png are kept. In the last row the hyphen splits the token into runs of
// 28 and 16 characters, both short of 40.
INSTANTIATE_TEST_SUITE_P(
    Table, LinkJunkTest,
    ::testing::Values(JunkCase{"https://x.example/logo.png", true}, JunkCase{"https://x.example/logo.PNG", true},
                      JunkCase{"https://x.example/logo.png?size=2", true},
                      JunkCase{"https://x.example/font.woff2", true}, JunkCase{"https://x.example/a.css", true},
                      JunkCase{"https://x.example/photo.jpeg", true}, JunkCase{"https://x.example/i.tiff", true},
                      JunkCase{"https://x.example/job/42", false}, JunkCase{"https://x.example/png", false},
                      JunkCase{"https://x.example/page.html", false},
                      JunkCase{"https://x.example/file.png/view", false},
                      // Encoded tracking tokens: "/" and 40 or more token characters, at most two "=".
                      JunkCase{"https://t.example/t-k/QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZn", true},
                      JunkCase{"https://t.example/t-k/QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZn==", true},
                      JunkCase{"https://t.example/t-k/QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZn===", false},
                      JunkCase{"https://t.example/t-k/QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmN", false},  // 39
                      JunkCase{"https://t.example/t-k/QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNk", true},  // 40
                      JunkCase{"https://t.example/t-k/QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZn?x=1", true},
                      JunkCase{"https://t.example/t-k/QUJDREVGR0hJSktMTU5PUFFSU1RV-VldYWVphYmNkZWZn", false}));

TEST(LinksTest, AnchorsComeFirstThenPlainTextWithoutDuplicates) {
    std::string html = R"(<p><a href="https://b.example/two">2</a><A HREF='https://a.example/one?x=1&amp;y=2'>1</A>
        <a href=https://c.example/three>3</a><a href="mailto:x@example.com">m</a><a href="/relative">r</a>
        <a href="HTTPS://D.example/upper">u</a></p>)";
    // Two of these three addresses repeat anchors, and they match only once the comma and the full
    // stop behind them are cut off and &amp; in the HTML is decoded.
    std::string text = "See https://a.example/one?x=1&y=2, or (https://e.example/five). Also https://b.example/two.";
    EXPECT_THAT(links::extract_links(html, text),
                ElementsAre("https://b.example/two", "https://a.example/one?x=1&y=2", "https://c.example/three",
                            "HTTPS://D.example/upper", "https://e.example/five"));
}

TEST(LinksTest, CleansAndDropsJunk) {
    // All three characters after job/7 are stripped, not just the last, and a double quote ends an
    // address.
    std::string text =
        "Logo https://x.example/logo.png?size=2 job: https://x.example/job/7.;) end \"https://q.example/q\"";
    EXPECT_THAT(links::extract_links("", text), ElementsAre("https://x.example/job/7", "https://q.example/q"));
}

TEST(LinksTest, KeepsThirtyOfThousands) {
    std::string html;
    for (int i = 0; i < 5000; ++i) html += "<a href=\"https://x.example/job/" + std::to_string(i) + "\">j</a>";
    auto found = links::extract_links(html, "");
    // The limit keeps the first links found, so the thirty kept run from job/0 to job/29.
    ASSERT_EQ(found.size(), links::kMaxLinks);
    EXPECT_EQ(found.front(), "https://x.example/job/0");
    EXPECT_EQ(found.back(), "https://x.example/job/29");
}

}  // namespace
}  // namespace quillory
