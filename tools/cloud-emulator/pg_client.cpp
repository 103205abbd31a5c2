/*
 * Wraps a libpq connection so that failures arrive as exceptions and results free themselves.
 * Statements, including the BEGIN, COMMIT and ROLLBACK of PgTransaction, go through exec, which
 * turns a failed one into a PgError with the server's own fields. Callers take lock() first and
 * keep it until their transaction object is gone, since its destructor may still send a ROLLBACK.
 */
#include "pg_client.h"

namespace quillory::cloud_emulator {
namespace {

std::optional<std::string> field(const PGresult* result, int code) {
    const char* value = PQresultErrorField(result, code);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace

PgConnection::PgConnection(const std::map<std::string, std::string>& parameters) {
    std::vector<const char*> keys, values;
    for (const auto& [key, value] : parameters) {
        keys.push_back(key.c_str());
        values.push_back(value.c_str());
    }
    // libpq finds the end of both arrays by a null entry.
    keys.push_back(nullptr);
    values.push_back(nullptr);
    m_connection = PQconnectdbParams(keys.data(), values.data(), 0);
    if (PQstatus(m_connection) != CONNECTION_OK) {
        // A failed attempt still leaves a connection object to free. The message belongs to it and
        // is copied first, and the destructor does not run when a constructor throws.
        std::string message = PQerrorMessage(m_connection);
        PQfinish(m_connection);
        m_connection = nullptr;
        throw std::runtime_error("cannot connect to PostgreSQL: " + message);
    }
}

PgConnection::~PgConnection() {
    if (m_connection != nullptr) PQfinish(m_connection);
}

PgResult PgConnection::exec(const std::string& sql, const PgParams& params) {
    std::vector<const char*> values;
    // nullopt is sent as SQL NULL, while an empty string stays an empty string.
    for (const auto& param : params) values.push_back(param ? param->c_str() : nullptr);
    PGresult* raw = PQexecParams(m_connection, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                 nullptr, nullptr, 0);
    if (raw == nullptr) throw PgError("08006", PQerrorMessage(m_connection), std::nullopt, std::nullopt);
    // The wrapper takes ownership before the status check, so the throw below frees the result
    // too.
    PgResult result(raw);
    ExecStatusType status = PQresultStatus(raw);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        throw PgError(field(raw, PG_DIAG_SQLSTATE).value_or("XX000"),
                      field(raw, PG_DIAG_MESSAGE_PRIMARY).value_or(PQerrorMessage(m_connection)),
                      field(raw, PG_DIAG_MESSAGE_DETAIL), field(raw, PG_DIAG_MESSAGE_HINT));
    }
    return result;
}

PgTransaction::PgTransaction(PgConnection& connection, bool read_only) : m_connection(connection) {
    m_connection.exec(read_only ? "BEGIN ISOLATION LEVEL READ COMMITTED READ ONLY" : "BEGIN");
}

PgTransaction::~PgTransaction() {
    if (!m_open) return;
    try {
        m_connection.exec("ROLLBACK");
    } catch (const PgError&) {
        // The connection is gone; the server has already rolled back.
    }
}

void PgTransaction::commit() {
    // Cleared before COMMIT is sent: if that fails, the exception leaves and the destructor sends
    // no ROLLBACK after it.
    m_open = false;
    m_connection.exec("COMMIT");
}

}  // namespace quillory::cloud_emulator
