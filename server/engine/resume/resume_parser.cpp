/*
 * Extracts the text of a PDF through Poppler and keeps it in a JSON cache file, so that an
 * unchanged file need not be parsed again. An entry counts only when its path, the MD5 of the
 * file's bytes and a non-empty text all agree; the status query applies the same test but never
 * parses. The summary functions work on the extracted text and shorten it. Failures while
 * extracting come back as no value instead of an exception.
 */
#include "engine/resume/resume_parser.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <memory>
#include <mutex>
#include <system_error>

#include "engine/base/digest.h"
#include "engine/store/atomic_file.h"
#include "engine/store/paths.h"
#include "engine/text/ascii.h"
#include "engine/text/utf8.h"

namespace quillory::resume_parser {
namespace {

// The cache is read-modify-written by request handlers and the scan thread.
std::mutex g_cache_mutex;

// Callers hold g_cache_mutex. A missing, unreadable or malformed cache reads as an empty one, so
// the cost of a damaged cache is another parse.
json read_cache() {
    std::error_code ec;
    auto path = cache_path();
    if (!std::filesystem::is_regular_file(path, ec)) return json::object();
    try {
        auto doc = json_util::parse_or_discarded(read_file(path));
        return doc.is_object() ? doc : json::object();
    } catch (const std::exception&) {
        return json::object();
    }
}

void silence_poppler() {
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

std::string pdf_text(const std::string& path) {
    silence_poppler();
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
    // A document that still needs a password gives no text, which the caller reports as none.
    if (!doc || doc->is_locked()) return {};
    std::string joined;
    for (int i = 0; i < doc->pages(); ++i) {
        std::unique_ptr<poppler::page> page(doc->create_page(i));
        if (!page) continue;
        auto bytes = page->text().to_utf8();
        std::string text(bytes.begin(), bytes.end());
        // Blank pages are dropped before the separator is added, so they leave no empty lines
        // between their neighbours.
        if (ascii::trim(text).empty()) continue;
        if (!joined.empty()) joined += "\n";
        joined += text;
    }
    return ascii::trim(joined);
}

std::string filename_of(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

}  // namespace

std::filesystem::path cache_path() {
    return paths::data_folder() / "data" / "resume_cache.json";
}

std::optional<std::string> extract_resume_text(const std::string& path) {
    try {
        std::error_code ec;
        if (path.empty() || !std::filesystem::exists(path, ec)) return std::nullopt;
        auto hash = digest::md5_file_hex(path);
        if (!hash) return std::nullopt;
        {
            // The lock covers the lookup and is released before the PDF is parsed, so a slow
            // document does not hold up other users of the cache. Two threads may therefore parse
            // the same file at once.
            std::lock_guard lock(g_cache_mutex);
            auto cache = read_cache();
            auto entry = cache.find(path);
            if (entry != cache.end() && json_util::string_or(*entry, "hash") == *hash) {
                auto text = json_util::string_or(*entry, "text");
                if (!text.empty()) return text;
            }
        }
        auto text = utf8::make_valid(pdf_text(path));
        if (text.empty()) return std::nullopt;
        std::lock_guard lock(g_cache_mutex);
        // Read again, because another thread may have added entries during the parse; writing back
        // the earlier copy would lose them.
        auto cache = read_cache();
        cache[path] = json{{"hash", *hash}, {"text", text}};
        write_file_atomically(cache_path(), json_util::dump_file(cache));
        return text;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string summarise(const std::string& text) {
    if (utf8::length(text) <= kSummaryLimit) return text;
    // The limit counts code points, not bytes, so the cut is made on decoded text and cannot split
    // a multi-byte character.
    std::u32string piece = utf8::decode(text).substr(0, kSummaryLimit);
    auto last_blank = piece.rfind(U' ');
    // Ends on a whole word unless that would cost too much text: a last blank at 9990 cuts there,
    // while one at 7000 is ignored and all 10000 characters stay.
    if (last_blank != std::u32string::npos && last_blank > 8000) piece.resize(last_blank);
    return utf8::encode(piece) + "\n...[resume truncated at 10 000 characters]";
}

std::optional<std::string> build_resume_summary(const std::string& path) {
    auto text = extract_resume_text(path);
    if (!text) return std::nullopt;
    return summarise(*text);
}

json get_resume_status(const std::string& path) {
    if (path.empty()) return json{{"status", "not_configured"}, {"message", "No resume file configured"}};
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return json{{"status", "missing"}, {"message", "File not found: " + path}};
    auto size = std::filesystem::file_size(path, ec);
    // Whole kilobytes, rounded down: 2047 bytes show as 1 and 1000 bytes as 0. A size that cannot
    // be read also shows as 0.
    long long size_kb = ec ? 0 : static_cast<long long>(size / 1024);
    auto filename = filename_of(path);
    bool cached = false;
    if (auto hash = digest::md5_file_hex(path)) {
        std::lock_guard lock(g_cache_mutex);
        auto cache = read_cache();
        auto entry = cache.find(path);
        cached = entry != cache.end() && json_util::string_or(*entry, "hash") == *hash &&
                 !json_util::string_or(*entry, "text").empty();
    }
    auto label = filename + " (" + std::to_string(size_kb) + " KB) \u2014 ";
    if (cached) {
        return json{{"status", "ready"},
                    {"filename", filename},
                    {"size_kb", size_kb},
                    {"cached", true},
                    {"message", label + "cached"}};
    }
    return json{{"status", "needs_parse"},
                {"filename", filename},
                {"size_kb", size_kb},
                {"cached", false},
                {"message", label + "will parse on first scan"}};
}

}  // namespace quillory::resume_parser
