/*
 * Keeps the scanner's lasting records in one SQLite file: emails already seen, scan runs with
 * their results and model usage, flags, and category corrections. Operations on the data open
 * their own connection through connect(), which also creates or upgrades the tables, so calling
 * init_db first is optional. Writers pass their work to write_transaction, which commits it whole
 * or not at all. Readers turn rows into JSON, mostly inside a read transaction. The folder
 * override and the busy timeout are shared between threads under one mutex.
 */
#include "engine/store/state_manager.h"

#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>

#include "engine/base/timestamps.h"
#include "engine/store/paths.h"
#include "engine/store/sqlite_db.h"

namespace quillory::state_manager {
namespace {

// Guards the two settings below. It is not recursive, so code holding it must not call
// db_folder(), which locks it too.
std::mutex g_folder_mutex;
std::filesystem::path g_folder_override;
int g_busy_timeout_ms = 5000;

// Runs on every connect, hence IF NOT EXISTS. That clause leaves an existing table as it is, so a
// column added here would not reach older databases; add_usage_columns does that for the usage
// columns. AUTOINCREMENT keeps the ids of deleted runs from being given out again.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS scanned_emails (
    uid TEXT PRIMARY KEY, account TEXT, subject TEXT, sender TEXT, date TEXT, scanned_at TEXT);
CREATE TABLE IF NOT EXISTS scan_runs (
    id INTEGER PRIMARY KEY AUTOINCREMENT, run_at TEXT, emails_scanned INTEGER, interviews INTEGER,
    job_listings INTEGER, rejections INTEGER, irrelevant INTEGER, results_json TEXT);
CREATE TABLE IF NOT EXISTS email_flags (uid TEXT PRIMARY KEY, flag TEXT, flagged_at TEXT);
CREATE TABLE IF NOT EXISTS classification_corrections (
    uid TEXT PRIMARY KEY, subject TEXT, sender TEXT, original_category TEXT, correct_category TEXT,
    corrected_at TEXT);
)sql";

// Added after the first release: a database made before them gains them, its old runs with NULLs.
constexpr const char* kUsageColumns[][2] = {{"model", "TEXT"},
                                            {"input_tokens", "INTEGER"},
                                            {"output_tokens", "INTEGER"},
                                            {"cache_write_tokens", "INTEGER"},
                                            {"cache_read_tokens", "INTEGER"},
                                            {"model_calls", "INTEGER"}};

// summary_from and usage_from read these by position: id is 0, run_at 1, the counts 2 to 6, model
// 7, the token counts 8 to 11 and model_calls 12. A change of order here must be made there too.
constexpr const char* kSummaryColumns =
    "id, run_at, emails_scanned, interviews, job_listings, rejections, irrelevant, model, input_tokens,"
    " output_tokens, cache_write_tokens, cache_read_tokens, model_calls";
// The list above fills positions 0 to 12, so the results_json that single_run appends lands at 13.
// Queries that select only the summary have no such column.
constexpr int kResultsColumn = 13;

// Runs by their own time, not by the order they reached this database: an imported run is older than
// the scans made here since. run_at is ISO 8601 local time with a four-digit year, whose text order is
// its time order. Equal times fall back to the newer row.
constexpr const char* kNewestFirst = "run_at DESC, id DESC";

std::set<std::string> run_columns(sqlite::Database& db) {
    std::set<std::string> names;
    auto query = db.prepare("PRAGMA table_info(scan_runs)");
    while (query.step()) names.insert(query.text(1));
    return names;
}

// The quick test relies on model_calls being the last entry of kUsageColumns and on all of them
// being added in one transaction: if it is there, so are the others. A column appended after it
// would have to become the one tested, or databases that already have model_calls would never gain
// it.
void add_usage_columns(sqlite::Database& db) {
    if (run_columns(db).count("model_calls")) return;
    // Checked again under the write lock: another connection may have added them meanwhile.
    sqlite::Transaction tx(db, true);
    // SQLite rejects adding a column that exists, so those already present are skipped one by one.
    auto present = run_columns(db);
    for (auto& [name, type] : kUsageColumns) {
        if (present.count(name)) continue;
        // Names and types come from the table above, never from outside.
        db.exec((std::string("ALTER TABLE scan_runs ADD COLUMN ") + name + " " + type).c_str());
    }
    tx.commit();
}

