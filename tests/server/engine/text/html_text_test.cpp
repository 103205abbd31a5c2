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
    EXPECT_EQ(html_text::decode_entities("a&amp;b &lt;x&gt; &nbsp;&quot;&#39; <tag> &unknown;"),
              "a&b <x> \u00a0\"' <tag> &unknown;");
    EXPECT_EQ(html_text::decode_entities("no references"), "no references");
}

TEST(HtmlTextTest, ReplacesTagsWithBlanks) {
    EXPECT_EQ(html_text::replace_tags("<p>a</p><br/>b < c"), " a  b < c");
}

TEST(HtmlTextTest, AnchorsInDocumentOrder) {
    EXPECT_THAT(html_text::anchor_hrefs("<a href='1'>x</a><div><a HREF=\"2&amp;3\">y</a></div><a>none</a>"),
                ::testing::ElementsAre("1", "2&3"));
}

TEST(HtmlTextTest, DeepNestingDoesNotExhaustTheStack) {
    std::string html;
    for (int i = 0; i < 20000; ++i) html += "<span>";
    html += "deep";
    EXPECT_EQ(html_text::extract_text(html), "deep");
}

TEST(HtmlTextTest, NestingDepthCountsWhatAParserWouldNest) {
    auto repeat = [](const std::string& piece, int times) {
        std::string out;
        for (int i = 0; i < times; ++i) out += piece;
        return out;
    };
    const std::pair<std::string, size_t> cases[] = {
        {"", 0},
        {"plain text < 3 and a<b", 0},
        {"<div><p>a<p>b<ul><li>c<li>d</ul></div>", 2},
        {repeat("<div></div>", 50), 1},
        {repeat("<br><img src=x><hr><input><meta>", 50), 0},
        {repeat("<b>", 40), 40},
        {repeat("<div/>", 40), 40},                              // "/>" opens an ordinary element all the same
        {"<svg>" + repeat("<path d='M0'/>", 40) + "</svg>", 1},  // but really closes one inside svg
        {repeat("<div></span>", 40), 40},                        // an end tag of another name closes nothing
        {repeat("<b><i id=x></b>x", 40), 41},                    // formatting closed out of order is reopened later
        {repeat("<i></b>", 40), 40},
        {"<div><span>x</div><div><span>y</div>", 2},  // an end tag closes what it encloses
        {"<script>" + repeat("<div>", 40) + "</script><style>" + repeat("<b>", 40) + "</STYLE>", 1},
        {"<!-- " + repeat("<div>", 40) + " -->", 0},
        {repeat("<table><td>", 40), 40},
    };
    for (const auto& [html, depth] : cases) EXPECT_EQ(html_text::nesting_depth(html, 1000), depth) << html;
    EXPECT_EQ(html_text::nesting_depth(repeat("<b>", 100000), 300), 300u) << "counting stops at the limit";
}

// Pages like these once took seconds and gigabytes to parse; now they are refused before parsing.
TEST(HtmlTextTest, PathologicallyNestedPagesAreRefusedAndOrdinaryOnesAreNot) {
    for (size_t kilobytes : {30, 60, 180}) {
        std::string page = "<html><body><p>" + std::string(400, 'x') + "</p>";
        while (page.size() < kilobytes * 1024) page += "<b>";
        EXPECT_EQ(html_text::extract_text_bounded(page), std::nullopt) << kilobytes << " KB";
    }
    std::string nested_within_bounds = "<html><body>";
    for (size_t i = 0; i < html_text::kMaxNesting - 2; ++i) nested_within_bounds += "<div>";
    EXPECT_EQ(html_text::extract_text_bounded(nested_within_bounds + "deep"), "deep");
    // Within the depth but wide: every element's scope checks walk a hundred open elements.
    std::string deep_and_wide = "<html><body>";
    for (int i = 0; i < 100; ++i) deep_and_wide += "<div>";
    for (int i = 0; i < 30000; ++i) deep_and_wide += "<span>x</span>";
    EXPECT_EQ(html_text::extract_text_bounded(deep_and_wide), std::nullopt);
    EXPECT_GT(html_text::nesting_of(deep_and_wide, 1000, SIZE_MAX).work, html_text::kMaxParseWork);

    std::string large = "<html><body><main><p>Role</p>";
    while (large.size() < html_text::kMaxParsedBytes + 4096) large += "<p>We build reliable desktop software.</p>\n";
    large += "<p>TAIL</p>";
    auto text = html_text::extract_text_bounded(large);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->rfind("Role", 0), 0u);
    EXPECT_EQ(text->find("TAIL"), std::string::npos) << "only the first bytes are parsed";
}

}  // namespace
}  // namespace quillory
