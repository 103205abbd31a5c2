// The anchor scan against the parser it stands in for: building a document of the anchors' start
// tags and reading the href of each "a" element. Both must give the same values in the same order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gumbo.h>

#include <cctype>
#include <filesystem>
#include <random>

#include "engine/text/html_text.h"
#include "test_support.h"

namespace quillory {
namespace {

using namespace std::string_literals;

const std::filesystem::path kSource = QUILLORY_SOURCE_DIR;

std::vector<std::string> parsed_anchor_hrefs(std::string_view html) {
    std::string tags;
    for (size_t i = html.find('<'); i != std::string_view::npos && i + 2 < html.size(); i = html.find('<', i + 1)) {
        if ((html[i + 1] != 'a' && html[i + 1] != 'A') || !std::isspace(static_cast<unsigned char>(html[i + 2])))
            continue;
        size_t end = html.find('>', i);
        if (end == std::string_view::npos) end = html.size() - 1;
        tags.append(html.substr(i, end - i + 1));
        tags += "</a>";
        i = end;
    }
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, tags.data(), tags.size());
    std::vector<std::string> hrefs;
    std::vector<const GumboNode*> stack{output->root};
    while (!stack.empty()) {
        const GumboNode* node = stack.back();
        stack.pop_back();
        if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_DOCUMENT) continue;
        if (node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == GUMBO_TAG_A)
            if (const GumboAttribute* href = gumbo_get_attribute(&node->v.element.attributes, "href"))
                hrefs.emplace_back(href->value);
        const GumboVector& children =
            node->type == GUMBO_NODE_ELEMENT ? node->v.element.children : node->v.document.children;
        for (unsigned i = children.length; i-- > 0;) stack.push_back(static_cast<const GumboNode*>(children.data[i]));
    }
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return hrefs;
}

void expect_same_as_parser(const std::string& html, const std::string& label) {
    EXPECT_EQ(html_text::anchor_hrefs(html), parsed_anchor_hrefs(html))
        << label << ": " << ::testing::PrintToString(html);
}

struct ScanCase {
    const char* name;
    std::string html;
    std::vector<std::string> hrefs;
};

class AnchorScanTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(AnchorScanTest, ReadsHrefsAsAParserDoes) {
    EXPECT_EQ(html_text::anchor_hrefs(GetParam().html), GetParam().hrefs);
    expect_same_as_parser(GetParam().html, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AnchorScanTest,
    ::testing::Values(
        ScanCase{"quotes", "<a href=\"1\">x</a><a href='2'><A HREF=3>", {"1", "2", "3"}},
        ScanCase{"first_duplicate_wins", "<a href=1 HREF=2 href=3>", {"1"}},
        ScanCase{"attribute_references", "<a href='?a=1&amp;b=2&copy=3&copy;&#x41;&#66'>", {"?a=1&b=2&copy=3\u00a9AB"}},
        ScanCase{"quote_runs_over_tags", "<a title=\"x><a href=\"https://in.example/\"><a href=2>", {"2"}},
        ScanCase{"cut_off_tag_is_dropped", "<a href=1><a href=\"2", {"1"}},
        ScanCase{"unclosed_unquoted_takes_the_end_tag", "<a href=https://x.example/y", {"https://x.example/y</a"}},
        ScanCase{"vertical_tab_is_not_a_blank", "<a\vhref=1><a\fhref=2>", {"2"}},
        ScanCase{"valueless_and_odd_names", "<a href><a =x href=\"y\"><a \"href=z>", {"", "y"}},
        ScanCase{"self_closing_and_junk_after_quote", "<a/href=1><a href=\"2\"x=3/><a href=\"4\"/ href=5>", {"2", "4"}},
        // A parser drops a NUL where an attribute name would start, and rewrites control characters.
        ScanCase{"nul_before_a_name", "<a \0href=1><a x=\"2\"\0href=3>"s, {"1", "3"}},
        ScanCase{"control_characters", "<a href='x\vy\x01z\x7f'><a \vhref=2>", {"x\ufffdy\ufffdz\ufffd"}},
        ScanCase{"cr_nul_and_bad_utf8",
                 "<a href='a\r\nb\rc'><a href=\"d\0e\"><a href=\"\xff\xc3\"><a href=\"caf\xc3\xa9\">"s,
                 {"a\nb\nc", "d\ufffde", "\ufffd\ufffd", "caf\u00e9"}}),
    [](const ::testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.name); });

TEST(AnchorScanTest, SameAsTheParserOnTheFixturesAndFuzzSeeds) {
    size_t files = 0;
    for (const char* folder : {"tests/fixtures/mail", "tests/fuzz/corpus/links", "tests/fuzz/corpus/email_record"}) {
        for (const auto& entry : std::filesystem::directory_iterator(kSource / folder)) {
            expect_same_as_parser(testing::read_text(entry.path()), entry.path().string());
            ++files;
        }
    }
    EXPECT_GT(files, 20u);
}

// Tag soup from the pieces the tokenizer treats specially, so that quotes, references, odd bytes
// and cut-off tags meet in every order.
TEST(AnchorScanTest, SameAsTheParserOnGeneratedTagSoup) {
    const std::vector<std::string> pieces = {"<a ",
                                             "<A\t",
                                             "<a\n",
                                             "<a\v",
                                             "<a/",
                                             "<b ",
                                             "</a>",
                                             ">",
                                             "/",
                                             "=",
                                             "\"",
                                             "'",
                                             " ",
                                             "\r",
                                             "\r\n",
                                             "\f",
                                             "href",
                                             "HREF",
                                             "hre",
                                             "f",
                                             "title",
                                             "x",
                                             "https://j.example/",
                                             "?q=1",
                                             "&amp;",
                                             "&amp",
                                             "&copy=",
                                             "&copy",
                                             "&#x41",
                                             "&#65;",
                                             "&#",
                                             "&",
                                             "&lt",
                                             "&notin;",
                                             "&notit;",
                                             std::string(1, '\0'),
                                             "\xc3\xa9",
                                             "\xc3",
                                             "\xff",
                                             "\xed\xa0\x80",
                                             "\x01",
                                             "<!--",
                                             "`",
                                             "<"};
    std::mt19937 random(20261216);
    for (int round = 0; round < 20000; ++round) {
        std::string html;
        size_t count = 1 + random() % 24;
        for (size_t i = 0; i < count; ++i) html += pieces[random() % pieces.size()];
        expect_same_as_parser(html, "round " + std::to_string(round));
        if (::testing::Test::HasFailure()) break;
    }
}

}  // namespace
}  // namespace quillory
