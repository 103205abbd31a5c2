// Salary texts → annualised value, the guard and the below-minimum test.
#include <cstdint>
#include <string>

#include "engine/model/salary.h"

// Sends the same text through the salary parser, the below-minimum test and the guard; the guard
// sees it inside a job listing whose second job has a null salary, so both kinds pass through
// together.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    quillory::salary::annualise(text);
    quillory::salary::is_explicitly_below_minimum(text, 50.0, 100000.0);
    quillory::json classification = {{"category", "JOB_LISTING"},
                                     {"salary_ok", true},
                                     {"jobs", quillory::json::array({{{"salary", text}}, {{"salary", nullptr}}})}};
    quillory::salary::apply_salary_guard(classification, 100000.0);
    return 0;
}
