/*
 * Generates random HTML pages that strain a parser with deep nesting and heavy repetition. Each
 * page starts with a readable paragraph, followed by up to three segments that combine a few
 * starting contexts, one repeated opening unit and one repeated unit of work. A description built
 * alongside records the choices and counts, so that a failing page can be understood without
 * reading it. The choices all draw from one random generator, so a page depends on the draws made
 * before it.
 */
#include "page_shapes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace quillory::testing {
namespace {

// States to enter before a segment: insertion modes, foreign content and its integration points, the
// tokenizer's raw-text, RCDATA, script and comment states, and what a parser makes of odd starts.
constexpr std::array<std::string_view, 46> kContexts = {
    "",
    "<table>",
    "<table><tbody><tr><td>",
    "<table><caption>",
    "<table><colgroup>",
    "<select>",
    "<select><optgroup>",
    "<template>",
    "<template><tr>",
    "<frameset>",
    "<svg>",
    "<math>",
    "<svg><foreignObject>",
    "<math><annotation-xml encoding='text/html'>",
    "<math><annotation-xml>",
    "<math><mi>",
    "<math><mtext>",
    "<svg><desc>",
    "<svg><title>",
    "<svg><style>",
    "<svg><script>",
    "<math><style>",
    "<svg><![CDATA[",
    "<noscript>",
    "<noframes>",
    "<noembed>",
    "<iframe>",
    "<textarea>",
    "<title>",
    "<xmp>",
    "<!-->",
    "<!--->",
    "<!-- -- --!>",
    "<?xml ?>",
    "<!DOCTYPE html>",
    "<object>",
    "<applet>",
    "<marquee>",
    "<button>",
    "<ruby>",
    "<dl><dt>",
    "<ul><li>",
    "<form>",
    "<body><body>",
    "</br>",
    "<nobr>",
};

// Units that open something; "#" becomes the unit's number, so formatting elements differ.
constexpr std::array<std::string_view, 48> kOpeners = {
    "<div>",
    "<span>",
    "<b>",
    "<b id=#>",
    "<a href=#>",
    "<font color=#>",
    "<nobr>",
    "<i><b>",
    "<div/>",
    "<g>",
    "<g/>",
    "<svg>",
    "<math>",
    "<mrow>",
    "<foreignObject>",
    "<annotation-xml encoding=text/html>",
    "<mi>",
    "<table>",
    "<tr>",
    "<td>",
    "<table><tr><td>",
    "<template>",
    "<select>",
    "<option>",
    "<object>",
    "<button>",
    "<p>",
    "<li>",
    "<dd>",
    "<ruby><rb>",
    "<h1>",
    "<noscript>",
    "<style>",
    "<script>",
    "<title>",
    "<desc>",
    "<frameset>",
    "<caption>",
    "<colgroup>",
    "<marquee>",
    "<applet>",
    "<b><p>",
    "<a><div>",
    "<b><table>",
    "<i></b>",
    "<b id=#><i></b>",
    "<div a# b# c# d# e# f# g# h# i# j# k# l# m# n# o# p#=#>",
    "<s id=#><u><em><strong>",
};

// Units that make the parser work on what is open.
constexpr std::array<std::string_view, 30> kWorkers = {
    "x",
    "<div>x</div>",
    "</p>",
    "</b>",
    "</div>",
    "<p>x",
    "</x>",
    "&amp;",
    std::string_view("\0", 1),
    "<br>",
    "</table>",
    "<tr>",
    "<td>x",
    "</td>",
    "<!---->",
    "<input>",
    "</span>x",
    "</svg>",
    "</math>",
    "<option>x",
    "<template>x</template>",
    "</template>",
    "<a>x</a>",
    "</a>",
    "<table>x</table>",
    "</foreignObject>",
    "<p></p>",
    "</i>x",
    "<img src=#>",
    "</select>",
};

// Replaces every "#" in the unit, not just the first: "<b id=#>" with 12 becomes "<b id=12>".
void append_numbered(std::string& out, std::string_view unit, size_t number) {
    for (char c : unit) {
        if (c == '#')
            out += std::to_string(number);
        else
            out += c;
    }
}

}  // namespace

// Built on first use and shared from then on. The sentence has 57 characters, so the text stops at
// eight copies, 456 characters.
const std::string& PageShapes::readable_text() {
    static const std::string text = [] {
        std::string words;
        while (words.size() < 420) words += "We build reliable desktop software in modern C++ and Qt. ";
        return words;
    }();
    return text;
}

