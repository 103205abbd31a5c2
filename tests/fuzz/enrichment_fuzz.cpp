// A grading answer → the updated job and classification.
#include <cstdint>
#include <string>

#include "engine/model/email_classifier.h"

using namespace quillory;

// Derives a job count of 1 to 3 from the first byte, so 5 gives 1 + 5 % 3 = 3, and parses the rest
// as the grading answer. The grading is applied to one fixed job and its classification, which
// then go through the salary recheck and the score filter.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t job_count = 1 + data[0] % 3;
    std::string answer(reinterpret_cast<const char*>(data + 1), size - 1);
    json parsed = json::parse(email_classifier::strip_code_fence(answer), nullptr, false);
    if (!parsed.is_object()) return 0;  // the scan logs a non-object answer and keeps the job as it was
    json job = {{"title", "t"}, {"company", "c"}, {"salary", nullptr}, {"link", "https://x/1"}};
    json classification = {{"category", "JOB_LISTING"}, {"resume_match", true}};
    email_classifier::apply_grading(job, classification, job_count, parsed);
    json email = {{"subject", "s"}, {"classification", classification}};
    // The job is added only after grading, so the later steps see the graded copy. The list holds
    // this one job even when job_count is higher.
    email["classification"]["jobs"] = json::array({job});
    auto rechecked =
        email_classifier::recheck_salaries_after_enrichment(json::array({email}), json::array(), 50.0, 100000.0);
    auto filtered =
        email_classifier::apply_match_score_filter(rechecked.job_listings, rechecked.irrelevant, "balanced");
    json_util::dump_compact(filtered.job_listings);
    return 0;
}
