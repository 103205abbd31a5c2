#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace quillory {

using json = nlohmann::ordered_json;

namespace json_util {

// Text that came from outside (mail, web pages, model answers) may hold invalid UTF-8; every
// serialisation replaces it instead of throwing halfway through a response or a file.
std::string dump_compact(const json& value);
// Indented by two spaces with non-ASCII written as \u escapes, the form of our JSON files.
std::string dump_file(const json& value);
// Parses text, giving a discarded value instead of throwing when it is not JSON.
json parse_or_discarded(std::string_view text);

// Typed reads that tolerate a missing key or a value of another type.
std::string string_or(const json& object, const char* key, const std::string& fallback = {});
bool bool_or(const json& object, const char* key, bool fallback);
long long int_or(const json& object, const char* key, long long fallback);
double number_or(const json& object, const char* key, double fallback);

}  // namespace json_util
}  // namespace quillory
