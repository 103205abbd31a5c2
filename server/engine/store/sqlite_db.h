/*
 * Declares an owning SQLite connection, its prepared statements and a scoped transaction. A
 * Database hands out Statements that point back to it for error reporting, so it must stay in
 * place and outlive them. A Transaction holds a reference to the Database in the same way and
 * rolls back unless commit() succeeded.
 */
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace quillory::sqlite {

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Statement;

// One short-lived connection; closed when it goes out of scope.
class Database {
public:
    Database(const std::filesystem::path& file, int busy_timeout_ms);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    // The source is left with a null handle, which its destructor can close without effect.
    Database(Database&& other) noexcept : m_db(other.m_db) { other.m_db = nullptr; }

    void exec(const char* sql);
    Statement prepare(const char* sql);
    int64_t last_insert_id() const { return sqlite3_last_insert_rowid(m_db); }
    int changes() const { return sqlite3_changes(m_db); }
    [[noreturn]] void fail(const std::string& what) const;
    sqlite3* handle() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
};

class Statement {
public:
    Statement(Database& db, sqlite3_stmt* stmt) : m_db(&db), m_stmt(stmt) {}
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(Statement&& other) noexcept : m_db(other.m_db), m_stmt(other.m_stmt) { other.m_stmt = nullptr; }
    Statement(const Statement&) = delete;

    Statement& bind(int index, const std::string& text);
    Statement& bind(int index, int64_t value);
    // True while a row is available.
    bool step();
    void run() {
        while (step()) {
        }
    }
    void reset();

    std::string text(int column) const;
    // NULL reads as 0 here, so ask is_null first where the two differ.
    int64_t integer(int column) const { return sqlite3_column_int64(m_stmt, column); }
    bool is_null(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }

private:
    Database* m_db;
    sqlite3_stmt* m_stmt;
};

// BEGIN IMMEDIATE for writers so the lock wait applies up front instead of failing on upgrade.
class Transaction {
public:
    Transaction(Database& db, bool write) : m_db(db) { m_db.exec(write ? "BEGIN IMMEDIATE" : "BEGIN"); }
    ~Transaction() {
        // Calls SQLite directly because exec throws, and an exception leaving a destructor would
        // end the program.
        if (!m_done) sqlite3_exec(m_db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit() {
        m_db.exec("COMMIT");
        // Set only after COMMIT succeeds, so a commit that throws still leads to the rollback.
        m_done = true;
    }

private:
    Database& m_db;
    bool m_done = false;
};

}  // namespace quillory::sqlite