// Opens a connection that is ready for use. The order matters: the folder must exist before the
// file, and the old state.db must be renamed before SQLite opens, and thereby creates,
// Quillory.db, since an existing Quillory.db stops the rename. The tables come before
// add_usage_columns, which alters one of them.
sqlite::Database connect() {
    auto folder = db_folder();
    paths::create_private_folders(folder);
    auto file = folder / "Quillory.db";
    auto legacy = folder / "state.db";
    std::error_code ec;
    if (!std::filesystem::exists(file, ec) && std::filesystem::exists(legacy, ec)) {
        std::filesystem::rename(legacy, file, ec);  // a failed rename leaves a fresh database
    }
    // Copied under the lock and used after it, so that opening the database, which may wait on
    // other connections, does not hold up threads reading the settings.
    int timeout;
    {
        std::lock_guard lock(g_folder_mutex);
        timeout = g_busy_timeout_ms;
    }
    sqlite::Database db(file, timeout);
    db.exec(kSchema);
    add_usage_columns(db);
    return db;
}

// Keeps an unknown count apart from a real zero, which integer() alone would merge.
json count_or_null(sqlite::Statement& row, int column) {
    if (row.is_null(column)) return nullptr;
    return row.integer(column);
}

json text_or_null(sqlite::Statement& row, int column) {
    if (row.is_null(column)) return nullptr;
    return row.text(column);
}

// model_calls decides whether usage was recorded at all: NULL there gives null instead of a record
// full of zeros. The initialiser is positional, taking input, output, cache write, cache read and
// calls from columns 8 to 12.
json usage_from(sqlite::Statement& row) {
    if (row.is_null(12)) return nullptr;
    model_usage::Usage usage{row.integer(8), row.integer(9), row.integer(10), row.integer(11), row.integer(12)};
    return model_usage::to_json(usage, row.is_null(7) ? std::string() : row.text(7));
}

json summary_from(sqlite::Statement& row) {
    return json{{"id", row.integer(0)},
                {"run_at", text_or_null(row, 1)},
                {"emails_scanned", count_or_null(row, 2)},
                {"interviews", count_or_null(row, 3)},
                {"job_listings", count_or_null(row, 4)},
                {"rejections", count_or_null(row, 5)},
                {"irrelevant", count_or_null(row, 6)},
                {"usage", usage_from(row)}};
}

// Adds the full results to the summary, so the row must come from a query that selects
// results_json at kResultsColumn. Stored text that does not yield a JSON object is returned as an
// empty one, so callers can rely on the type.
json run_from(sqlite::Statement& row) {
    json run = summary_from(row);
    json results = json_util::parse_or_discarded(row.text(kResultsColumn));
    run["results"] = results.is_object() ? results : json::object();
    return run;
}

// Returns one full run, or null when no row matches. The text in `where` is glued directly behind
// the table name, so it must start with a space, and it becomes part of the SQL, so values belong
// in the parameter. `id` is used only if bind_id is true, which requires exactly one "?" in
// `where`.
json single_run(const char* where, int64_t id, bool bind_id) {
    auto db = connect();
    sqlite::Transaction tx(db, false);
    auto statement =
        db.prepare((std::string("SELECT ") + kSummaryColumns + ", results_json FROM scan_runs" + where).c_str());
    if (bind_id) statement.bind(1, id);
    json run = statement.step() ? run_from(statement) : json(nullptr);
    tx.commit();
    return run;
}

// json::size() is 1 for a string or number and the member count for an object, so anything but an
// array is counted as 0 here.
size_t list_size(const json& list) {
    return list.is_array() ? list.size() : 0;
}

