/*
 * Checks how HTML is turned into plain text and how its links are read. A table covers
 * extract_text, and single tests cover the entity, tag and anchor helpers. The last two tests put
 * extract_text under load, with very deep nesting and with a page longer than the parse limit.
 */
#include "engine/text/html_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillory {
namespace {

struct Case {
    const char* name;
    std::string html;
    std::string text;
};

class ExtractTextTest : public ::testing::TestWithParam<Case> {};

TEST_P(ExtractTextTest, Extracts) {
    EXPECT_EQ(html_text::extract_text(GetParam().html), GetParam().text);
}

// A tag between two words must leave a blank, or the first case would give "SeniorEngineer". Runs
// of blanks shrink to one, while line breaks shrink to two at most: five become two, and two stay
// two.
INSTANTIATE_TEST_SUITE_P(
    Table, ExtractTextTest,
    ::testing::Values(
        Case{"tags_become_blanks", "<p>Senior<b>Engineer</b></p>", "Senior Engineer"},
        Case{
            "dropped_elements",
            "<html><head><style>p{}</style><script>var x = '<p>';</script></head><body><nav>Menu</nav>"
            "<header>Top</header><p>Role</p><aside>Ad</aside><noscript>JS</noscript><footer>(c)</footer></body></html>",
            "Role"},
        Case{"upper_case_and_multiline", "<SCRIPT type=x>\nline1\nline2\n</SCRIPT><P>Kept</P>", "Kept"},
        Case{"entities", "<p>Caf&eacute; &amp; Bar &lt;3 &#8212; &#x2713;</p>", "Caf\u00e9 & Bar <3 \u2014 \u2713"},
        Case{"blanks_and_tabs", "<p>a \t\t  b</p>", "a b"},
        Case{"line_breaks", "<pre>a\n\n\n\n\nb\n\nc</pre>", "a\n\nb\n\nc"}, Case{"empty", "", ""},
        Case{"not_html_at_all", "just text", "just text"}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(HtmlTextTest, DecodesEntitiesInText) {
    // A no-break space stays U+00A0 and isn't turned into a plain blank; tags and unknown
    // references pass through as they stand.
    EXPECT_EQ(html_text::decode_entities("a&amp;b &lt;x&gt; &nbsp;&quot;&#39; <tag> &unknown;"),
              "a&b <x> \u00a0\"' <tag> &unknown;");
    EXPECT_EQ(html_text::decode_entities("no references"), "no references");
}

TEST(HtmlTextTest, ReplacesTagsWithBlanks) {
    // One blank for each tag and no merging, so "</p><br/>" gives two. The "<" before a blank
    // opens no tag and is kept.
    EXPECT_EQ(html_text::replace_tags("<p>a</p><br/>b < c"), " a  b < c");
}

TEST(HtmlTextTest, AnchorsInDocumentOrder) {
    EXPECT_THAT(html_text::anchor_hrefs("<a href='1'>x</a><div><a HREF=\"2&amp;3\">y</a></div><a>none</a>"),
                ::testing::ElementsAre("1", "2&3"));
}

TEST(HtmlTextTest, DeepNestingDoesNotExhaustTheStack) {
    std::string html;
    // None of the spans is closed, so the text sits 20000 levels down, where a walk that recursed
    // once per level could run out of stack.
    for (int i = 0; i < 20000; ++i) html += "<span>";
    html += "deep";
    EXPECT_EQ(html_text::extract_text(html), "deep");
}

TEST(HtmlTextTest, OnlyThePagesFirstBytesAreParsed) {
    std::string large = "<html><body><main><p>Role</p>";
    while (large.size() < html_text::kMaxParsedBytes + 4096) large += "<p>We build reliable desktop software.</p>\n";
    // The loop has already passed the limit by at least 4096 bytes, so this paragraph lies wholly
    // beyond what is parsed.
    large += "<p>TAIL</p>";
    auto text = html_text::extract_text(large);
    // rfind from position 0 can match only at the start, so this asks whether the text begins with
    // "Role".
    EXPECT_EQ(text.rfind("Role", 0), 0u);
    EXPECT_EQ(text.find("TAIL"), std::string::npos);
}

}  // namespace
}  // namespace quillory
