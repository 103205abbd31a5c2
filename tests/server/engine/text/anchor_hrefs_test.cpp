// The anchor scan against the parser it stands in for: the parser reads the whole text and builds its
// tree, and each "a" element made from a start tag of the text gives its href. Both must give the same
// values in the order the tags stand in the text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gumbo.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "engine/text/html_text.h"
#include "test_support.h"

namespace quillory {
namespace {

using namespace std::string_literals;

const std::filesystem::path kSource = QUILLORY_SOURCE_DIR;

const GumboVector* children_of(const GumboNode* node) {
    if (node->type == GUMBO_NODE_DOCUMENT) return &node->v.document.children;
    if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) return &node->v.element.children;
    return nullptr;
}

// The tree builder moves elements (out of tables) and clones them (formatting elements reopened), so
// the anchors are put back in the order of their tags and the clones, which no tag of the text made,
// are left out.
std::vector<std::string> parsed_anchor_hrefs(std::string_view html) {
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
    std::vector<std::pair<unsigned, std::string>> anchors;
    std::vector<const GumboNode*> stack{output->root};
    while (!stack.empty()) {
        const GumboNode* node = stack.back();
        stack.pop_back();
        if (node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == GUMBO_TAG_A &&
            !(node->parse_flags & GUMBO_INSERTION_BY_PARSER))
            if (const GumboAttribute* href = gumbo_get_attribute(&node->v.element.attributes, "href"))
                anchors.emplace_back(node->v.element.start_pos.offset, href->value);
        if (const GumboVector* children = children_of(node))
            for (unsigned i = 0; i < children->length; ++i)
                stack.push_back(static_cast<const GumboNode*>(children->data[i]));
    }
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    std::stable_sort(anchors.begin(), anchors.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> hrefs;
    for (auto& anchor : anchors) hrefs.push_back(std::move(anchor.second));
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

void PrintTo(const ScanCase& scan, std::ostream* out) {
    *out << scan.name;
}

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
        ScanCase{"greater_than_inside_quotes", "<a href=\"x>y\"><a href='p>q'>", {"x>y", "p>q"}},
        ScanCase{"cut_off_tag_is_dropped", "<a href=1><a href=\"2", {"1"}},
        ScanCase{"cut_off_unquoted_value_is_dropped", "<a href=1><a href=https://x.example/y", {"1"}},
        ScanCase{"vertical_tab_is_not_a_blank", "<a\vhref=1><a\fhref=2>", {"2"}},
        ScanCase{"valueless_and_odd_names", "<a href><a =x href=\"y\"><a \"href=z>", {"", "y"}},
        // After a name or a quoted value, a "/" not followed by ">" starts the next attribute.
        ScanCase{"solidus_and_junk_after_a_name_or_quote",
                 "<a/href=1><a href=\"2\"x=3/><a href=\"4\"/ href=5>",
                 {"1", "2", "4"}},
        ScanCase{"lone_less_than_signs", "<<a href=1>< a href=2><a<a href=3>", {"1"}},
        // A parser drops a NUL where an attribute name would start, and rewrites control characters.
        ScanCase{"nul_before_a_name", "<a \0href=1><a x=\"2\"\0href=3>"s, {"1", "3"}},
        ScanCase{"control_characters", "<a href='x\vy\x01z\x7f'><a \vhref=2>", {"x\ufffdy\ufffdz\ufffd"}},
        ScanCase{"cr_nul_and_bad_utf8",
                 "<a href='a\r\nb\rc'><a href=\"d\0e\"><a href=\"\xff\xc3\"><a href=\"caf\xc3\xa9\">"s,
                 {"a\nb\nc", "d\ufffde", "\ufffd\ufffd", "caf\u00e9"}},
        ScanCase{"comments",
                 "<!-- <a href=1> --><a href=2><!--><a href=3><!---><a href=4><!-- --!><a href=5>"
                 "<!-- -- > <a href=6> --!-><a href=7> -->",
                 {"2", "3", "4", "5"}},
        ScanCase{"declarations_and_instructions",
                 "<!DOCTYPE html \"<a href=1>\"><![CDATA[<a href=2>]]><?php <a href=3> ?><!x <a href=4>><a href=5>",
                 {"5"}},
        ScanCase{"end_tags_hold_no_anchors_but_their_quotes_count",
                 "</a href=1></p title=\"<a href=2>\"><a href=3></ <a href=4>></><a href=5>",
                 {"3", "5"}},
        ScanCase{"text_elements",
                 "<title><a href=1></title><textarea><a href=2></TEXTAREA ><style><a href=3></style x=\"</style>\">"
                 "<a href=4><xmp><a href=5></xmp><iframe><a href=6></iframe><noembed><a href=7></noembed>"
                 "<noframes><a href=8></noframes><a href=9>",
                 {"4", "9"}},
        ScanCase{"text_ends_only_at_its_own_end_tag", "<title></b></titles><a href=1></title/><a href=2>", {"2"}},
        ScanCase{"self_closing_text_elements_still_hold_text",
                 "<script/><a href=1></script><title/><a href=2></title><a href=3>",
                 {"3"}},
        ScanCase{"noscript_holds_markup", "<noscript><a href=1></noscript>", {"1"}},
        // Inside "<!--" a "<script>" nests, and only "-->" or the script's own end tag leaves it.
        ScanCase{"script_escapes",
                 "<script>\"<a href=1>\"</script><a href=2><script><!--<script></script><a href=3></script>"
                 "<a href=4><script><!--</script><a href=5><script><!-- x --><a href=6></script><a href=7>"
                 "<script><!--<script>--><a href=8></script><a href=9>",
                 {"2", "4", "5", "7", "9"}},
        ScanCase{"plaintext_runs_to_the_end", "<a href=1><plaintext></plaintext><a href=2>", {"1"}},
        ScanCase{
            "moved_out_of_a_table_in_tag_order", "<table><tr><td><a href=1></td></tr><a href=2></table>", {"1", "2"}},
        ScanCase{"reopened_formatting_counts_once", "<p><a href=1></p>x<b><a href=2><div>y</b>z", {"1", "2"}}),
    [](const ::testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.name); });

