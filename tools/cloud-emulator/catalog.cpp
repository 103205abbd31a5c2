/*
 * Reads one schema's tables, columns, keys and single-column foreign keys from PostgreSQL's system
 * catalogs into in-memory maps, so that later lookups need no query. Catalog::load runs the
 * queries and fills the object; the lookups are const and answer an unknown table with false or an
 * empty list instead of failing. quote_identifier turns a name into a quoted SQL identifier.
 */
#include "catalog.h"

namespace quillory::cloud_emulator {

Catalog Catalog::load(PgConnection& connection, const std::string& schema) {
    Catalog catalog;
    catalog.m_schema = schema;
    PgResult columns = connection.exec(
        "SELECT table_name, column_name FROM information_schema.columns WHERE table_schema = $1 "
        "ORDER BY table_name, ordinal_position",
        {schema});
    // Rows arrive by table and ordinal position, so appending keeps each table's columns in their
    // declared order.
    for (int row = 0; row < columns.rows(); ++row)
        catalog.m_columns[columns.text(row, 0)].push_back(columns.text(row, 1));

    // Single-column unique and primary keys decide whether an embedded child is one object or a list.
    PgResult keys = connection.exec(
        "SELECT cl.relname, a.attname, con.contype FROM pg_constraint con "
        "JOIN pg_class cl ON cl.oid = con.conrelid JOIN pg_namespace n ON n.oid = cl.relnamespace "
        "JOIN LATERAL unnest(con.conkey) WITH ORDINALITY AS k(attnum, position) ON true "
        "JOIN pg_attribute a ON a.attrelid = con.conrelid AND a.attnum = k.attnum "
        "WHERE n.nspname = $1 AND con.contype IN ('p', 'u') ORDER BY con.conname, k.position",
        {schema});
    // The query also returns unique constraints, but only primary keys are kept here. Ordering by
    // position keeps a composite key's columns in key order.
    for (int row = 0; row < keys.rows(); ++row) {
        if (keys.text(row, 2) == "p") catalog.m_primary_keys[keys.text(row, 0)].push_back(keys.text(row, 1));
    }
    PgResult single = connection.exec(
        "SELECT cl.relname, a.attname FROM pg_constraint con "
        "JOIN pg_class cl ON cl.oid = con.conrelid JOIN pg_namespace n ON n.oid = cl.relnamespace "
        "JOIN pg_attribute a ON a.attrelid = con.conrelid AND a.attnum = con.conkey[1] "
        "WHERE n.nspname = $1 AND con.contype IN ('p', 'u') AND cardinality(con.conkey) = 1",
        {schema});
    // Holds columns that are unique on their own, single-column primary keys included. A primary
    // key on (a, b) adds nothing here, as neither column alone is unique, though m_primary_keys
    // still lists both.
    for (int row = 0; row < single.rows(); ++row)
        catalog.m_unique_columns.emplace(single.text(row, 0), single.text(row, 1));

    // Keeps only foreign keys of one column whose two ends both lie in this schema; composite keys
    // are left out because ForeignKey has room for one column pair. conkey[1] is the first
    // element, as PostgreSQL arrays start at 1. Sorting by constraint name makes the list's order
    // repeatable.
    PgResult foreign = connection.exec(
        "SELECT cl.relname, a.attname, rcl.relname, ra.attname FROM pg_constraint con "
        "JOIN pg_class cl ON cl.oid = con.conrelid JOIN pg_namespace n ON n.oid = cl.relnamespace "
        "JOIN pg_class rcl ON rcl.oid = con.confrelid JOIN pg_namespace rn ON rn.oid = rcl.relnamespace "
        "JOIN pg_attribute a ON a.attrelid = con.conrelid AND a.attnum = con.conkey[1] "
        "JOIN pg_attribute ra ON ra.attrelid = con.confrelid AND ra.attnum = con.confkey[1] "
        "WHERE con.contype = 'f' AND n.nspname = $1 AND rn.nspname = $1 AND cardinality(con.conkey) = 1 "
        "ORDER BY con.conname",
        {schema});
    for (int row = 0; row < foreign.rows(); ++row)
        catalog.m_foreign_keys.push_back(
            {foreign.text(row, 0), foreign.text(row, 1), foreign.text(row, 2), foreign.text(row, 3)});
    return catalog;
}

bool Catalog::has_column(const std::string& table, const std::string& column) const {
    auto found = m_columns.find(table);
    if (found == m_columns.end()) return false;
    for (const auto& name : found->second)
        if (name == column) return true;
    return false;
}

const std::vector<std::string>& Catalog::columns(const std::string& table) const {
    // A static empty list lets the function return a reference for an unknown table too. Other
    // references point into the catalog and are valid only while it lives.
    static const std::vector<std::string> none;
    auto found = m_columns.find(table);
    return found == m_columns.end() ? none : found->second;
}

const std::vector<std::string>& Catalog::primary_key(const std::string& table) const {
    static const std::vector<std::string> none;
    auto found = m_primary_keys.find(table);
    return found == m_primary_keys.end() ? none : found->second;
}

bool Catalog::is_unique_column(const std::string& table, const std::string& column) const {
    return m_unique_columns.count({table, column}) > 0;
}

std::string quote_identifier(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        // Adds the second quote before the character itself is copied: a"b becomes "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace quillory::cloud_emulator
