#pragma once

#include <nlohmann/json.hpp>

namespace mock_jobs {

using json = nlohmann::ordered_json;

// Postings in each service's record shape. A record may carry "_posted_hours_ago": n, which the
// mock turns into the service's posting time (now minus n hours) when it answers.
json jsearch_fixture_jobs();
json adzuna_fixture_results();

}  // namespace mock_jobs