// Fills six consecutive parameters starting at `first`. Both INSERT statements pass 8, so their
// column lists must end with model, input, output, cache write, cache read and calls, at 8 to 13.
void bind_usage(sqlite::Statement& insert, int first, const std::optional<RunUsage>& run_usage) {
    if (!run_usage) return;  // unbound parameters are NULL
    const auto& usage = run_usage->usage;
    insert.bind(first, run_usage->model)
        .bind(first + 1, usage.input_tokens)
        .bind(first + 2, usage.output_tokens)
        .bind(first + 3, usage.cache_creation_input_tokens)
        .bind(first + 4, usage.cache_read_input_tokens)
        .bind(first + 5, usage.calls);
}

// Stores a run stamped with the current time and returns its id. The counts are derived from the
// lists: 2 interviews, 5 job listings, 1 rejection and 12 irrelevant give emails_scanned 20. It
// opens no transaction of its own, so the caller can combine it with other writes.
int64_t insert_run(sqlite::Database& db, const json& interviews, const json& job_listings, const json& rejections,
                   const json& irrelevant, const std::optional<RunUsage>& usage) {
    json results = json::object();
    // A list that is not an array is stored as an empty one, in agreement with its count of 0.
    results["interviews"] = interviews.is_array() ? interviews : json::array();
    results["job_listings"] = job_listings.is_array() ? job_listings : json::array();
    results["rejections"] = rejections.is_array() ? rejections : json::array();
    results["irrelevant"] = irrelevant.is_array() ? irrelevant : json::array();
    auto i = list_size(interviews), j = list_size(job_listings), r = list_size(rejections), x = list_size(irrelevant);
    auto insert = db.prepare(
        "INSERT INTO scan_runs (run_at, emails_scanned, interviews, job_listings, rejections, irrelevant, results_json,"
        " model, input_tokens, output_tokens, cache_write_tokens, cache_read_tokens, model_calls)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // The replace handler matters for the dump: by default it throws on invalid UTF-8, so a single
    // badly encoded subject would lose the whole run. Here the bad bytes become replacement
    // characters.
    insert.bind(1, timestamps::now_iso_local())
        .bind(2, static_cast<int64_t>(i + j + r + x))
        .bind(3, static_cast<int64_t>(i))
        .bind(4, static_cast<int64_t>(j))
        .bind(5, static_cast<int64_t>(r))
        .bind(6, static_cast<int64_t>(x))
        .bind(7, results.dump(-1, ' ', false, json::error_handler_t::replace));
    bind_usage(insert, 8, usage);
    insert.run();
    return db.last_insert_id();
}

// A uid that is already stored is ignored, so its first scanned_at and details stay. The same
// holds for a uid repeated within `emails`.
void insert_seen(sqlite::Database& db, const json& emails) {
    if (!emails.is_array()) return;
    auto now = timestamps::now_iso_local();
    auto insert = db.prepare(
        "INSERT OR IGNORE INTO scanned_emails (uid, account, subject, sender, date, scanned_at)"
        " VALUES (?, ?, ?, ?, ?, ?)");
    for (auto& email : emails) {
        insert.bind(1, json_util::string_or(email, "uid"))
            .bind(2, json_util::string_or(email, "account"))
            .bind(3, json_util::string_or(email, "subject"))
            .bind(4, json_util::string_or(email, "sender"))
            .bind(5, json_util::string_or(email, "date"))
            .bind(6, now);
        insert.run();
        // A statement that has been stepped refuses new bindings until it is reset.
        insert.reset();
    }
}

// Leaves the statement reset, so one prepared upsert can serve a whole batch.
void upsert_flag(sqlite::Statement& upsert, const std::string& uid, const std::string& flag, const std::string& now) {
    upsert.bind(1, uid).bind(2, flag).bind(3, now);
    upsert.run();
    upsert.reset();
}

// `excluded` is the row the INSERT tried to add, so the newest flag and time win.
constexpr const char* kUpsertFlag =
    "INSERT INTO email_flags (uid, flag, flagged_at) VALUES (?, ?, ?)"
    " ON CONFLICT(uid) DO UPDATE SET flag = excluded.flag, flagged_at = excluded.flagged_at";

// On a conflict only the categories and the time change. Subject and sender keep the values from
// the first save, even if later calls pass others.
constexpr const char* kUpsertCorrection =
    "INSERT INTO classification_corrections"
    " (uid, subject, sender, original_category, correct_category, corrected_at) VALUES (?, ?, ?, ?, ?, ?)"
    " ON CONFLICT(uid) DO UPDATE SET original_category = excluded.original_category,"
    " correct_category = excluded.correct_category, corrected_at = excluded.corrected_at";

// Runs `body` while holding the write lock, so what it reads cannot be changed by another
// connection before it writes. An exception from it skips the commit and the transaction's
// destructor rolls everything back; a plain early return still commits. Statements made inside
// `body` are finalized before the commit.
template <typename Body>
void write_transaction(Body body) {
    auto db = connect();
    sqlite::Transaction tx(db, true);
    body(db);
    tx.commit();
}

// Missing or non-numeric values count as 0, and fractions are cut off, so 3.9 becomes 3.
int64_t int_field(const json& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end() || !it->is_number()) return 0;
    return it->is_number_float() ? static_cast<int64_t>(it->get<double>()) : it->get<int64_t>();
}

}  // namespace

