#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pg_client.h"

namespace quillory::cloud_emulator {

// A single-column foreign key: child.column references parent.parent_column.
struct ForeignKey {
    std::string child;
    std::string column;
    std::string parent;
    std::string parent_column;
};

// The exposed schema as PostgREST's schema cache sees it: read once at start-up, after the
// migrations, and the only source of names that ever reach SQL text.
class Catalog {
public:
    static Catalog load(PgConnection& connection, const std::string& schema = "public");

    bool has_table(const std::string& table) const { return m_columns.count(table) > 0; }
    bool has_column(const std::string& table, const std::string& column) const;
    // Columns in table order.
    const std::vector<std::string>& columns(const std::string& table) const;
    const std::vector<std::string>& primary_key(const std::string& table) const;
    bool is_unique_column(const std::string& table, const std::string& column) const;
    const std::vector<ForeignKey>& foreign_keys() const { return m_foreign_keys; }
    const std::string& schema() const { return m_schema; }

private:
    std::string m_schema;
    std::map<std::string, std::vector<std::string>> m_columns;
    std::map<std::string, std::vector<std::string>> m_primary_keys;
    std::set<std::pair<std::string, std::string>> m_unique_columns;
    std::vector<ForeignKey> m_foreign_keys;
};

// "name" with embedded quotes doubled; only ever applied to names the catalog knows.
std::string quote_identifier(const std::string& name);

}  // namespace quillory::cloud_emulator
