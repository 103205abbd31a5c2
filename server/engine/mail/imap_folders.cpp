/*
 * Takes the mailbox name from the end of each LIST reply line, so the flags and delimiter ahead of
 * it are never parsed, then gathers the distinct names in order.
 */
#include "engine/mail/imap_folders.h"

#include <set>

#include "engine/text/ascii.h"

namespace quillory::imap_folders {
namespace {

const char* kBlanks = " \t\r\n";

std::string strip_quotes(std::string text) {
    if (!text.empty() && text.front() == '"') text.erase(0, 1);
    if (!text.empty() && text.back() == '"') text.pop_back();
    return text;
}

}  // namespace

std::optional<std::string> folder_name(const std::string& line) {
    auto last_quote = line.rfind('"');
    std::string name;
    if (last_quote == std::string::npos) {
        auto text = ascii::trim(line);
        auto blank = text.find_last_of(kBlanks);
        name = strip_quotes(blank == std::string::npos ? text : text.substr(blank + 1));
    } else if (ascii::trim(line.substr(last_quote + 1)).empty()) {
        // A quoted name ends the line: in (\Noselect) "/" "Sent Items" the last two quotes enclose
        // Sent Items. The test for 0 keeps last_quote - 1 from wrapping to npos, which would find
        // the same quote again.
        auto before = last_quote == 0 ? std::string::npos : line.rfind('"', last_quote - 1);
        if (before == std::string::npos) return std::nullopt;
        name = line.substr(before + 1, last_quote - before - 1);
    } else {
        name = strip_quotes(ascii::trim(line.substr(last_quote + 1)));
    }
    if (name.empty()) return std::nullopt;
    return name;
}

std::vector<std::string> folder_names(const std::vector<std::string>& lines) {
    std::set<std::string> names;
    for (auto& line : lines)
        if (auto name = folder_name(line)) names.insert(*name);
    return {names.begin(), names.end()};
}

}  // namespace quillory::imap_folders