// The lock covers only the assignment and is released before the disk is touched.
void set_data_folder(const std::string& folder) {
    {
        std::lock_guard lock(g_folder_mutex);
        g_folder_override = folder;
    }
    // The override holds even when the folder cannot be made now: every operation retries and
    // reports the failure, rather than quietly writing somewhere the user did not choose.
    if (!folder.empty()) paths::create_private_folders(folder);
}

// Returns a copy, so the path stays valid if another thread changes the override.
std::filesystem::path db_folder() {
    std::lock_guard lock(g_folder_mutex);
    if (!g_folder_override.empty()) return g_folder_override;
    return paths::install_folder() / "data";
}

std::filesystem::path db_path() {
    return db_folder() / "Quillory.db";
}

// Applies to connections opened from now on, since connect() reads it once for each.
void set_busy_timeout_ms(int ms) {
    std::lock_guard lock(g_folder_mutex);
    g_busy_timeout_ms = ms;
}

// Connecting does all the work; the returned connection is closed again at once.
void init_db() {
    connect();
}

bool is_seen(const std::string& uid) {
    auto db = connect();
    auto query = db.prepare("SELECT 1 FROM scanned_emails WHERE uid = ?");
    query.bind(1, uid);
    return query.step();
}

// Returns the emails whose uid is not stored, in their input order. The read transaction gives all
// lookups one view of the table. Nothing is recorded, so a new uid listed twice comes back twice,
// and the emails stay unseen until mark_seen or store_run_and_mark_seen.
json filter_unseen(const json& emails) {
    json unseen = json::array();
    if (!emails.is_array()) return unseen;
    auto db = connect();
    sqlite::Transaction tx(db, false);
    auto query = db.prepare("SELECT 1 FROM scanned_emails WHERE uid = ?");
    for (auto& email : emails) {
        query.bind(1, json_util::string_or(email, "uid"));
        if (!query.step()) unseen.push_back(email);
        query.reset();
    }
    tx.commit();
    return unseen;
}

void mark_seen(const json& emails) {
    write_transaction([&](sqlite::Database& db) { insert_seen(db, emails); });
}

int64_t save_scan_run(const json& interviews, const json& job_listings, const json& rejections, const json& irrelevant,
                      const std::optional<RunUsage>& usage) {
    // Filled through the reference capture; if the transaction fails, the exception leaves before
    // any id is returned.
    int64_t id = 0;
    write_transaction(
        [&](sqlite::Database& db) { id = insert_run(db, interviews, job_listings, rejections, irrelevant, usage); });
    return id;
}

int64_t store_run_and_mark_seen(const json& seen, const json& interviews, const json& job_listings,
                                const json& rejections, const json& irrelevant, const std::optional<RunUsage>& usage) {
    int64_t id = 0;
    write_transaction([&](sqlite::Database& db) {
        insert_seen(db, seen);
        id = insert_run(db, interviews, job_listings, rejections, irrelevant, usage);
    });
    return id;
}

