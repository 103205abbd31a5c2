// The table interface against a real PostgreSQL: row-level security between two users, the JWT
// checks, PostgREST's statuses and error bodies, embedding, upserts, and names and values that try
// to reach the SQL text.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "emulator_stack.h"
#include "jwt.h"

namespace quillory::testing {
namespace {

using cloud_emulator::jwt::sign_hs256;
using cloud_emulator::jwt::unix_seconds;

// All tests of this fixture share one stack and leave their rows behind. Each test signs up its
// own users, and row-level security hides the rows of earlier tests, so expected counts and reused
// keys such as "one" stay valid.
class RestApiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { stack = new CloudEmulatorStack(); }
    static void TearDownTestSuite() {
        delete stack;
        stack = nullptr;
    }

    struct User {
        std::string id;
        std::string token;
    };
    // The counter gives every user of the suite a different address, which the shared stack needs
    // because accounts outlive the test that made them.
    static User new_user() {
        static int counter = 0;
        json session = stack->sign_up("rest-user-" + std::to_string(++counter) + "@example.test");
        return {session["user"]["id"].get<std::string>(), session["access_token"].get<std::string>()};
    }
    // Asks for the stored row back, so callers can read generated ids and defaults from body[0]. A
    // refusal comes back through the same answer, with an error object as its body.
    static CloudAnswer insert(const User& user, const std::string& table, const json& row) {
        return stack->call("POST", "/rest/v1/" + table, user.token, row, {{"Prefer", "return=representation"}});
    }

