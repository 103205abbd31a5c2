// cloud/migrations applied by the start script to a fresh PostgreSQL prepared like a hosted
// project: the tables, their conflict keys, defaults, grants and row-level security.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "emulator_stack.h"

namespace quillory::testing {
namespace {

using cloud_emulator::PgConnection;

std::string one_value(PgConnection& db, const std::string& sql, const cloud_emulator::PgParams& params = {}) {
    cloud_emulator::PgResult result = db.exec(sql, params);
    return result.rows() == 0 ? std::string("<none>") : result.value(0, 0).value_or("<null>");
}

class MigrationsTest : public ::testing::Test {
protected:
    // One stack serves all tests of the fixture, since starting one means a new PostgreSQL and a
    // full run of the migrations. The tests only read the catalog, so they can share it in any
    // order.
    static void SetUpTestSuite() { stack = new CloudEmulatorStack(); }
    static void TearDownTestSuite() {
        delete stack;
        stack = nullptr;
    }
    static CloudEmulatorStack* stack;
};
CloudEmulatorStack* MigrationsTest::stack = nullptr;

TEST_F(MigrationsTest, EveryTableIsPerUserWithItsConflictKey) {
    PgConnection& db = stack->database();
    struct Case {
        std::string table;
        std::string unique_columns;  // the conflict target the app names
    };
    // An empty string means the table has no unique constraint; the query below turns the null of
    // an empty aggregate into the same empty string.
    const std::vector<Case> cases = {
        {"scan_runs", "user_id,run_at"},
        {"email_flags", "user_id,uid"},
        {"classification_corrections", "user_id,uid"},
        {"scout_runs", ""},
        {"scout_jobs", "user_id,dedupe_key"},
        {"scout_scores", "job_id"},
        {"scout_feedback", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        std::string oid = "public." + c.table;
        // Without row-level security switched on for the table, its policies would exist but have
        // no effect.
        EXPECT_EQ(one_value(db, "SELECT relrowsecurity::text FROM pg_class WHERE oid = $1::regclass", {oid}), "true");
        // The default fills in the caller's id when an insert leaves user_id out.
        EXPECT_EQ(one_value(db,
                            "SELECT column_default FROM information_schema.columns WHERE table_schema = 'public' "
                            "AND table_name = $1 AND column_name = 'user_id'",
                            {c.table}),
                  "auth.uid()");
        EXPECT_EQ(one_value(db,
                            "SELECT is_nullable FROM information_schema.columns WHERE table_schema = 'public' "
                            "AND table_name = $1 AND column_name = 'user_id'",
                            {c.table}),
                  "NO");
        // conkey lists column numbers, and WITH ORDINALITY keeps their order, so "user_id,uid"
        // differs from "uid,user_id". Type 'u' leaves out the primary key. The columns of all
        // unique constraints run together, so a second constraint on the table would fail this
        // check as well.
        EXPECT_EQ(one_value(db,
                            "SELECT coalesce(string_agg(a.attname, ',' ORDER BY k.n), '') FROM pg_constraint con "
                            "CROSS JOIN LATERAL unnest(con.conkey) WITH ORDINALITY k(attnum, n) "
                            "JOIN pg_attribute a ON a.attrelid = con.conrelid AND a.attnum = k.attnum "
                            "WHERE con.conrelid = $1::regclass AND con.contype = 'u'",
                            {oid}),
                  c.unique_columns);
        // ALWAYS makes PostgreSQL refuse an explicit id in an ordinary insert, where BY DEFAULT
        // would accept it.
        EXPECT_EQ(one_value(db,
                            "SELECT identity_generation FROM information_schema.columns WHERE table_schema = "
                            "'public' AND table_name = $1 AND column_name = 'id'",
                            {c.table}),
                  "ALWAYS");
        EXPECT_EQ(one_value(db, "SELECT has_table_privilege('anon', $1, 'SELECT')::text", {oid}), "false");
        for (const auto* privilege : {"SELECT", "INSERT", "UPDATE", "DELETE"})
            EXPECT_EQ(one_value(db, "SELECT has_table_privilege('authenticated', $1, $2)::text", {oid, privilege}),
                      "true")
                << privilege;
        // One policy per command, every one tied to the caller's id.
        EXPECT_EQ(
            one_value(db, "SELECT string_agg(cmd, ',' ORDER BY cmd) FROM pg_policies WHERE tablename = $1", {c.table}),
            "DELETE,INSERT,SELECT,UPDATE");
        // An INSERT policy has no qual, so coalesce falls through to its with_check expression.
        // The other commands are judged by qual.
        EXPECT_EQ(one_value(db,
                            "SELECT count(*)::text FROM pg_policies WHERE tablename = $1 AND "
                            "coalesce(qual, with_check) NOT LIKE '%auth.uid()%'",
                            {c.table}),
                  "0");
    }
}

TEST_F(MigrationsTest, ScoresReferToJobsAndRuns) {
    PgConnection& db = stack->database();
    // The one-element array matches only a foreign key made of job_id alone; a composite key
    // containing it would not count.
    EXPECT_EQ(
        one_value(
            db,
            "SELECT confrelid::regclass::text FROM pg_constraint WHERE conrelid = 'public.scout_scores'::regclass "
            "AND contype = 'f' AND conkey = ARRAY[(SELECT attnum FROM pg_attribute WHERE attrelid = "
            "'public.scout_scores'::regclass AND attname = 'job_id')]"),
        "scout_jobs");
    EXPECT_EQ(
        one_value(
            db,
            "SELECT confrelid::regclass::text FROM pg_constraint WHERE conrelid = 'public.scout_scores'::regclass "
            "AND contype = 'f' AND conkey = ARRAY[(SELECT attnum FROM pg_attribute WHERE attrelid = "
            "'public.scout_scores'::regclass AND attname = 'run_id')]"),
        "scout_runs");
}

// The indexed column lists are compared as text with the end of each index definition.
TEST_F(MigrationsTest, FiltersAndOrdersTheAppUsesHaveIndexes) {
    PgConnection& db = stack->database();
    // A unique constraint is backed by an index that pg_indexes also lists, so the (user_id, uid)
    // and (job_id) entries can be met by the constraints themselves.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"scan_runs", "(user_id, run_at DESC NULLS LAST)"},
        {"scout_jobs", "(user_id, status, first_seen_at DESC NULLS LAST)"},
        {"scout_jobs", "(user_id, dedupe_key)"},
        {"scout_scores", "(job_id)"},
        {"email_flags", "(user_id, uid)"},
    };
    for (const auto& [table, columns] : cases) {
        // The pattern is anchored at the end, so column order, direction and null placement must
        // all match and nothing may follow the list. The count must be exactly 1, which also rules
        // out a duplicate index.
        EXPECT_EQ(one_value(db,
                            "SELECT count(*)::text FROM pg_indexes WHERE schemaname = 'public' AND tablename = $1 "
                            "AND indexdef LIKE '%' || $2",
                            {table, columns}),
                  "1")
            << table << " " << columns;
    }
}

TEST_F(MigrationsTest, TablesAreCreatedOnlyByTheMigrations) {
    // The prelude makes the auth schema; public holds exactly the seven tables of the migrations.
    EXPECT_EQ(
        one_value(stack->database(),
                  "SELECT string_agg(tablename, ',' ORDER BY tablename) FROM pg_tables WHERE schemaname = 'public'"),
        "classification_corrections,email_flags,scan_runs,scout_feedback,scout_jobs,scout_runs,scout_scores");
}

// stop ends exactly what start reported and leaves no folder behind.
TEST(CloudEmulatorScriptsTest, StopEndsWhatStartStarted) {
    // Declared outside the block and filled by copying, because the stack and the map behind
    // folder() are gone when the last checks run.
    pid_t postgres = 0, emulator = 0;
    std::string folder;
    {
        CloudEmulatorStack stack;
        postgres = stack.postgres_pid();
        emulator = stack.emulator_pid();
        folder = stack.folder();
        // Signal 0 delivers nothing; kill only reports whether the process can be signalled.
        EXPECT_EQ(kill(postgres, 0), 0);
        EXPECT_EQ(kill(emulator, 0), 0);
        EXPECT_TRUE(std::filesystem::exists(folder + "/data/PG_VERSION"));
    }
    // Nothing waits or retries between the destructor and these checks, so the stop script may
    // return only after both processes have ended.
    EXPECT_NE(kill(postgres, 0), 0);
    EXPECT_NE(kill(emulator, 0), 0);
    EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
}  // namespace quillory::testing
