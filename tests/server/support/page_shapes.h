#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace quillory::testing {

// Hostile job pages made by composition rather than taken from a list: readable text first, then
// segments, each one a few contexts that switch the tokenizer or the tree builder into another state
// (table, select, template and frameset modes; svg and math with their integration points; raw text,
// RCDATA and comment forms, noscript), a unit repeated to nest (elements that nest, formatting elements
// with distinct attributes, elements that close themselves only in foreign content, attribute storms)
// and a unit repeated after it to make the parser work on what is open (text that reopens formatting
// elements, stray and misnested end tags, elements opened and closed again, errors).
class PageShapes {
public:
    struct Page {
        std::string description;  // the recipe, to tell a failing page apart
        std::string html;
    };

    // The words every page starts with, in a paragraph of its own.
    static const std::string& readable_text();

    explicit PageShapes(uint64_t seed) : m_random(seed) {}
    // A page of at most `max_bytes`, at least half of that.
    Page next(size_t max_bytes);

private:
    size_t pick(size_t count);
    size_t log_uniform(size_t low, size_t high);

    std::mt19937_64 m_random;
};

// The seed of this run: QUILLORY_PAGE_SHAPES_SEED when set (to replay a run), else a fresh one.
uint64_t page_shapes_seed();

}  // namespace quillory::testing
