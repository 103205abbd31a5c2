/*
 * Turns the token figures of a model answer, or of a stored record, into a Usage and adds Usages
 * up. Figures read from JSON pass through bounded_count, so a wrong type or an absurd size cannot
 * reach a total, and sums pass through saturating_add. Meter holds the one piece of shared state,
 * a running total behind a mutex; the other functions work only on their arguments.
 */
#include "engine/model/model_usage.h"

#include <algorithm>
#include <limits>

#include "engine/text/utf8.h"

namespace quillory::model_usage {
namespace {

// The unsigned case has to come first: is_number_integer is true for unsigned values as well, and
// one above the int64_t range would turn negative in the signed read. A missing key, a string,
// null or a fraction gives 0, and so does -5 through the clamp.
int64_t bounded_count(const json& usage, const char* key, int64_t limit = kTokenLimitPerCall) {
    auto it = usage.find(key);
    if (it == usage.end()) return 0;
    if (it->is_number_unsigned()) return static_cast<int64_t>(std::min<uint64_t>(it->get<uint64_t>(), limit));
    if (it->is_number_integer()) return std::clamp<int64_t>(it->get<int64_t>(), 0, limit);
    return 0;
}

// Totals saturate rather than wrap, whatever a long-lived meter is fed.
int64_t saturating_add(int64_t a, int64_t b) {
    // Tested by subtraction before adding, because signed overflow is undefined behaviour and
    // cannot be detected afterwards.
    if (b > 0 && a > std::numeric_limits<int64_t>::max() - b) return std::numeric_limits<int64_t>::max();
    return a + b;
}

}  // namespace

Usage& Usage::operator+=(const Usage& other) {
    input_tokens = saturating_add(input_tokens, other.input_tokens);
    output_tokens = saturating_add(output_tokens, other.output_tokens);
    cache_creation_input_tokens = saturating_add(cache_creation_input_tokens, other.cache_creation_input_tokens);
    cache_read_input_tokens = saturating_add(cache_read_input_tokens, other.cache_read_input_tokens);
    calls = saturating_add(calls, other.calls);
    return *this;
}

Usage of_answer(const json& message) {
    Usage usage;
    // Set before the usage block is looked at, so an answer without one still counts as a call,
    // with zero tokens.
    usage.calls = 1;
    auto block = message.is_object() ? message.find("usage") : message.end();
    if (!message.is_object() || block == message.end() || !block->is_object()) return usage;
    usage.input_tokens = bounded_count(*block, "input_tokens");
    usage.output_tokens = bounded_count(*block, "output_tokens");
    usage.cache_creation_input_tokens = bounded_count(*block, "cache_creation_input_tokens");
    usage.cache_read_input_tokens = bounded_count(*block, "cache_read_input_tokens");
    return usage;
}

std::optional<Usage> of_record(const json& record) {
    // A `calls` of 2.5 or "3" rejects the record, while a negative integer passes here and is
    // clamped to 0 below.
    if (!record.is_object() || !record.contains("calls") || !record["calls"].is_number_integer()) return std::nullopt;
    return Usage{
        bounded_count(record, "input_tokens", kTotalLimit), bounded_count(record, "output_tokens", kTotalLimit),
        bounded_count(record, "cache_creation_input_tokens", kTotalLimit),
        bounded_count(record, "cache_read_input_tokens", kTotalLimit), bounded_count(record, "calls", kTotalLimit)};
}

std::string model_of_record(const json& record) {
    // Made valid before it is cut, so the limit is applied to well-formed text.
    return utf8::prefix(utf8::make_valid(json_util::string_or(record, "model")), kModelNameLimit);
}

json to_json(const Usage& usage, const std::string& model) {
    return json{{"model", model},
                {"input_tokens", usage.input_tokens},
                {"output_tokens", usage.output_tokens},
                {"cache_creation_input_tokens", usage.cache_creation_input_tokens},
                {"cache_read_input_tokens", usage.cache_read_input_tokens},
                {"calls", usage.calls}};
}

void Meter::add(const Usage& usage) {
    std::lock_guard lock(m_mutex);
    m_total += usage;
}

Usage Meter::total() const {
    std::lock_guard lock(m_mutex);
    // The copy is made under the lock, so its five figures belong to the same moment.
    return m_total;
}

}  // namespace quillory::model_usage