// An empty table gives null.
json get_latest_run() {
    return single_run((std::string(" ORDER BY ") + kNewestFirst + " LIMIT 1").c_str(), 0, false);
}

json get_run_by_id(int64_t id) {
    return single_run(" WHERE id = ?", id, true);
}

// Returns summaries without "results", which spares reading each run's full JSON. SQLite treats a
// negative LIMIT as no limit, while 0 gives an empty array.
json get_run_history(int64_t limit) {
    auto db = connect();
    sqlite::Transaction tx(db, false);
    auto query = db.prepare(
        (std::string("SELECT ") + kSummaryColumns + " FROM scan_runs ORDER BY " + kNewestFirst + " LIMIT ?").c_str());
    query.bind(1, limit);
    json history = json::array();
    while (query.step()) history.push_back(summary_from(query));
    tx.commit();
    return history;
}

int64_t get_total_seen() {
    auto db = connect();
    auto query = db.prepare("SELECT COUNT(*) FROM scanned_emails");
    // COUNT(*) yields exactly one row even for an empty table, so the result of step() needs no
    // check.
    query.step();
    return query.integer(0);
}

// Stored runs stay; only the memory of which emails were handled goes, so filter_unseen lets them
// all through again.
void reset_seen_emails() {
    write_transaction([](sqlite::Database& db) { db.exec("DELETE FROM scanned_emails"); });
}

// Both tables are emptied in one transaction. Flags and corrections are kept.
void clear_history() {
    write_transaction([](sqlite::Database& db) {
        db.exec("DELETE FROM scanned_emails");
        db.exec("DELETE FROM scan_runs");
    });
}

void set_email_flag(const std::string& uid, const std::string& flag) {
    write_transaction([&](sqlite::Database& db) {
        auto upsert = db.prepare(kUpsertFlag);
        upsert_flag(upsert, uid, flag, timestamps::now_iso_local());
    });
}

// Removing a uid that has no flag changes nothing and raises no error.
void remove_email_flag(const std::string& uid) {
    write_transaction(
        [&](sqlite::Database& db) { db.prepare("DELETE FROM email_flags WHERE uid = ?").bind(1, uid).run(); });
}

// Builds one object that maps each uid to its flag, the same shape bulk_upsert_flags accepts.
json get_all_flags() {
    auto db = connect();
    sqlite::Transaction tx(db, false);
    auto query = db.prepare("SELECT uid, flag FROM email_flags");
    json flags = json::object();
    while (query.step()) flags[query.text(0)] = text_or_null(query, 1);
    tx.commit();
    return flags;
}

void save_correction(const std::string& uid, const std::string& subject, const std::string& sender,
                     const std::string& original_category, const std::string& correct_category) {
    write_transaction([&](sqlite::Database& db) {
        db.prepare(kUpsertCorrection)
            .bind(1, uid)
            .bind(2, subject)
            .bind(3, sender)
            .bind(4, original_category)
            .bind(5, correct_category)
            .bind(6, timestamps::now_iso_local())
            .run();
    });
}

void remove_correction(const std::string& uid) {
    write_transaction([&](sqlite::Database& db) {
        db.prepare("DELETE FROM classification_corrections WHERE uid = ?").bind(1, uid).run();
    });
}

// Most recent first by the text of corrected_at, which is chronological only as long as the stored
// times share one format.
json get_all_corrections() {
    auto db = connect();
    sqlite::Transaction tx(db, false);
    auto query = db.prepare(
        "SELECT uid, subject, sender, original_category, correct_category, corrected_at"
        " FROM classification_corrections ORDER BY corrected_at DESC");
    json corrections = json::array();
    while (query.step()) {
        corrections.push_back(json{{"uid", text_or_null(query, 0)},
                                   {"subject", text_or_null(query, 1)},
                                   {"sender", text_or_null(query, 2)},
                                   {"original_category", text_or_null(query, 3)},
                                   {"correct_category", text_or_null(query, 4)},
                                   {"corrected_at", text_or_null(query, 5)}});
    }
    tx.commit();
    return corrections;
}

