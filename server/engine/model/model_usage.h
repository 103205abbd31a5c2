#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "engine/text/json_util.h"

namespace quillory::model_usage {

// One answer's figure above this is not believed: no model has a context window near it.
inline constexpr int64_t kTokenLimitPerCall = 10'000'000;
// A stored run's figure above this (a million calls at the limit) is not believed either.
inline constexpr int64_t kTotalLimit = 1'000'000 * kTokenLimitPerCall;
inline constexpr size_t kModelNameLimit = 100;

// What a run's model calls consumed, as the Messages API reports it in each answer's `usage`.
struct Usage {
    int64_t input_tokens = 0;
    int64_t output_tokens = 0;
    int64_t cache_creation_input_tokens = 0;
    int64_t cache_read_input_tokens = 0;
    int64_t calls = 0;

    Usage& operator+=(const Usage& other);
    bool operator==(const Usage&) const = default;
};

// The usage of one answered call (calls = 1). A figure that is not a non-negative integer counts as 0;
// one above kTokenLimitPerCall counts as the limit.
Usage of_answer(const json& message);

// A record of to_json's form from outside (a synced run): the same checks, against kTotalLimit;
// nullopt unless it is an object with a `calls` count.
std::optional<Usage> of_record(const json& record);
// The record's model name, cut to kModelNameLimit characters; empty when it has none.
std::string model_of_record(const json& record);

// {"model", "input_tokens", "output_tokens", "cache_creation_input_tokens", "cache_read_input_tokens", "calls"}.
json to_json(const Usage& usage, const std::string& model);

// Sums the answers of one run; shared by the threads of the run's calls.
class Meter {
public:
    void add(const Usage& usage);
    Usage total() const;

private:
    mutable std::mutex m_mutex;
    Usage m_total;
};

}  // namespace quillory::model_usage
