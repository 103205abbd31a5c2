/*
 * Wraps the SQLite C API so that failures become Error exceptions and handles close themselves.
 * Database opens the connection and compiles SQL into Statement objects, which are bound, stepped
 * and read by column. Statement errors go through Database::fail, which reads the connection's
 * latest message, so it must run before another call on that connection replaces it.
 */
#include "engine/store/sqlite_db.h"

#include <fcntl.h>
#include <unistd.h>

namespace quillory::sqlite {
Database::Database(const std::filesystem::path& file, int busy_timeout_ms) {
    // SQLite would create the file 0644, and its journals copy the database file's mode: creating it
    // owner-only first keeps the mail in it, and in every journal, private.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    int rc = sqlite3_open_v2(file.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    // A failed open usually still yields a handle, which holds the message. It is closed here
    // because a throwing constructor never runs the destructor.
    if (rc != SQLITE_OK) {
        std::string message = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
        sqlite3_close(m_db);
        m_db = nullptr;
        throw Error("cannot open database " + file.string() + ": " + message);
    }
    sqlite3_busy_timeout(m_db, busy_timeout_ms);
}

Database::~Database() {
    sqlite3_close_v2(m_db);
}

void Database::fail(const std::string& what) const {
    throw Error(what + ": " + sqlite3_errmsg(m_db));
}

void Database::exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        // The text is copied first, because SQLite allocated the message and it is freed before
        // the throw.
        std::string text = message ? message : sqlite3_errmsg(m_db);
        sqlite3_free(message);
        throw Error("database error: " + text);
    }
}

Statement Database::prepare(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr) != SQLITE_OK) fail("database error");
    return Statement(*this, stmt);
}

Statement& Statement::bind(int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so callers may pass temporaries.
    if (sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        m_db->fail("database error");
    return *this;
}

Statement& Statement::bind(int index, int64_t value) {
    if (sqlite3_bind_int64(m_stmt, index, value) != SQLITE_OK) m_db->fail("database error");
    return *this;
}

bool Statement::step() {
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    m_db->fail("database error");
}

void Statement::reset() {
    sqlite3_reset(m_stmt);
    // sqlite3_reset alone keeps the old values; clearing them makes parameters left unbound NULL
    // in the next round.
    sqlite3_clear_bindings(m_stmt);
}

std::string Statement::text(int column) const {
    // Fetch the text before its byte count, so the count describes the UTF-8 form. NULL becomes an
    // empty string.
    auto data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    if (!data) return {};
    return std::string(data, static_cast<size_t>(sqlite3_column_bytes(m_stmt, column)));
}

}  // namespace quillory::sqlite
