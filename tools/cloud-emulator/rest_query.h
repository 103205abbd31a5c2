#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalog.h"
#include "engine/text/json_util.h"

namespace quillory::cloud_emulator {

// A refusal in PostgREST's shape: {"code","details","hint","message"} with its HTTP status.
struct RestError : std::runtime_error {
    RestError(int status, std::string code, std::string message, json details = nullptr, json hint = nullptr);
    int status;
    json body;
};

struct SelectItem {
    bool star = false;
    std::string column;    // a plain column
    std::string relation;  // an embedded table, with its own items
    std::string hint;      // relation!hint: the foreign-key column that picks the relationship
    std::vector<SelectItem> children;
};

struct Filter {
    std::string column;
    std::string op;
    bool negate = false;
    std::string value;
};

struct OrderTerm {
    std::string column;
    bool descending = false;
    std::optional<bool> nulls_last;
};

// The query string of one table request, checked against the catalog.
struct TableQuery {
    std::vector<SelectItem> select;
    std::vector<Filter> filters;
    std::vector<OrderTerm> order;
    std::optional<long long> limit;
    std::optional<long long> offset;
    std::vector<std::string> on_conflict;
    // ?columns="a","b": the written columns of a bulk insert; keys an object lacks become null.
    std::optional<std::vector<std::string>> columns;
};

TableQuery parse_table_query(const Catalog& catalog, const std::string& table,
                             const std::multimap<std::string, std::string>& params);

// A statement whose single result row is (rows as JSON text, row count, inserted row count).
struct Statement {
    std::string sql;
    PgParams params;
};

enum class Conflict { none, merge, ignore };

Statement build_select(const Catalog& catalog, const std::string& table, const TableQuery& query);
// `rows` is a JSON array of objects that all have `columns` as keys.
Statement build_insert(const Catalog& catalog, const std::string& table, const TableQuery& query,
                       const std::vector<std::string>& columns, const std::string& rows, Conflict conflict);
Statement build_update(const Catalog& catalog, const std::string& table, const TableQuery& query,
                       const std::vector<std::string>& columns, const std::string& row);
Statement build_delete(const Catalog& catalog, const std::string& table, const TableQuery& query);

}  // namespace quillory::cloud_emulator
