// A model answer → the classified email: fence stripping, JSON, the salary guard, placement,
// sorting and the filters that follow.
#include <cstdint>
#include <string>

#include "engine/model/email_classifier.h"
#include "engine/model/salary.h"

using namespace quillory;

// Lets the first byte pick the sensitivity, so 7 gives 7 % 4 = 3, "unknown", and takes the
// remaining bytes as the model's answer. The email then passes through the steps in sequence, each
// working on what the last one left. No result is compared: a failure shows as a crash or an
// escaped exception.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const char* kSensitivities[] = {"strict", "balanced", "broad", "unknown"};
    std::string sensitivity = kSensitivities[data[0] % 4];
    std::string answer(reinterpret_cast<const char*>(data + 1), size - 1);

    // With exceptions off, bad JSON yields a discarded value, which is no object and so gets the
    // fallback.
    json parsed = json::parse(email_classifier::strip_code_fence(answer), nullptr, false);
    if (!parsed.is_object()) parsed = email_classifier::fallback_classification();
    json email = {{"uid", "u"}, {"subject", "s"}, {"sender", "x@y"}, {"classification", parsed}};
    salary::apply_salary_guard(email["classification"], 100000.0);
    email_classifier::BatchResult result;
    email_classifier::place_by_category(result, email, sensitivity);
    // Placing the email twice can give a list two equal entries to sort.
    email_classifier::place_by_category(result, email, sensitivity);
    email_classifier::sort_by_priority(result.job_listings);
    email_classifier::sort_by_priority(result.irrelevant);
    auto rechecked =
        email_classifier::recheck_salaries_after_enrichment(result.job_listings, result.irrelevant, 50.0, 100000.0);
    auto filtered =
        email_classifier::apply_match_score_filter(rechecked.job_listings, rechecked.irrelevant, sensitivity);
    json_util::dump_compact(filtered.job_listings);
    json_util::dump_compact(filtered.irrelevant);
    return 0;
}