    static CloudEmulatorStack* stack;
};
CloudEmulatorStack* RestApiTest::stack = nullptr;

TEST_F(RestApiTest, UsersNeverReachEachOthersRows) {
    User a = new_user(), b = new_user();
    // Scores and feedback refer to a job, so B's job has to exist before the table of cases can be
    // built.
    CloudAnswer b_job = insert(b, "scout_jobs", {{"dedupe_key", "b-job"}, {"source", "jsearch"}});
    ASSERT_EQ(b_job.status, 201) << b_job.text;
    json job_id = b_job.body[0]["id"];
    struct Case {
        std::string table;
        json row;
    };
    // One smallest acceptable row per table. The scout_jobs entry uses the key "k" because B
    // already holds "b-job", and a repeat would be a conflict.
    const std::vector<Case> cases = {
        {"scan_runs", {{"local_id", 1}, {"run_at", "2026-03-01T09:15:02.417"}}},
        {"email_flags", {{"uid", "INBOX::1"}, {"flag", "interested"}}},
        {"classification_corrections", {{"uid", "INBOX::1"}, {"correct_category", "interview"}}},
        {"scout_runs", {{"status", "running"}}},
        {"scout_jobs", {{"dedupe_key", "k"}, {"source", "adzuna"}}},
        {"scout_scores", {{"job_id", job_id}, {"score", 70}, {"verdict", "maybe"}}},
        {"scout_feedback", {{"job_id", job_id}, {"action", "skip"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        CloudAnswer stored = insert(b, c.table, c.row);
        ASSERT_EQ(stored.status, 201) << stored.text;
        EXPECT_EQ(stored.body[0]["user_id"], b.id);  // user_id defaults to auth.uid()
        // Built from the generated id, for example "?id=eq.12", so A aims at exactly the row B has
        // just stored.
        std::string row_filter = "?id=eq." + json_util::dump_compact(stored.body[0]["id"]);
        const httplib::Headers representation = {{"Prefer", "return=representation"}};

        // Row-level security filters a read and raises no error, so A gets a successful empty list
        // even when asking for B's id by name.
        CloudAnswer read = stack->call("GET", "/rest/v1/" + c.table + "?user_id=eq." + b.id, a.token);
        EXPECT_EQ(read.status, 200);
        EXPECT_EQ(read.body, json::array());
        // A write to a hidden row also succeeds while matching nothing. Asking for the
        // representation makes that visible as an empty array; without it the answer would have no
        // body to check.
        CloudAnswer patched = stack->call("PATCH", "/rest/v1/" + c.table + row_filter, a.token, c.row, representation);
        EXPECT_EQ(patched.status, 200);
        EXPECT_EQ(patched.body, json::array());
        CloudAnswer deleted =
            stack->call("DELETE", "/rest/v1/" + c.table + row_filter, a.token, nullptr, representation);
        EXPECT_EQ(deleted.body, json::array());
        // An insert has no existing row to filter, so here the policy check fails as an error. The
        // row also repeats B's conflict key in the tables that have one, and PostgreSQL checks the
        // policy before the unique constraint. The expected result is therefore 403 with 42501,
        // not a 409 that would reveal the key is taken.
        json forged = c.row;
        forged["user_id"] = b.id;
        CloudAnswer planted = insert(a, c.table, forged);
        EXPECT_EQ(planted.status, 403);
        EXPECT_EQ(planted.body["code"], "42501");
        EXPECT_EQ(planted.body["message"], "new row violates row-level security policy for table \"" + c.table + "\"");

        // Read with B's token, because A would see an empty list whether or not the row still
        // existed.
        CloudAnswer still = stack->call("GET", "/rest/v1/" + c.table + row_filter, b.token);
        EXPECT_EQ(still.body.size(), 1u) << "the owner's row survived";
    }
    // A's own score or feedback may not point at B's job, even under A's user id.
    for (const auto& table : {"scout_scores", "scout_feedback"}) {
        // These rows leave user_id to its default, A's own id, so only the job they refer to can
        // cause the refusal.
        json row = table == std::string("scout_scores") ? json{{"job_id", job_id}, {"score", 1}, {"verdict", "skip"}}
                                                        : json{{"job_id", job_id}, {"action", "skip"}};
        EXPECT_EQ(insert(a, table, row).status, 403) << table;
    }
    // Nor may A hand a row over to B.
    CloudAnswer own = insert(a, "email_flags", {{"uid", "mine"}, {"flag", "x"}});
    // The row is A's, so the update finds it. The changed row would belong to B, and the policy's
    // check on the new values rejects it.
    CloudAnswer moved = stack->call("PATCH", "/rest/v1/email_flags?uid=eq.mine", a.token, {{"user_id", b.id}});
    EXPECT_EQ(moved.status, 403);
}

// Ids come only from the database: an explicit one could later collide with another user's insert,
// or tell which ids exist.
TEST_F(RestApiTest, RowIdsCannotBeChosenByTheCaller) {
    User a = new_user(), b = new_user();
    CloudAnswer job = insert(a, "scout_jobs", {{"dedupe_key", "own"}, {"source", "jsearch"}});
    ASSERT_EQ(job.status, 201) << job.text;
    const json job_id = job.body[0]["id"];
    // Below the bigint maximum of 9223372036854775807, so the value itself is valid for the
    // column, and far above what the id sequence reaches in a test.
    const long long huge = 9000000000000000000LL;
    const std::vector<std::pair<std::string, json>> cases = {
        {"scan_runs", {{"local_id", 7}}},
        {"email_flags", {{"uid", "INBOX::7"}, {"flag", "x"}}},
        {"classification_corrections", {{"uid", "INBOX::7"}, {"correct_category", "REJECTION"}}},
        {"scout_runs", {{"status", "running"}}},
        {"scout_jobs", {{"dedupe_key", "chosen"}, {"source", "adzuna"}}},
        {"scout_scores", {{"job_id", job_id}, {"score", 50}, {"verdict", "maybe"}}},
        {"scout_feedback", {{"job_id", job_id}, {"action", "skip"}}},
    };
    for (const auto& [table, row] : cases) {
        SCOPED_TRACE(table);
        json chosen = row;
        chosen["id"] = huge;
        // PostgreSQL raises 428C9 when an ordinary insert gives a value for a GENERATED ALWAYS
        // identity column.
        CloudAnswer refused = insert(a, table, chosen);
        EXPECT_EQ(refused.status, 400) << refused.text;
        EXPECT_EQ(refused.body["code"], "428C9") << refused.text;
        // The same row without the id is accepted, which shows that the id alone caused the
        // refusal. It also shows that the refused insert stored nothing: a leftover score for this
        // job would make this one a duplicate.
        CloudAnswer stored = insert(a, table, row);
        ASSERT_EQ(stored.status, 201) << stored.text;
        ASSERT_TRUE(stored.body[0]["id"].is_number_integer());
        EXPECT_LT(stored.body[0]["id"].get<long long>(), huge);
        const std::string own_row = "/rest/v1/" + table + "?id=eq." + json_util::dump_compact(stored.body[0]["id"]);
        // The identity column is closed to updates as well, so a row cannot be moved to a chosen
        // id after it was inserted.
        CloudAnswer moved = stack->call("PATCH", own_row, a.token, {{"id", huge}});
        EXPECT_EQ(moved.status, 400) << moved.text;
        // Confirms that neither the insert nor the update left a row under the chosen id.
        EXPECT_EQ(stack->call("GET", "/rest/v1/" + table + "?id=eq." + std::to_string(huge), a.token).body,
                  json::array());
    }
    // Another user's inserts go on as before.
    EXPECT_EQ(insert(b, "email_flags", {{"uid", "INBOX::7"}, {"flag", "x"}}).status, 201);
}

TEST_F(RestApiTest, RefusalsCarryPostgrestBodies) {
    User a = new_user();
    // Two rows are needed below: "one" is the key the duplicate case repeats, and both together
    // make an unfiltered read too large for a single-object answer.
    insert(a, "email_flags", {{"uid", "one"}, {"flag", "x"}});
    insert(a, "email_flags", {{"uid", "two"}, {"flag", "x"}});
    json expired_claims = {
        {"sub", a.id}, {"role", "authenticated"}, {"aud", "authenticated"}, {"exp", unix_seconds() - 5}};
    // Signed with the right secret before exp is changed on the next line, so expiry is the only
    // thing wrong with this token.
    std::string expired = sign_hs256(expired_claims, stack->jwt_secret());
    // The forged token gets ten more minutes of life, so only its signature can be the reason for
    // the refusal.
    expired_claims["exp"] = unix_seconds() + 600;
    std::string forged = sign_hs256(expired_claims, "another secret of at least thirty-two characters");
    const httplib::Headers singular = {{"Accept", "application/vnd.pgrst.object+json"}};
    struct Case {
        std::string name, method, path, token;
        json body;
        httplib::Headers headers;
        int status;
        std::string code, message;
    };
    // Every request here is refused, so the cases leave the two rows as they were and do not
    // depend on their order. A null body is sent as no body. The last case sends a quoted JSON
    // string: it parses, but it is not a row or a list of rows.
    const std::vector<Case> cases = {
        {"anonymous read",
         "GET",
         "/rest/v1/email_flags",
         "",
         nullptr,
         {},
         401,
         "42501",
         "permission denied for table email_flags"},
        {"expired token", "GET", "/rest/v1/email_flags", expired, nullptr, {}, 401, "PGRST301", "JWT expired"},
        {"foreign signature",
         "GET",
         "/rest/v1/email_flags",
         forged,
         nullptr,
         {},
         401,
         "PGRST301",
         "JWSError JWSInvalidSignature"},
        {"not a token",
         "GET",
         "/rest/v1/email_flags",
         "garbage",
         nullptr,
         {},
         401,
         "PGRST301",
         "JWT could not be decoded"},
        {"no row for singular", "GET", "/rest/v1/email_flags?uid=eq.none", a.token, nullptr, singular, 406, "PGRST116",
         "JSON object requested, multiple (or no) rows returned"},
        {"two rows for singular", "GET", "/rest/v1/email_flags", a.token, nullptr, singular, 406, "PGRST116",
         "JSON object requested, multiple (or no) rows returned"},
        {"duplicate without merge",
         "POST",
         "/rest/v1/email_flags",
         a.token,
         {{"uid", "one"}, {"flag", "y"}},
         {},
         409,
         "23505",
         "duplicate key value violates unique constraint \"email_flags_user_id_uid_key\""},
        {"null in a required column",
         "POST",
         "/rest/v1/email_flags",
         a.token,
         {{"uid", "three"}, {"flag", nullptr}},
         {},
         400,
         "23502",
         "null value in column \"flag\" of relation \"email_flags\" violates not-null constraint"},
        {"unknown body column",
         "POST",
         "/rest/v1/email_flags",
         a.token,
         {{"uid", "x"}, {"nope", 1}},
         {},
         400,
         "PGRST204",
         "Could not find the 'nope' column of 'email_flags' in the schema cache"},
        {"unknown filter column",
         "GET",
         "/rest/v1/email_flags?nope=eq.1",
         a.token,
         nullptr,
         {},
         400,
         "42703",
         "column email_flags.nope does not exist"},
        {"bad order",
         "GET",
         "/rest/v1/email_flags?order=uid.sideways",
         a.token,
         nullptr,
         {},
         400,
         "PGRST100",
         "\"failed to parse order (uid.sideways)\""},
        {"value of the wrong type",
         "GET",
         "/rest/v1/email_flags?id=eq.abc",
         a.token,
         nullptr,
         {},
         400,
         "22P02",
         "invalid input syntax for type bigint: \"abc\""},
        {"unknown table",
         "GET",
         "/rest/v1/nothing_here",
         a.token,
         nullptr,
         {},
         404,
         "42P01",
         "relation \"public.nothing_here\" does not exist"},
        {"unknown relation",
         "GET",
         "/rest/v1/email_flags?select=*,scan_runs(*)",
         a.token,
         nullptr,
         {},
         400,
         "PGRST200",
         "Could not find a relationship between 'email_flags' and 'scan_runs' in the schema cache"},
        {"invalid json",
         "POST",
         "/rest/v1/email_flags",
         a.token,
         "not an object",
         {},
         400,
         "PGRST102",
         "Empty or invalid json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CloudAnswer answer = stack->call(c.method, c.path, c.token, c.body, c.headers);
        EXPECT_EQ(answer.status, c.status) << answer.text;
        // Stops at a body that is not an object, because looking up a key in a JSON string or
        // array throws.
        ASSERT_TRUE(answer.body.is_object()) << answer.text;
        EXPECT_EQ(answer.body["code"], c.code);
        EXPECT_EQ(answer.body["message"], c.message);
        // Both keys have to be present even when their value is null.
        EXPECT_TRUE(answer.body.contains("details") && answer.body.contains("hint"));
        // A 401 names the scheme to use, for the anonymous read as well as for bad tokens. rfind
        // with position 0 tests whether the header starts with "Bearer".
        if (c.status == 401) {
            EXPECT_EQ(answer.header("WWW-Authenticate").rfind("Bearer", 0), 0u);
        }
    }
}

// The single-object form can only be judged after the update has found its rows, so a refusal has
// to leave the data as it was.
TEST_F(RestApiTest, SingularWriteThatMatchesManyRowsChangesNothing) {
    User a = new_user();
    insert(a, "email_flags", {{"uid", "one"}, {"flag", "x"}});
    insert(a, "email_flags", {{"uid", "two"}, {"flag", "x"}});
    CloudAnswer patched =
        stack->call("PATCH", "/rest/v1/email_flags?flag=eq.x", a.token, {{"flag", "changed"}},
                    {{"Accept", "application/vnd.pgrst.object+json"}, {"Prefer", "return=representation"}});
    EXPECT_EQ(patched.status, 406);
    EXPECT_EQ(patched.body["details"], "The result contains 2 rows");
    // Filters on the old value: had the update been kept, both rows would now read "changed" and
    // this list would be empty.
    CloudAnswer rows = stack->call("GET", "/rest/v1/email_flags?flag=eq.x", a.token);
    EXPECT_EQ(rows.body.size(), 2u);
}

TEST_F(RestApiTest, UpsertOnConflictTargetsKeepsOneRow) {
    User a = new_user();
    const httplib::Headers merge = {{"Prefer", "return=representation,resolution=merge-duplicates"}};
    // The two rows of a case agree in every conflict column and differ in changed_column, so a
    // merge shows up as the second value under the first id.
    struct Case {
        std::string table, conflict;
        json first, second;
        std::string changed_column;
    };
    // The score case needs a job to refer to. Its conflict key is job_id alone, so both of its
    // rows name this job.
    CloudAnswer job = insert(a, "scout_jobs", {{"dedupe_key", "for-score"}, {"source", "jsearch"}});
    const std::vector<Case> cases = {
        {"scan_runs",
         "user_id,run_at",
         {{"local_id", 5}, {"run_at", "2026-03-01T09:15:02.417"}, {"emails_scanned", 1}},
         {{"local_id", 9}, {"run_at", "2026-03-01T09:15:02.417"}, {"emails_scanned", 2}},
         "emails_scanned"},
        {"email_flags", "user_id,uid", {{"uid", "u"}, {"flag", "a"}}, {{"uid", "u"}, {"flag", "b"}}, "flag"},
        {"classification_corrections",
         "user_id,uid",
         {{"uid", "u"}, {"correct_category", "a"}},
         {{"uid", "u"}, {"correct_category", "b"}},
         "correct_category"},
        {"scout_jobs",
         "user_id,dedupe_key",
         {{"dedupe_key", "d"}, {"source", "a"}},
         {{"dedupe_key", "d"}, {"source", "b"}},
         "source"},
        {"scout_scores",
         "job_id",
         {{"job_id", job.body[0]["id"]}, {"score", 1}, {"verdict", "skip"}},
         {{"job_id", job.body[0]["id"]}, {"score", 2}, {"verdict", "skip"}},
         "score"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        json first = c.first, second = c.second;
        // user_id is part of most of the conflict targets and is sent explicitly here. It equals
        // the caller's id, so the row policies accept it.
        first["user_id"] = second["user_id"] = a.id;
        std::string path = "/rest/v1/" + c.table + "?on_conflict=" + c.conflict;
        CloudAnswer inserted = stack->call("POST", path, a.token, first, merge);
        CloudAnswer merged = stack->call("POST", path, a.token, second, merge);
        // The status tells the two outcomes apart: 201 when a row was created, 200 when an
        // existing one was merged into.
        EXPECT_EQ(inserted.status, 201) << inserted.text;
        EXPECT_EQ(merged.status, 200) << merged.text;
        // An unchanged id shows that the stored row was updated, not deleted and inserted again,
        // so references to it stay valid.
        EXPECT_EQ(merged.body[0]["id"], inserted.body[0]["id"]);
        EXPECT_EQ(merged.body[0][c.changed_column], second[c.changed_column]);
        // Searches within the header, because it may list other applied preferences next to this
        // one.
        EXPECT_NE(merged.header("Preference-Applied").find("resolution=merge-duplicates"), std::string::npos);
    }
    CloudAnswer plain =
        stack->call("POST", "/rest/v1/email_flags?on_conflict=user_id,uid", a.token, {{"uid", "plain"}, {"flag", "a"}});
    // The key "plain" is new, so naming a conflict target without asking for a merge is an
    // ordinary insert.
    EXPECT_EQ(plain.status, 201);
    EXPECT_EQ(plain.text, "");  // return=minimal is the default
}

TEST_F(RestApiTest, MissingAndNullColumnsComeBackAsDefaultsAndNulls) {
    User a = new_user();
    CloudAnswer minimal = insert(a, "scout_jobs", {{"dedupe_key", "bare"}, {"source", "adzuna"}});
    ASSERT_EQ(minimal.status, 201);
    // Only the two required values were sent, so everything else in this row comes from the column
    // defaults or is null.
    json row = minimal.body[0];
    EXPECT_EQ(row["title"], "");
    EXPECT_EQ(row["is_remote"], false);
    EXPECT_EQ(row["status"], "raw");
    // The default is the time of the insert, so only its type can be checked.
    EXPECT_TRUE(row["first_seen_at"].is_string());
    for (const auto& column : {"company", "salary_min", "posted_at", "raw", "digested_at"})
        EXPECT_TRUE(row[column].is_null()) << column;
    // A null sent by the caller is stored as null and accepted in columns that allow it, unlike
    // the required flag column in the refusal cases.
    CloudAnswer explicit_nulls = insert(
        a, "scout_jobs", {{"dedupe_key", "nulls"}, {"source", "adzuna"}, {"company", nullptr}, {"raw", nullptr}});
    EXPECT_TRUE(explicit_nulls.body[0]["company"].is_null());
    // A run without run_at keeps it null. PostgreSQL treats nulls as distinct in a unique
    // constraint by default, so such runs do not collide on (user_id, run_at).
    CloudAnswer run = insert(a, "scan_runs", {{"local_id", 9}});
    EXPECT_EQ(run.body[0]["results_json"], json::object());
    EXPECT_TRUE(run.body[0]["run_at"].is_null());
    // Bulk rows must share their keys unless ?columns= names them; then a missing key is null.
    CloudAnswer uneven = insert(a, "email_flags", json::array({{{"uid", "1"}, {"flag", "a"}}, {{"uid", "2"}}}));
    // The second row lacks "flag", and the whole request is refused before either row is stored.
    EXPECT_EQ(uneven.status, 400);
    EXPECT_EQ(uneven.body["code"], "PGRST102");
    // The %22 sequences are encoded double quotes around the column names. With the list given,
    // the second row may leave out "company", which is then taken as null.
    CloudAnswer named =
        stack->call("POST", "/rest/v1/scout_jobs?columns=%22dedupe_key%22,%22source%22,%22company%22", a.token,
                    json::array({{{"dedupe_key", "c1"}, {"source", "s"}, {"company", "Acme"}},
                                 {{"dedupe_key", "c2"}, {"source", "s"}}}),
                    {{"Prefer", "return=representation"}});
    ASSERT_EQ(named.status, 201) << named.text;
    // The returned rows follow the order in which they were sent.
    EXPECT_EQ(named.body[0]["company"], "Acme");
    EXPECT_TRUE(named.body[1]["company"].is_null());
}

TEST_F(RestApiTest, SelectEmbedsScoresOrdersAndLimits) {
    User a = new_user();
    CloudAnswer run = insert(a, "scout_runs", {{"status", "running"}});
    // Ids are kept in insertion order, which differs from date order on purpose: ids[0] is
    // January, ids[1] March and ids[2] February.
    std::vector<json> ids;
    for (const auto& [key, seen] : std::vector<std::pair<std::string, json>>{
             {"old", "2026-01-01T00:00:00Z"}, {"new", "2026-03-01T00:00:00Z"}, {"mid", "2026-02-01T00:00:00Z"}}) {
        ids.push_back(insert(a, "scout_jobs",
                             {{"dedupe_key", key}, {"source", "s"}, {"status", "scored"}, {"first_seen_at", seen}})
                          .body[0]["id"]);
    }
    // The score goes to the January job, the one that the limit of two cuts from the first
    // listing.
    insert(a, "scout_scores",
           {{"job_id", ids[0]},
            {"run_id", run.body[0]["id"]},
            {"score", 90},
            {"verdict", "apply"},
            {"reasons", {"fits"}}});
    CloudAnswer listed = stack->call("GET",
                                     "/rest/v1/scout_jobs?select=*,scout_scores(*)&user_id=eq." + a.id +
                                         "&status=eq.scored&order=first_seen_at.desc.nullslast&limit=2",
                                     a.token);
    ASSERT_EQ(listed.status, 200) << listed.text;
    ASSERT_EQ(listed.body.size(), 2u);
    // Newest first gives March, February, January, that is ids[1], ids[2], ids[0], and the limit
    // keeps the first two.
    EXPECT_EQ(listed.body[0]["id"], ids[1]);
    EXPECT_EQ(listed.body[1]["id"], ids[2]);
    // job_id is unique in scout_scores, so a job has at most one score. It is embedded as a single
    // object, or as null when there is none, and not as a list.
    EXPECT_TRUE(listed.body[0]["scout_scores"].is_null());
    // The range is zero-based and includes both ends, so two rows are 0-1. The star stands for a
    // total that was not counted.
    EXPECT_EQ(listed.header("Content-Range"), "0-1/*");

    // The Accept value asks for the row itself instead of a list of one, and the nested select
    // limits the embedded score to two columns.
    CloudAnswer scored = stack->call(
        "GET", "/rest/v1/scout_jobs?select=id,scout_scores(score,reasons)&id=eq." + json_util::dump_compact(ids[0]),
        a.token, nullptr, {{"Accept", "application/vnd.pgrst.object+json"}});
    EXPECT_EQ(scored.status, 200);
    // The extra parentheses keep the commas inside the braces from being read as further macro
    // arguments.
    EXPECT_EQ(scored.body, (json{{"id", ids[0]}, {"scout_scores", {{"score", 90}, {"reasons", {"fits"}}}}}));
    // run_id is not unique, so a run embeds its scores as a list.
    CloudAnswer by_run = stack->call("GET", "/rest/v1/scout_runs?select=id,scout_scores(score)", a.token);
    // The user is new and has made one run, so the request needs no filter to find it.
    EXPECT_EQ(by_run.body[0]["scout_scores"], json::array({{{"score", 90}}}));

    CloudAnswer nulls_last = stack->call("GET", "/rest/v1/scan_runs?order=run_at.desc.nullslast", a.token);
    insert(a, "scan_runs", {{"local_id", 1}});
    insert(a, "scan_runs", {{"local_id", 2}, {"run_at", "2026-01-01T00:00:00"}});
    // PostgreSQL puts nulls first in a descending sort unless told otherwise. Without nullslast,
    // run 1 with its null run_at would come before run 2.
    nulls_last = stack->call("GET", "/rest/v1/scan_runs?select=local_id&order=run_at.desc.nullslast", a.token);
    EXPECT_EQ(nulls_last.body, json::array({{{"local_id", 2}}, {{"local_id", 1}}}));
}

TEST_F(RestApiTest, UpdateAndDeleteAnswerAsPostgrestDoes) {
    User a = new_user();
    json id = insert(a, "scout_jobs", {{"dedupe_key", "u"}, {"source", "s"}}).body[0]["id"];
    std::string path = "/rest/v1/scout_jobs?id=eq." + json_util::dump_compact(id);
    // Without a return preference a successful update answers 204 and no body.
    CloudAnswer quiet = stack->call("PATCH", path, a.token, {{"status", "scored"}});
    EXPECT_EQ(quiet.status, 204);
    CloudAnswer shown =
        stack->call("PATCH", path, a.token, {{"status", "digested"}, {"digested_at", "2026-03-01T10:00:00Z"}},
                    {{"Prefer", "return=representation"}});
    EXPECT_EQ(shown.status, 200);
    EXPECT_EQ(shown.body[0]["status"], "digested");
    // The time was sent with a Z suffix and comes back with a numeric offset. It is the same
    // instant, but a different string to compare with.
    EXPECT_EQ(shown.body[0]["digested_at"], "2026-03-01T10:00:00+00:00");
    CloudAnswer removed = stack->call("DELETE", path, a.token);
    EXPECT_EQ(removed.status, 204);
    // A deleted row reads as an empty list, not as an error.
    EXPECT_EQ(stack->call("GET", path, a.token).body, json::array());
}

TEST_F(RestApiTest, NamesAndValuesNeverBecomeSql) {
    User a = new_user();
    // This row gives the filters below something to return by mistake: if a condition such as
    // '1'='1' reached the SQL text, it would match and the list would not be empty.
    insert(a, "email_flags", {{"uid", "it's"}, {"flag", "x"}});
    struct Case {
        std::string path;
        int status;
    };
    // Filter values are plain data, so odd ones match nothing and answer 200. Names of columns and
    // tables and the order clause must be recognised, so odd ones there give 400 or 404. The last
    // case decodes to a list of two quoted values, a and b"), where the escaped quote and the
    // bracket belong to the second value.
    const std::vector<Case> cases = {
        {"/rest/v1/email_flags?uid=eq.x'%20OR%20'1'='1", 200},
        {"/rest/v1/email_flags?uid=eq.1;DROP%20TABLE%20email_flags", 200},
        {"/rest/v1/email_flags?select=uid%22,flag", 400},
        {"/rest/v1/email_flags%3BDROP%20TABLE%20email_flags", 404},
        {"/rest/v1/email_flags?order=uid;DROP%20TABLE%20email_flags", 400},
        {"/rest/v1/email_flags?uid=in.(%22a%22,%22b%5C%22)%22)", 200},
    };
    for (const auto& c : cases) {
        CloudAnswer answer = stack->call("GET", c.path, a.token);
        EXPECT_EQ(answer.status, c.status) << c.path << " " << answer.text;
        if (c.status == 200) {
            EXPECT_EQ(answer.body, json::array()) << c.path;
        }
    }
    // The apostrophe needs no escaping by the client. Finding the row also shows that the table is
    // still there after the requests above.
    CloudAnswer quoted = stack->call("GET", "/rest/v1/email_flags?uid=eq.it's", a.token);
    EXPECT_EQ(quoted.body.size(), 1u);
    // Inside a list the value may be quoted; the quotes are removed before comparing, and "other"
    // simply matches nothing.
    CloudAnswer listed = stack->call("GET", "/rest/v1/email_flags?uid=in.(%22it's%22,other)", a.token);
    EXPECT_EQ(listed.body.size(), 1u);
}

// With a one-second token lifetime the service's own token runs out: the table answers PostgREST's
// "JWT expired" 401, and a refreshed token works again, the client's recovery path.
TEST(ShortLivedTokenTest, ExpiredSessionTokenIsRefusedUntilRefreshed) {
    // The token lifetime is fixed when the emulator starts, so this test needs a stack of its own.
    CloudEmulatorStack stack({"--access-token-ttl", "1"});
    json session = stack.sign_up("short-lived@example.test");
    EXPECT_EQ(session["expires_in"], 1);
    std::string token = session["access_token"];
    CloudAnswer answer;
    // Polls every 100 milliseconds, up to 100 times, so it waits about ten seconds at most. Until
    // the token expires each read must be a normal empty list. If it never expires, the last
    // answer is still 200 and the status check after the loop fails.
    for (int attempt = 0; attempt < 100; ++attempt) {
        answer = stack.call("GET", "/rest/v1/email_flags", token);
        if (answer.status != 200) break;
        EXPECT_EQ(answer.body, json::array());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(answer.status, 401);
    // Compares the whole body, so an extra or absent key fails too.
    EXPECT_EQ(answer.body,
              (json{{"code", "PGRST301"}, {"details", nullptr}, {"hint", nullptr}, {"message", "JWT expired"}}));
    EXPECT_EQ(answer.header("WWW-Authenticate"), "Bearer error=\"invalid_token\", error_description=\"JWT expired\"");

    // The refresh is sent with an empty token, so call adds only the project key and no expired
    // bearer header.
    CloudAnswer refreshed = stack.call("POST", "/auth/v1/token?grant_type=refresh_token", {},
                                       {{"refresh_token", session["refresh_token"]}});
    ASSERT_EQ(refreshed.status, 200) << refreshed.text;
    EXPECT_GT(refreshed.body["expires_at"].get<long long>(), session["expires_at"].get<long long>());
    std::string fresh = refreshed.body["access_token"];
    cloud_emulator::jwt::Verified verified = cloud_emulator::jwt::verify_hs256(fresh, stack.jwt_secret());
    // The new token also lives for one second and may have run out by now, so the current verdict
    // can be valid or expired. This check rules out only a wrong signature, before the claims are
    // used.
    ASSERT_NE(verified.verdict, cloud_emulator::jwt::Verdict::bad_signature);
    // Checking again as of the token's own issue time takes the clock out of the result: at that
    // moment it must be valid, however slowly the test runs.
    auto issued = std::chrono::system_clock::time_point(std::chrono::seconds(verified.claims["iat"].get<long long>()));
    EXPECT_EQ(cloud_emulator::jwt::verify_hs256(fresh, stack.jwt_secret(), issued).verdict,
              cloud_emulator::jwt::Verdict::valid);
}

// The hosted service answers a read with at most its max-rows (1,000 unless configured), whatever
// limit the read asks for; Content-Range tells which rows came. Clients page with limit and offset.
TEST_F(RestApiTest, ReadsAreCutAtAThousandRowsByDefault) {
    User a = new_user();
    json rows = json::array();
    // One row more than the cap, named u0 to u1000, so that exactly one is left for a second page.
    for (int i = 0; i < 1001; ++i) rows.push_back({{"uid", "u" + std::to_string(i)}, {"flag", "f"}});
    CloudAnswer stored = stack->call("POST", "/rest/v1/email_flags", a.token, rows);
    ASSERT_EQ(stored.status, 201) << stored.text;
    CloudAnswer all = stack->call("GET", "/rest/v1/email_flags?select=uid", a.token);
    EXPECT_EQ(all.body.size(), 1000u);
    EXPECT_EQ(all.header("Content-Range"), "0-999/*");
    // A limit above the cap does not raise it.
    CloudAnswer asked = stack->call("GET", "/rest/v1/email_flags?select=uid&limit=5000", a.token);
    EXPECT_EQ(asked.body.size(), 1000u);
    // The offset skips u0 to u999 and leaves u1000. Ordering by id makes the page predictable, as
    // ids were given out in the order of the array. A page of one row has the same number at both
    // ends of its range.
    CloudAnswer rest = stack->call("GET", "/rest/v1/email_flags?select=uid&order=id.asc&offset=1000", a.token);
    EXPECT_EQ(rest.body, json::array({{{"uid", "u1000"}}}));
    EXPECT_EQ(rest.header("Content-Range"), "1000-1000/*");
}

TEST(RestApiMaxRowsTest, ConfiguredCapLimitsEveryRead) {
    // The cap is also a start option, so this test runs its own stack, with a cap small enough to
    // trace by hand.
    CloudEmulatorStack stack({"--max-rows", "3"});
    json session = stack.sign_up("capped@example.test");
    const std::string token = session["access_token"];
    json rows = json::array();
    for (int i = 1; i <= 5; ++i) rows.push_back({{"uid", std::to_string(i)}, {"flag", "f"}});
    ASSERT_EQ(stack.call("POST", "/rest/v1/email_flags", token, rows).status, 201);
    struct Case {
        std::string query;
        json uids;
    };
    // The smaller of limit and cap applies, counted after the offset. A limit of 10 yields 3 rows
    // and a limit of 2 yields 2. Offset 3 leaves rows 4 and 5, and offset 4 leaves only row 5
    // although three were asked for.
    const std::vector<Case> cases = {
        {"", json::array({"1", "2", "3"})},        {"&limit=10", json::array({"1", "2", "3"})},
        {"&limit=2", json::array({"1", "2"})},     {"&offset=3", json::array({"4", "5"})},
        {"&limit=3&offset=4", json::array({"5"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        // The base path already has a query, so each case is appended with its own leading
        // ampersand.
        CloudAnswer answer = stack.call("GET", "/rest/v1/email_flags?select=uid&order=id.asc" + c.query, token);
        ASSERT_EQ(answer.status, 200) << answer.text;
        json uids = json::array();
        for (const auto& row : answer.body) uids.push_back(row["uid"]);
        EXPECT_EQ(uids, c.uids);
    }
    // Writes that return their rows are not cut.
    json more = json::array();
    for (int i = 6; i <= 10; ++i) more.push_back({{"uid", std::to_string(i)}, {"flag", "f"}});
    CloudAnswer written =
        stack.call("POST", "/rest/v1/email_flags", token, more, {{"Prefer", "return=representation"}});
    // Five rows come back although the cap is 3.
    EXPECT_EQ(written.body.size(), 5u);
}

}  // namespace
}  // namespace quillory::testing