// Where the tree builder, not the tokenizer, decides (foreign content, a select, a frameset), the scan
// reads the tags as in HTML content, and the parser differs.
TEST(AnchorScanTest, ReadsTagsAsInHtmlContentWhereATreeBuilderDecides) {
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"<svg><style><a href=1></style></svg><a href=2>", {"2"}},
        {"<math><![CDATA[ > <a href=1> ]]></math>", {"1"}},
        {"<select><a href=1></select>", {"1"}},
        {"<a href=1><frameset>", {"1"}},
    };
    for (const auto& [html, hrefs] : cases) {
        EXPECT_EQ(html_text::anchor_hrefs(html), hrefs) << html;
        EXPECT_NE(parsed_anchor_hrefs(html), hrefs) << html;
    }
}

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

// Tag soup from the pieces the tokenizer treats specially, one family at a time so that the pieces of
// each meet often, in every order.
struct Soup {
    const char* name;
    std::vector<std::string> pieces;
};

void PrintTo(const Soup& soup, std::ostream* out) {
    *out << soup.name;
}

class TagSoupTest : public ::testing::TestWithParam<Soup> {};

TEST_P(TagSoupTest, SameAsTheParser) {
    const std::vector<std::string>& pieces = GetParam().pieces;
    std::mt19937 random(20261216);
    for (int round = 0; round < 10000; ++round) {
        std::string html;
        size_t count = 1 + random() % 24;
        for (size_t i = 0; i < count; ++i) html += pieces[random() % pieces.size()];
        expect_same_as_parser(html, "round " + std::to_string(round));
        if (::testing::Test::HasFailure()) break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Families, TagSoupTest,
    ::testing::Values(
        // Quotes, references and odd bytes in and around the anchors' attributes.
        Soup{"attributes",
             {"<a ",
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
              "<"}},
        // Comments, declarations, processing instructions and end tags, which hide what they hold.
        Soup{"comments_and_declarations", {"<!--",       "--",
                                           "-",          "!",
                                           ">",          "<!",
                                           "<!DOCTYPE ", "<![CDATA[",
                                           "]]>",        "<?",
                                           "</",         "</a",
                                           "</ ",        "</p title=\"",
                                           "<a href=1>", "<a href=\"2>\">",
                                           "<a href=3 ", " ",
                                           "\"",         "'",
                                           "x",          "<"}},
        // Script content and its escapes.
        Soup{"script", {"<script>", "<SCRIPT ", "</script>", "</script",   "</scripts>", "<script", "<!--",
                        "<!-",      "-->",      "--",        "-",          "!",          "<",       ">",
                        "/",        " ",        "\"",        "<a href=1>", "<a href=2>", "x"}},
        // The other elements whose content is text, up to their own end tag.
        Soup{"text_elements",
             {"<title>",     "</title>",    "</TITLE ",  "<textarea>", "</textarea>", "<style>",     "</style",
              "<xmp>",       "<iframe>",    "</iframe>", "<noembed>",  "<noframes>",  "</noframes>", "<noscript>",
              "</noscript>", "<plaintext>", "</",        "<a href=1>", "<a href=2>",  ">",           "/",
              " ",           "\"",          "'",         "x",          "s",           "<!--",        "-->"}},
        // Misnested and table markup, which the tree builder moves and reopens.
        Soup{"tree",
             {"<p>", "</p>", "<b>", "</b>", "<i>", "</i>", "<table>", "<tr>", "<td>", "</td>", "</table>", "<div>",
              "</div>", "<a href=1>", "<a href=2>", "</a>", "x", " "}}),
    [](const ::testing::TestParamInfo<Soup>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillory
