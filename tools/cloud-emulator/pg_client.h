#pragma once

#include <libpq-fe.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillory::cloud_emulator {

// A failed statement with PostgreSQL's own fields, which the REST side hands on to the client.
struct PgError : std::runtime_error {
    PgError(std::string sqlstate, std::string message, std::optional<std::string> detail,
            std::optional<std::string> hint)
        : std::runtime_error(message),
          sqlstate(std::move(sqlstate)),
          detail(std::move(detail)),
          hint(std::move(hint)) {}
    std::string sqlstate;
    std::optional<std::string> detail;
    std::optional<std::string> hint;
};

using PgParams = std::vector<std::optional<std::string>>;

class PgResult {
public:
    explicit PgResult(PGresult* result) : m_result(result, &PQclear) {}
    int rows() const { return PQntuples(m_result.get()); }
    bool is_null(int row, int column) const { return PQgetisnull(m_result.get(), row, column) != 0; }
    std::string text(int row, int column) const { return PQgetvalue(m_result.get(), row, column); }
    std::optional<std::string> value(int row, int column) const {
        if (is_null(row, column)) return std::nullopt;
        return text(row, column);
    }

private:
    std::unique_ptr<PGresult, void (*)(PGresult*)> m_result;
};

// One connection; callers hold lock() for the duration of their statements or transaction, since a
// libpq connection serves one thread at a time.
class PgConnection {
public:
    explicit PgConnection(const std::map<std::string, std::string>& parameters);
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(m_mutex); }
    // Values always travel as parameters ($1, $2, ...), in text form, typed by the statement.
    PgResult exec(const std::string& sql, const PgParams& params = {});

private:
    PGconn* m_connection = nullptr;
    std::mutex m_mutex;
};

// Runs BEGIN on construction and ROLLBACK on destruction unless commit() was called.
class PgTransaction {
public:
    PgTransaction(PgConnection& connection, bool read_only);
    ~PgTransaction();
    void commit();

private:
    PgConnection& m_connection;
    bool m_open = true;
};

}  // namespace quillory::cloud_emulator
