#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "engine/text/json_util.h"

namespace quillory::resume_parser {

inline constexpr size_t kSummaryLimit = 10000;

// data/resume_cache.json under QUILLORY_DATA_DIR, or under the install folder.
std::filesystem::path cache_path();

// The PDF's text (cached by path and MD5 of the content), or none.
std::optional<std::string> extract_resume_text(const std::string& path);
// The text cut for the prompts, or none.
std::optional<std::string> build_resume_summary(const std::string& path);
// The cut alone, for a text already in hand.
std::string summarise(const std::string& text);
// The status object, without extracting anything.
json get_resume_status(const std::string& path);

}  // namespace quillory::resume_parser