// Gives an index from 0 to count - 1. The count must be at least one, since zero would wrap round
// to a huge upper bound.
size_t PageShapes::pick(size_t count) {
    return std::uniform_int_distribution<size_t>(0, count - 1)(m_random);
}

// Small and large counts alike: both a few thousand deep and a few deep but wide matter.
size_t PageShapes::log_uniform(size_t low, size_t high) {
    // Draws the exponent evenly, so each doubling is equally likely: between 16 and 65536 about
    // half the results lie below 1024. The lower bound must be at least one, as zero has no
    // logarithm.
    std::uniform_real_distribution<double> exponent(std::log2(static_cast<double>(low)),
                                                    std::log2(static_cast<double>(high)));
    return static_cast<size_t>(std::exp2(exponent(m_random)));
}

PageShapes::Page PageShapes::next(size_t max_bytes) {
    Page page;
    page.html = "<!DOCTYPE html><html><body><p>" + readable_text() + "</p>";
    // Aims at between half the limit and just under it: for 100000 bytes, 50000 to 99999. With a
    // limit so small that the opening paragraph reaches the target, no segment is added.
    const size_t target = max_bytes / 2 + pick(max_bytes / 2);
    const size_t segments = 1 + pick(3);
    for (size_t segment = 0; segment < segments && page.html.size() < target; ++segment) {
        // Shares what is left among the segments still to come: with 90000 bytes left and three
        // segments, the first gets 30000. The loop condition keeps the subtraction from going
        // below zero.
        const size_t budget = (target - page.html.size()) / (segments - segment);
        // Fixed before the contexts are added, so they use up part of the segment's own share.
        const size_t segment_end = page.html.size() + budget;
        page.description += segment ? " | " : "";
        for (size_t contexts = pick(3); contexts > 0; --contexts) {
            std::string_view context = kContexts[pick(kContexts.size())];
            page.html += context;
            if (!context.empty()) page.description += "in " + std::string(context) + " ";
        }
        std::string_view opener = kOpeners[pick(kOpeners.size())];
        std::string_view worker = kWorkers[pick(kWorkers.size())];
        // A raw zero byte would be invisible in the description, so it gets a name. The explicit
        // length is needed because a view made from the bare literal would be empty.
        std::string worker_name = worker == std::string_view("\0", 1) ? "NUL" : "'" + std::string(worker) + "'";
        // One segment in three alternates opener and worker; the others open everything first and
        // do the work afterwards.
        if (pick(3) == 0) {
            // Each level opened gets its work at once: errors and scope checks at every depth.
            size_t units = 0;
            // Only whole pairs are added, so the last may run past the segment's end; the cut at
            // the end of the function enforces the limit.
            while (page.html.size() < segment_end) {
                append_numbered(page.html, opener, ++units);
                append_numbered(page.html, worker, units);
            }
            page.description += "('" + std::string(opener) + "' " + worker_name + ") *" + std::to_string(units);
            continue;
        }
        // The segment shared between depth and work, one way or the other.
        const size_t open_end = page.html.size() + std::min(budget, log_uniform(16, budget + 16));
        size_t opened = 0;
        while (page.html.size() < open_end) append_numbered(page.html, opener, ++opened);
        size_t worked = 0;
        while (page.html.size() + worker.size() <= segment_end) append_numbered(page.html, worker, ++worked);
        page.description += "'" + std::string(opener) + "' *" + std::to_string(opened) + " then " + worker_name + " *" +
                            std::to_string(worked);
    }
    // The cut may fall in the middle of a tag, and the description keeps the counts from before
    // it.
    if (page.html.size() > max_bytes) page.html.resize(max_bytes);
    return page;
}

// Takes the seed from the environment as a decimal number, so that a run can be repeated; if the
// variable is unset or empty, the seed is random.
uint64_t page_shapes_seed() {
    if (const char* given = std::getenv("QUILLORY_PAGE_SHAPES_SEED"); given && *given)
        return std::strtoull(given, nullptr, 10);
    // Joins two 32-bit draws, one as the upper half and one as the lower, to fill all 64 bits.
    return std::random_device{}() * 0x100000000ull + std::random_device{}();
}

}  // namespace quillory::testing