// Adds a run from a record and returns false if one with the same run_at is already stored, so
// repeating an import adds nothing. The lookup and the insert share one write lock, so two imports
// at once cannot both add it. A record without run_at throws before the database is opened.
bool import_scan_run(const json& run) {
    if (!run.is_object() || !run.contains("run_at") || run["run_at"].is_null())
        throw std::invalid_argument("scan run without run_at");
    const json& run_at_value = run["run_at"];
    std::string run_at =
        run_at_value.is_string() ? run_at_value.get<std::string>() : json_util::dump_compact(run_at_value);
    bool inserted = false;
    write_transaction([&](sqlite::Database& db) {
        auto exists = db.prepare("SELECT 1 FROM scan_runs WHERE run_at = ?");
        exists.bind(1, run_at);
        // Leaves only the lambda: the transaction commits without changes and `inserted` stays
        // false.
        if (exists.step()) return;
        auto results = run.find("results");
        json stored = (results == run.end() || results->is_null()) ? json::object() : *results;
        // Stays empty when the record has no usable usage, which leaves the six columns NULL.
        // `run` is const, and operator[] on a const object requires the key to exist, so
        // run["usage"] is read only after counts were found.
        std::optional<RunUsage> usage;
        if (auto counts = model_usage::of_record(run.value("usage", json())))
            usage = RunUsage{model_usage::model_of_record(run["usage"]), *counts};
        auto insert = db.prepare(
            "INSERT INTO scan_runs (run_at, emails_scanned, interviews, job_listings, rejections, irrelevant,"
            " results_json, model, input_tokens, output_tokens, cache_write_tokens, cache_read_tokens, model_calls)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        // The counts are taken from the record as given, not recomputed from its results as
        // insert_run does.
        insert.bind(1, run_at)
            .bind(2, int_field(run, "emails_scanned"))
            .bind(3, int_field(run, "interviews"))
            .bind(4, int_field(run, "job_listings"))
            .bind(5, int_field(run, "rejections"))
            .bind(6, int_field(run, "irrelevant"))
            .bind(7, stored.dump(-1, ' ', false, json::error_handler_t::replace));
        bind_usage(insert, 8, usage);
        insert.run();
        inserted = true;
    });
    return inserted;
}

// Empty or non-object input returns before a connection is opened or the write lock taken.
// Existing flags are overwritten, and those not named in `flags` stay.
void bulk_upsert_flags(const json& flags) {
    if (!flags.is_object() || flags.empty()) return;
    write_transaction([&](sqlite::Database& db) {
        auto upsert = db.prepare(kUpsertFlag);
        // Taken once, so the whole batch carries the same flagged_at.
        auto now = timestamps::now_iso_local();
        for (auto it = flags.begin(); it != flags.end(); ++it) {
            std::string flag = it->is_string() ? it->get<std::string>() : json_util::dump_compact(*it);
            upsert_flag(upsert, it.key(), flag, now);
        }
    });
}

// All or nothing: an entry without a string uid throws in mid-loop, which also rolls back the
// entries before it. If a uid occurs twice, the later entry's categories and time win.
void bulk_upsert_corrections(const json& corrections) {
    if (!corrections.is_array() || corrections.empty()) return;
    write_transaction([&](sqlite::Database& db) {
        auto upsert = db.prepare(kUpsertCorrection);
        for (auto& correction : corrections) {
            if (!correction.is_object() || !correction.contains("uid") || !correction["uid"].is_string())
                throw std::invalid_argument("correction without uid");
            // A time given in the entry is kept, so imported corrections hold their place in
            // get_all_corrections; without one the current time is used.
            auto corrected_at = json_util::string_or(correction, "corrected_at");
            upsert.bind(1, correction["uid"].get<std::string>())
                .bind(2, json_util::string_or(correction, "subject"))
                .bind(3, json_util::string_or(correction, "sender"))
                .bind(4, json_util::string_or(correction, "original_category"))
                .bind(5, json_util::string_or(correction, "correct_category"))
                .bind(6, corrected_at.empty() ? timestamps::now_iso_local() : corrected_at);
            upsert.run();
            upsert.reset();
        }
    });
}

}  // namespace quillory::state_manager
