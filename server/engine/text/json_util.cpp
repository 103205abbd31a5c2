/*
 * Wraps nlohmann JSON so that bad input costs a replacement character, a discarded value or the
 * caller's fallback instead of an exception.
 */
#include "engine/text/json_util.h"

namespace quillory::json_util {

std::string dump_compact(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string dump_file(const json& value) {
    return value.dump(2, ' ', true, json::error_handler_t::replace);
}

json parse_or_discarded(std::string_view text) {
    // The null stands for no parser callback and false turns exceptions off. A discarded value is
    // not an object, so the typed reads below answer it with their fallback.
    return json::parse(text.begin(), text.end(), nullptr, false);
}

std::string string_or(const json& object, const char* key, const std::string& fallback) {
    if (!object.is_object()) return fallback;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return fallback;
    return it->get<std::string>();
}

bool bool_or(const json& object, const char* key, bool fallback) {
    if (!object.is_object()) return fallback;
    auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) return fallback;
    return it->get<bool>();
}

// A float is cut toward zero, so 2.9 reads as 2 and -2.9 as -2; a number held in a string gives
// the fallback.
long long int_or(const json& object, const char* key, long long fallback) {
    if (!object.is_object()) return fallback;
    auto it = object.find(key);
    if (it == object.end()) return fallback;
    if (it->is_number_integer()) return it->get<long long>();
    if (it->is_number_float()) return static_cast<long long>(it->get<double>());
    return fallback;
}

double number_or(const json& object, const char* key, double fallback) {
    if (!object.is_object()) return fallback;
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return fallback;
    return it->get<double>();
}

}  // namespace quillory::json_util
