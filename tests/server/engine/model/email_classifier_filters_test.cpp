// The classifier's deterministic rules: placement, priority order, the match-score filter, the salary
// re-check after enrichment and the folding of a grading answer into its job.
#include <gtest/gtest.h>

#include "engine/model/email_classifier.h"

namespace quillory::email_classifier {
namespace {

// Builds an email as the rules see it after classification. The subject follows from the uid,
// which is how the expected log lines can name it.
json classified(const std::string& uid, json classification) {
    return json{{"uid", uid}, {"subject", "Subject " + uid}, {"classification", std::move(classification)}};
}

// Reduces a list to its uids in order, so one comparison checks both which emails are present and
// how they are sorted.
std::vector<std::string> uids(const json& list) {
    std::vector<std::string> out;
    for (const json& e : list) out.push_back(e["uid"]);
    return out;
}

json job(const std::string& title, json extra = json::object()) {
    json value = {{"title", title},
                  {"company", "Acme"},
                  {"location", "Remote"},
                  {"salary", nullptr},
                  {"link", "https://jobs.example/" + title}};
    // Keys in extra replace the defaults, so a test that passes a salary overrides the null above.
    // Without extra the job has no match_score and no jd_fetched, which the rules below treat as
    // not graded and not read.
    value.update(extra);
    return value;
}

TEST(PlaceByCategory, FollowsCategoryGuardsAndSensitivity) {
    struct Case {
        const char* name;
        json classification;
        std::string sensitivity;
        const char* list;
        // True where the resume_match rule is what rejects the email; that is the one rejection
        // expected to write a log line.
        bool filter_logged;
    };
    // An absent guard key is not the same as a null one: with both keys missing the listing is
    // kept, while a null salary_ok or, outside broad, a null resume_match rejects it.
    const json missing_keys = {{"category", "JOB_LISTING"}};
    // Interviews and rejections ignore the guards, even a false one. A listing fails on salary_ok
    // even under broad, whereas resume_match is overlooked there. An unknown or missing category,
    // or a classification that is not an object, ends in irrelevant instead of raising an error.
    const Case cases[] = {
        {"interview", {{"category", "INTERVIEW_REQUEST"}, {"resume_match", false}}, "strict", "interviews", false},
        {"rejection", {{"category", "REJECTION"}, {"salary_ok", false}}, "balanced", "rejections", false},
        {"listing",
         {{"category", "JOB_LISTING"}, {"salary_ok", true}, {"resume_match", true}},
         "strict",
         "job_listings",
         false},
        {"listing without the guard keys", missing_keys, "balanced", "job_listings", false},
        {"salary not ok", {{"category", "JOB_LISTING"}, {"salary_ok", false}}, "broad", "irrelevant", false},
        {"salary null", {{"category", "JOB_LISTING"}, {"salary_ok", nullptr}}, "broad", "irrelevant", false},
        {"no match, balanced", {{"category", "JOB_LISTING"}, {"resume_match", false}}, "balanced", "irrelevant", true},
        {"null match, strict", {{"category", "JOB_LISTING"}, {"resume_match", nullptr}}, "strict", "irrelevant", true},
        {"no match, broad", {{"category", "JOB_LISTING"}, {"resume_match", false}}, "broad", "job_listings", false},
        {"irrelevant", {{"category", "IRRELEVANT"}}, "balanced", "irrelevant", false},
        {"unknown category", {{"category", "SPAM"}}, "balanced", "irrelevant", false},
        {"no category", json::object(), "balanced", "irrelevant", false},
        {"not an object", "JOB_LISTING", "balanced", "irrelevant", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BatchResult result;
        ::testing::internal::CaptureStderr();
        place_by_category(result, classified("x", c.classification), c.sensitivity);
        const std::string log = ::testing::internal::GetCapturedStderr();
        const json& list = std::string(c.list) == "interviews"     ? result.interviews
                           : std::string(c.list) == "rejections"   ? result.rejections
                           : std::string(c.list) == "job_listings" ? result.job_listings
                                                                   : result.irrelevant;
        EXPECT_EQ(list.size(), 1u);
        // Together with the check above, this shows that the email went into the expected list and
        // into no other.
        EXPECT_EQ(
            result.interviews.size() + result.rejections.size() + result.job_listings.size() + result.irrelevant.size(),
            1u);
        // The line says resume_match=false for a null value too, and a salary rejection must leave
        // the log empty.
        EXPECT_EQ(log, c.filter_logged ? "[FILTER] resume_match=false, sensitivity=" + c.sensitivity +
                                             " → irrelevant: 'Subject x'\n"
                                       : "");
    }
}

TEST(SortByPriority, MissingNullAndTextPrioritiesCountAsFourAndTiesKeepTheirOrder) {
    // Only JSON numbers count as priorities, fractions included. That gives d and g 1, f 2.5 and a
    // 3, while b (null), c (the text "1") and e (missing) are treated as 4 and tie with h. Ties
    // keep their input order, hence d before g and b, c, e, h at the end.
    json emails = json::array({classified("a", {{"priority", 3}}), classified("b", {{"priority", nullptr}}),
                               classified("c", {{"priority", "1"}}), classified("d", {{"priority", 1}}),
                               classified("e", json::object()), classified("f", {{"priority", 2.5}}),
                               classified("g", {{"priority", 1}}), classified("h", {{"priority", 4}})});
    sort_by_priority(emails);
    EXPECT_EQ(uids(emails), (std::vector<std::string>{"d", "g", "f", "a", "b", "c", "e", "h"}));
}

TEST(MatchScoreFilter, ThresholdsPerSensitivity) {
    EXPECT_EQ(match_score_threshold("strict"), 4);
    EXPECT_EQ(match_score_threshold("balanced"), 3);
    EXPECT_EQ(match_score_threshold("broad"), 1);
    // An unknown sensitivity gets the same threshold as balanced.
    EXPECT_EQ(match_score_threshold("whatever"), 3);
}

TEST(MatchScoreFilter, DropsLowScoredJobsAndMovesEmptiedListings) {
    // The low job goes and the ungraded one stays, because a missing score is never held against a
    // job. One remaining job is enough to keep the email among the listings.
    json partly = classified("partly", {{"category", "JOB_LISTING"},
                                        {"salary_ok", true},
                                        {"jobs", json::array({job("Low", {{"match_score", 2}}), job("Ungraded")})}});
    // Both scores are below 3, so no job is left and the whole email has to move.
    json wholly =
        classified("wholly", {{"category", "JOB_LISTING"},
                              {"salary_ok", true},
                              {"jobs", json::array({job("A", {{"match_score", 2}}), job("B", {{"match_score", 2}})})}});
    // An empty job list is not an emptied one: nothing was dropped, so the email stays a listing.
    json no_jobs = classified("empty", {{"category", "JOB_LISTING"}, {"jobs", json::array()}});
    // A score equal to the threshold passes, and the text "2" is not compared as a number, so that
    // job stays as well.
    json kept_all =
        classified("good", {{"category", "JOB_LISTING"},
                            {"jobs", json::array({job("C", {{"match_score", 3}}), job("D", {{"match_score", "2"}})})}});
    json irrelevant = json::array({classified("old", {{"category", "IRRELEVANT"}})});

    ::testing::internal::CaptureStderr();
    Listings out = apply_match_score_filter(json::array({partly, wholly, no_jobs, kept_all}), irrelevant, "balanced");
    const std::string log = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(uids(out.job_listings), (std::vector<std::string>{"partly", "empty", "good"}));
    // Moved emails are appended after those that were already irrelevant.
    EXPECT_EQ(uids(out.irrelevant), (std::vector<std::string>{"old", "wholly"}));
    EXPECT_EQ(out.job_listings[0]["classification"]["jobs"], json::array({job("Ungraded")}));
    EXPECT_EQ(out.job_listings[2], kept_all) << "nothing dropped, nothing changed";
    // It was true on input; the move sets it to false although the salary was not what failed.
    EXPECT_EQ(out.irrelevant[1]["classification"]["salary_ok"], false);
    // The moved email keeps its full job list with the scores, not the empty list the filter
    // arrived at.
    EXPECT_EQ(out.irrelevant[1]["classification"]["jobs"], wholly["classification"]["jobs"]);
    // One line for each dropped job, then one for the email that lost all of its jobs. The
    // ungraded job and the text score leave no trace.
    EXPECT_EQ(log,
              "[FILTER] match_score=2 < 3 (balanced): 'Low' @ 'Acme'\n"
              "[FILTER] match_score=2 < 3 (balanced): 'A' @ 'Acme'\n"
              "[FILTER] match_score=2 < 3 (balanced): 'B' @ 'Acme'\n"
              "[FILTER] All jobs below score threshold → irrelevant: 'Subject wholly'\n");
}

TEST(MatchScoreFilter, StrictAndBroad) {
    json listing =
        classified("l", {{"category", "JOB_LISTING"},
                         {"jobs", json::array({job("A", {{"match_score", 3}}), job("B", {{"match_score", 1}})})}});
    // Strict asks for 4, so the scores 3 and 1 both fall short and the listing moves out.
    EXPECT_TRUE(apply_match_score_filter(json::array({listing}), json::array(), "strict").job_listings.empty());
    Listings broad = apply_match_score_filter(json::array({listing}), json::array(), "broad");
    ASSERT_EQ(broad.job_listings.size(), 1u);
    // Broad asks for 1, and a score of exactly 1 meets it, so both jobs stay.
    EXPECT_EQ(broad.job_listings[0]["classification"]["jobs"].size(), 2u);
}

TEST(SalaryRecheck, OnlyJobsWhoseDescriptionWasReadAreChecked) {
    // Both ends of the range lie under the hourly minimum of 50 passed below, and this is the
    // email's only job, so the email must move.
    json hourly_low = classified(
        "low", {{"category", "JOB_LISTING"},
                {"salary_ok", true},
                {"jobs", json::array({job("A", {{"jd_fetched", true}, {"salary", "$24.00 - $29.00 per hour"}})})}});
    // $20/hr would fail as well, but without jd_fetched the job is not checked at all.
    json not_fetched =
        classified("unread", {{"category", "JOB_LISTING"}, {"jobs", json::array({job("B", {{"salary", "$20/hr"}})})}});
    // $30/hr fails the hourly minimum and $140K passes the yearly one of 100000. One passing job
    // keeps the email.
    json mixed = classified("mixed", {{"category", "JOB_LISTING"},
                                      {"jobs", json::array({job("C", {{"jd_fetched", true}, {"salary", "$30/hr"}}),
                                                            job("D", {{"jd_fetched", true}, {"salary", "$140K"}})})}});
    json no_jobs = classified("none", {{"category", "JOB_LISTING"}, {"jobs", json::array()}});
    // A salary may be a JSON number instead of text; 60000 is held against the yearly minimum and
    // fails.
    json numeric = classified(
        "numeric",
        {{"category", "JOB_LISTING"}, {"jobs", json::array({job("E", {{"jd_fetched", true}, {"salary", 60000}})})}});

    ::testing::internal::CaptureStderr();
    Listings out = recheck_salaries_after_enrichment(json::array({hourly_low, not_fetched, mixed, no_jobs, numeric}),
                                                     json::array(), 50.0, 100000.0);
    const std::string log = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(uids(out.job_listings), (std::vector<std::string>{"unread", "mixed", "none"}));
    EXPECT_EQ(uids(out.irrelevant), (std::vector<std::string>{"low", "numeric"}));
    EXPECT_EQ(out.irrelevant[0]["classification"]["salary_ok"], false);
    EXPECT_EQ(out.irrelevant[0]["classification"]["jobs"][0]["salary_ok"], false);
    // An unchecked job must not gain the key, since a value there would look like a verdict.
    EXPECT_FALSE(out.job_listings[0]["classification"]["jobs"][0].contains("salary_ok"));
    // The failing job stays in the kept email and is marked, not removed. The passing job next to
    // it gets no mark, so a missing key covers both passed and unchecked.
    EXPECT_EQ(out.job_listings[1]["classification"]["jobs"][0]["salary_ok"], false);
    EXPECT_FALSE(out.job_listings[1]["classification"]["jobs"][1].contains("salary_ok"));
    EXPECT_EQ(log,
              "[SALARY FILTER] Moved to irrelevant after enrichment: 'Subject low'\n"
              "[SALARY FILTER] Moved to irrelevant after enrichment: 'Subject numeric'\n");
}

TEST(ApplyGrading, FoldsTheAnswerIntoTheJob) {
    struct Case {
        const char* name;
        json job;
        // How many jobs the email holds. With one job its grade also speaks for the email; with
        // more, the classification must stay as it was.
        size_t job_count;
        json answer;
        json expected_job;
        json expected_resume_match;  // the classification's afterwards
    };
    // An answer with every field filled, shared by the first three cases so that only the job's
    // salary and the job count differ between them.
    const json full = {{"resume_match", true},
                       {"match_score", 4},
                       {"match_notes", "Strong C++ fit"},
                       {"key_requirements", {"C++", "Linux"}},
                       {"salary", "$150K"},
                       {"remote_ok", true}};
    // The answer's salary fills a null one but never replaces the email's own: $120K stays, null
    // becomes $150K. Notes that call the text encoded void the grade, so a match of true and a
    // score of 5 both become null. An empty answer still marks the description as fetched and
    // keeps the job's earlier resume_match, while the other fields get null or an empty list.
    const Case cases[] = {
        {"full answer, one job", job("A"), 1, full,
         job("A", {{"jd_fetched", true},
                   {"resume_match", true},
                   {"match_score", 4},
                   {"match_notes", "Strong C++ fit"},
                   {"key_requirements", {"C++", "Linux"}},
                   {"remote_ok", true},
                   {"salary", "$150K"}}),
         true},
        {"the email's own salary wins", job("A", {{"salary", "$120K"}}), 1, full,
         job("A", {{"salary", "$120K"},
                   {"jd_fetched", true},
                   {"resume_match", true},
                   {"match_score", 4},
                   {"match_notes", "Strong C++ fit"},
                   {"key_requirements", {"C++", "Linux"}},
                   {"remote_ok", true}}),
         true},
        {"two jobs leave the classification alone", job("A"), 2, full,
         job("A", {{"jd_fetched", true},
                   {"resume_match", true},
                   {"match_score", 4},
                   {"match_notes", "Strong C++ fit"},
                   {"key_requirements", {"C++", "Linux"}},
                   {"remote_ok", true},
                   {"salary", "$150K"}}),
         "untouched"},
        {"unreadable description", job("A"), 1,
         json{{"resume_match", true}, {"match_score", 5}, {"match_notes", "The text looks like Encoded data"}},
         job("A", {{"jd_fetched", true},
                   {"resume_match", nullptr},
                   {"match_score", nullptr},
                   {"match_notes", "The text looks like Encoded data"},
                   {"key_requirements", json::array()},
                   {"remote_ok", nullptr}}),
         "untouched"},
        {"empty answer keeps the job's match", job("A", {{"resume_match", false}}), 1, json::object(),
         job("A", {{"resume_match", false},
                   {"jd_fetched", true},
                   {"match_score", nullptr},
                   {"match_notes", nullptr},
                   {"key_requirements", json::array()},
                   {"remote_ok", nullptr}}),
         "untouched"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // apply_grading changes its arguments in place and the cases are const, so each run works
        // on a copy.
        json graded = c.job;
        // A text that no answer in the table contains, so a write of true, false or null to this
        // key would show.
        json classification = {{"category", "JOB_LISTING"}, {"resume_match", "untouched"}};
        apply_grading(graded, classification, c.job_count, c.answer);
        EXPECT_EQ(graded, c.expected_job);
        EXPECT_EQ(classification["resume_match"], c.expected_resume_match);
    }
}

}  // namespace
}  // namespace quillory::email_classifier
