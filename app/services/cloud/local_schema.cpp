/*
 * Describes the local tables in two forms: column lists for checking names and converting values,
 * and SQL text that creates the same tables in SQLite. The two forms are written separately and
 * must agree, because a name known to only one of them is either refused by the checks or unknown
 * to the database. A column added later also needs an entry in the list of added columns, or
 * existing files never get it. The table list is built once, on first use, and lookups hand out
 * references and pointers into it.
 */
#include "services/cloud/local_schema.h"

#include <algorithm>

namespace LocalSchema {

namespace {

using K = Kind;

// Each Table lists its name, columns, unique keys and foreign keys, in that order. The keys repeat
// the constraints in creationStatements, and LocalTables acts on them: unique keys decide which
// conflict targets an upsert may name and whether an embedded table comes back as one object or a
// list, while foreign keys tell it how to join two tables.
QList<Table> buildTables() {
    const Column id{QStringLiteral("id"), K::Integer};
    const Column userId{QStringLiteral("user_id"), K::Text};
    auto col = [](const char* name, Kind kind) { return Column{QString::fromLatin1(name), kind}; };
    return {
        Table{QStringLiteral("scout_runs"),
              {id, userId, col("status", K::Text), col("started_at", K::Timestamp), col("finished_at", K::Timestamp),
               col("raw_count", K::Integer), col("new_count", K::Integer), col("candidate_count", K::Integer),
               col("scored_count", K::Integer), col("input_tokens", K::Integer), col("cached_tokens", K::Integer),
               col("output_tokens", K::Integer), col("error", K::Text), col("cache_write_tokens", K::Integer),
               col("model_calls", K::Integer)},
              {},
              {}},
        Table{QStringLiteral("scout_jobs"),
              {id,
               userId,
               col("dedupe_key", K::Text),
               col("source", K::Text),
               col("source_id", K::Text),
               col("source_url", K::Text),
               col("apply_url", K::Text),
               col("title", K::Text),
               col("company", K::Text),
               col("employer_type", K::Text),
               col("location_text", K::Text),
               col("location_city", K::Text),
               col("is_remote", K::Boolean),
               col("employment_type", K::Text),
               col("salary_min", K::Real),
               col("salary_max", K::Real),
               col("salary_period", K::Text),
               col("posted_at", K::Timestamp),
               col("first_seen_at", K::Timestamp),
               col("description", K::Text),
               col("raw", K::Json),
               col("framing", K::Text),
               col("status", K::Text),
               col("reject_reason", K::Text),
               col("digested_at", K::Timestamp)},
              {{QStringLiteral("user_id"), QStringLiteral("dedupe_key")}},
              {}},
        Table{QStringLiteral("scout_scores"),
              {id, userId, col("job_id", K::Integer), col("run_id", K::Integer), col("scored_at", K::Timestamp),
               col("model", K::Text), col("score", K::Integer), col("fit_a", K::Integer), col("fit_b", K::Integer),
               col("verdict", K::Text), col("resume_variant", K::Text), col("reasons", K::Json),
               col("red_flags", K::Json), col("tailoring_tips", K::Json), col("comp_ok", K::Boolean)},
              {{QStringLiteral("job_id")}},
              {{QStringLiteral("job_id"), QStringLiteral("scout_jobs")},
               {QStringLiteral("run_id"), QStringLiteral("scout_runs")}}},
        Table{QStringLiteral("scout_feedback"),
              {id, userId, col("job_id", K::Integer), col("action", K::Text), col("created_at", K::Timestamp)},
              {},
              {{QStringLiteral("job_id"), QStringLiteral("scout_jobs")}}},
    };
}

// Times are kept as UTC text of one fixed form, so that text order is time order.
#define NOW "(strftime('%Y-%m-%dT%H:%M:%f+00:00', 'now'))"

}  // namespace

// The comparison is exact, including case. An unknown column gives nullopt, which leaves the
// choice of error to the caller.
std::optional<Kind> Table::kindOf(const QString& column) const {
    for (const Column& c : columns)
        if (c.name == column) return c.kind;
    return std::nullopt;
}

// Tells whether exactly these columns form a key, in whatever order they are given. For
// scout_jobs, {dedupe_key, user_id} matches the key {user_id, dedupe_key} because both are sorted
// first, but {user_id} alone does not. A larger set that merely contains a key is not accepted
// either.
bool Table::isUnique(const QStringList& wanted) const {
    QStringList sorted = wanted;
    std::sort(sorted.begin(), sorted.end());
    if (sorted == QStringList{QStringLiteral("id")}) return true;
    // Each key is taken by value, so sorting it leaves the schema's own list untouched.
    return std::any_of(uniqueKeys.begin(), uniqueKeys.end(), [&](QStringList key) {
        std::sort(key.begin(), key.end());
        return key == sorted;
    });
}

const QList<Table>& tables() {
    // Built on the first call and never changed afterwards, so addresses inside it stay valid for
    // as long as the program runs normally.
    static const QList<Table> all = buildTables();
    return all;
}

// The pointer leads into the list held by tables(), so the caller must not delete it. An unknown
// name gives null.
const Table* find(const QString& name) {
    for (const Table& table : tables())
        if (table.name == name) return &table;
    return nullptr;
}

// The statements are run in this order, and each index comes after its table because SQLite cannot
// index a table that does not exist yet. IF NOT EXISTS leaves an existing table exactly as it is,
// so a column added here reaches only new files. Booleans are kept as INTEGER, and JSON and times
// as TEXT. The NOW default writes the same form as normalisedTime in LocalTables, such as
// 2024-05-01T10:00:00.000+00:00, so defaulted and supplied times sort together. The ON DELETE
// actions work only while foreign keys are switched on for the connection.
QStringList creationStatements() {
    return {
        QStringLiteral("CREATE TABLE IF NOT EXISTS scout_runs ("
                       " id INTEGER PRIMARY KEY AUTOINCREMENT, user_id TEXT NOT NULL,"
                       " status TEXT NOT NULL DEFAULT 'running', started_at TEXT NOT NULL DEFAULT " NOW ","
                       " finished_at TEXT, raw_count INTEGER NOT NULL DEFAULT 0, new_count INTEGER NOT NULL DEFAULT 0,"
                       " candidate_count INTEGER NOT NULL DEFAULT 0, scored_count INTEGER NOT NULL DEFAULT 0,"
                       " input_tokens INTEGER NOT NULL DEFAULT 0, cached_tokens INTEGER NOT NULL DEFAULT 0,"
                       " output_tokens INTEGER NOT NULL DEFAULT 0, error TEXT,"
                       " cache_write_tokens INTEGER NOT NULL DEFAULT 0, model_calls INTEGER NOT NULL DEFAULT 0)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS scout_runs_user_id_started_at_idx"
                       " ON scout_runs (user_id, started_at DESC)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS scout_jobs ("
                       " id INTEGER PRIMARY KEY AUTOINCREMENT, user_id TEXT NOT NULL, dedupe_key TEXT NOT NULL,"
                       " source TEXT NOT NULL, source_id TEXT, source_url TEXT, apply_url TEXT,"
                       " title TEXT NOT NULL DEFAULT '', company TEXT, employer_type TEXT, location_text TEXT,"
                       " location_city TEXT, is_remote INTEGER NOT NULL DEFAULT 0, employment_type TEXT,"
                       " salary_min REAL, salary_max REAL, salary_period TEXT, posted_at TEXT,"
                       " first_seen_at TEXT NOT NULL DEFAULT " NOW ", description TEXT, raw TEXT, framing TEXT,"
                       " status TEXT NOT NULL DEFAULT 'raw', reject_reason TEXT, digested_at TEXT,"
                       " UNIQUE (user_id, dedupe_key))"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS scout_jobs_user_id_status_first_seen_at_idx"
                       " ON scout_jobs (user_id, status, first_seen_at DESC)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS scout_scores ("
                       " id INTEGER PRIMARY KEY AUTOINCREMENT, user_id TEXT NOT NULL,"
                       " job_id INTEGER NOT NULL UNIQUE REFERENCES scout_jobs (id) ON DELETE CASCADE,"
                       " run_id INTEGER REFERENCES scout_runs (id) ON DELETE SET NULL,"
                       " scored_at TEXT NOT NULL DEFAULT " NOW ", model TEXT, score INTEGER NOT NULL,"
                       " fit_a INTEGER, fit_b INTEGER, verdict TEXT NOT NULL, resume_variant TEXT,"
                       " reasons TEXT NOT NULL DEFAULT '[]', red_flags TEXT NOT NULL DEFAULT '[]',"
                       " tailoring_tips TEXT NOT NULL DEFAULT '[]', comp_ok INTEGER)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS scout_scores_run_id_idx ON scout_scores (run_id)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS scout_feedback ("
                       " id INTEGER PRIMARY KEY AUTOINCREMENT, user_id TEXT NOT NULL,"
                       " job_id INTEGER NOT NULL REFERENCES scout_jobs (id) ON DELETE CASCADE,"
                       " action TEXT NOT NULL, created_at TEXT NOT NULL DEFAULT " NOW ")"),
        QStringLiteral(
            "CREATE INDEX IF NOT EXISTS scout_feedback_user_id_job_id_idx ON scout_feedback (user_id, job_id)"),
    };
}

// Each definition is appended to ALTER TABLE ... ADD COLUMN, which is stricter than CREATE TABLE.
// SQLite wants a non-null default for a NOT NULL column, and on a table with rows it refuses an
// expression in parentheses, so the NOW default could not be used here. The constant 0 meets both
// rules.
QList<AddedColumn> addedColumns() {
    return {
        {QStringLiteral("scout_runs"), QStringLiteral("cache_write_tokens"),
         QStringLiteral("INTEGER NOT NULL DEFAULT 0")},
        {QStringLiteral("scout_runs"), QStringLiteral("model_calls"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")},
    };
}

}  // namespace LocalSchema
