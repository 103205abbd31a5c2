/*
 * Supplies the built-in postings that the mock job services answer with when no script replaces
 * them. Both functions parse a JSON literal on each call, so every caller gets its own copy to
 * change. The records vary in types, spelling and missing fields, which makes a client meet
 * several forms of the same field.
 */
#include "fixtures.h"

namespace mock_jobs {

// Covers a yearly salary, an hourly one and none at all. The employment type is spelled three
// ways, and the state appears both as CA and as California. The first title says Remote while its
// job_is_remote is false.
json jsearch_fixture_jobs() {
    // In a raw string, the \n in a description reaches the parser as a JSON escape and becomes a
    // line break there.
    return json::parse(R"json([
  {"job_id": "fx-js-1", "job_title": "Desktop Support Engineer - Remote", "employer_name": "Lumen Post Studios",
   "employer_company_type": "Media", "job_publisher": "LinkedIn", "job_employment_type": "Full-time",
   "job_apply_link": "https://jobs.example/lumen/desktop-support", "job_google_link": "https://www.google.com/search?q=fx-js-1",
   "job_description": "Support 150 editors on macOS and Windows.\nJamf, Intune, Zoom Rooms.\nBenefits & perks.",
   "job_is_remote": false, "job_city": "Burbank", "job_state": "CA", "job_country": "US",
   "job_min_salary": 85000, "job_max_salary": 110000, "job_salary_period": "YEAR", "_posted_hours_ago": 20},
  {"job_id": "fx-js-2", "job_title": "Applied AI Engineer (Contract)", "employer_name": "Northwind Labs",
   "employer_company_type": null, "job_employment_type": "Contractor",
   "job_apply_link": "https://jobs.example/northwind/applied-ai", "job_google_link": "https://www.google.com/search?q=fx-js-2",
   "job_description": "Build LLM-powered prototypes with product teams.", "job_is_remote": true,
   "job_city": null, "job_state": null, "job_min_salary": 60, "job_max_salary": 75, "job_salary_period": "HOUR",
   "_posted_hours_ago": 50},
  {"job_id": "fx-js-3", "job_title": "Ingénieur support informatique — 東京", "employer_name": "Société Générale de Café",
   "job_employment_type": "FULLTIME", "job_apply_link": "https://jobs.example/sgc/support",
   "job_google_link": "https://www.google.com/search?q=fx-js-3", "job_description": "Poste sur site.",
   "job_is_remote": false, "job_city": "Glendale", "job_state": "California", "job_min_salary": null,
   "job_max_salary": null, "job_salary_period": null, "_posted_hours_ago": 200}
])json");
}

// The id is a string in the first record and a number in the second, which also has no company and
// no salary. The first has HTML tags and an entity in its text.
json adzuna_fixture_results() {
    return json::parse(R"json([
  {"__CLASS__": "Adzuna::API::Response::Job", "id": "5701856729", "adref": "fx-adref-1",
   "title": "<strong>IT Support</strong> Specialist", "description": "Join our <b>fully remote</b> team &amp; support 80 staff…",
   "redirect_url": "https://www.adzuna.com/land/ad/5701856729?se=fx", "salary_min": 70000, "salary_max": 82000,
   "salary_is_predicted": "0", "contract_time": "full_time",
   "company": {"__CLASS__": "Adzuna::API::Response::Company", "display_name": "Harbor Media Group"},
   "location": {"__CLASS__": "Adzuna::API::Response::Location", "display_name": "Pasadena, Los Angeles County",
                "area": ["US", "California", "Los Angeles County", "Pasadena"]},
   "_posted_hours_ago": 30},
  {"__CLASS__": "Adzuna::API::Response::Job", "id": 5701856730, "title": "Remote AV Technician",
   "description": "Run conference rooms and live events.", "redirect_url": "https://www.adzuna.com/land/ad/5701856730?se=fx",
   "location": {"display_name": "Austin, Travis County", "area": ["US", "Texas", "Travis County", "Austin"]},
   "_posted_hours_ago": 4}
])json");
}

}  // namespace mock_jobs
