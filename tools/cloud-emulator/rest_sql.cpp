// Turns a checked TableQuery into SQL. Every name in the text comes from the catalog and is quoted;
// every value is a bound parameter.
#include <algorithm>

#include "rest_query.h"

namespace quillory::cloud_emulator {
namespace {

// Each build function makes one Builder, which numbers the parameters and aliases while the
// helpers write their pieces of text. The same Builder has to pass through all helpers of a
// statement, or the placeholders would no longer match the parameter list returned beside the
// text. A read aggregates its selected rows directly, while a write runs in a CTE whose returned
// rows then go through the select list. Refusals are thrown while the text is being built, so no
// half-built statement gets out.
class Builder {
public:
    explicit Builder(const Catalog& catalog) : catalog(catalog) {}
    const Catalog& catalog;
    PgParams params;
    // Counted across all nesting levels, so two embeddings in one statement never share an alias.
    int aliases = 0;

    // The value is stored before the size is read, which makes the numbers start at $1 as
    // PostgreSQL expects.
    std::string bind(std::optional<std::string> value) {
        params.push_back(std::move(value));
        return "$" + std::to_string(params.size());
    }
    std::string table(const std::string& name) const {
        return quote_identifier(catalog.schema()) + "." + quote_identifier(name);
    }
};

// A foreign key as seen from the table being read: which side holds the key column, and whether
// the embedding is one object or a list.
struct Relationship {
    ForeignKey key;
    bool embedded_is_child = false;
    bool to_one = false;
};

// Searches the keys in both directions and insists on exactly one match. A hint drops keys on
// other columns first, whichever table holds them.
Relationship find_relationship(const Catalog& catalog, const std::string& from, const std::string& to,
                               const std::string& hint) {
    std::vector<Relationship> found;
    for (const auto& key : catalog.foreign_keys()) {
        if (!hint.empty() && key.column != hint) continue;
        // If orders.customer_id points at customers, orders embedded in customers form a list, or
        // one object if customer_id is unique. Customers embedded in orders are always one object,
        // since a key names one parent.
        if (key.child == to && key.parent == from)
            found.push_back({key, true, catalog.is_unique_column(to, key.column)});
        else if (key.child == from && key.parent == to)
            found.push_back({key, false, true});
    }
    if (found.empty())
        throw RestError(400, "PGRST200",
                        "Could not find a relationship between '" + from + "' and '" + to + "' in the schema cache",
                        "Searched for a foreign key relationship between '" + from + "' and '" + to +
                            "' in the schema '" + catalog.schema() + "', but no matches were found.");
    // Picking one of several keys could silently join the wrong rows. The suggested to!column form
    // comes back as the hint, which narrows the search above.
    if (found.size() > 1)
        throw RestError(
            300, "PGRST201",
            "Could not embed because more than one relationship was found for '" + from + "' and '" + to + "'", nullptr,
            "Try changing '" + to + "' to one of the foreign key columns, e.g. '" + to + "!" + found[0].key.column +
                "'");
    return found[0];
}

// Calls itself for embedded tables, with each subquery tied to the alias of the level above it.
std::string projection(Builder& builder, const std::string& table, const std::string& alias,
                       const std::vector<SelectItem>& items) {
    std::vector<std::string> parts;
    for (const auto& item : items) {
        if (item.star) {
            // The star is spelled out from the catalog because the rows of an insert also carry
            // pgrst_inserted, which a bare * would put into the answer.
            for (const auto& column : builder.catalog.columns(table))
                parts.push_back(alias + "." + quote_identifier(column));
        } else if (!item.column.empty()) {
            parts.push_back(alias + "." + quote_identifier(item.column));
        } else {
            Relationship relation = find_relationship(builder.catalog, table, item.relation, item.hint);
            std::string child = "pgrst_" + std::to_string(++builder.aliases);
            // The key column belongs to the child side and parent_column to the other, so the two
            // swap aliases with the direction. Orders embedded in customers give
            // pgrst_1."customer_id" = pgrst_t."id".
            std::string condition = relation.embedded_is_child
                                        ? child + "." + quote_identifier(relation.key.column) + " = " + alias + "." +
                                              quote_identifier(relation.key.parent_column)
                                        : child + "." + quote_identifier(relation.key.parent_column) + " = " + alias +
                                              "." + quote_identifier(relation.key.column);
            std::string rows = "(SELECT " + projection(builder, item.relation, child, item.children) + " FROM " +
                               builder.table(item.relation) + " " + child + " WHERE " + condition + ")";
            // A single object is null when nothing matches, and LIMIT 1 keeps the scalar subquery
            // to one row. json_agg over no rows is null, so coalesce turns a list without matches
            // into [].
            std::string value =
                relation.to_one
                    ? "(SELECT row_to_json(" + child + "_row) FROM " + rows + " " + child + "_row LIMIT 1)"
                    : "(SELECT coalesce(json_agg(" + child + "_row), '[]'::json) FROM " + rows + " " + child + "_row)";
            parts.push_back(value + " AS " + quote_identifier(item.relation));
        }
    }
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
    return out;
}

// The elements of in.(a,"b,c"): quotes allow commas and parentheses, backslash escapes.
std::string array_literal(const std::string& list) {
    // The length is tested first because front and back need a non-empty string, and a lone
    // parenthesis must not count as both ends.
    if (list.size() < 2 || list.front() != '(' || list.back() != ')')
        throw RestError(400, "PGRST100", "\"failed to parse filter (in." + list + ")\"");
    std::vector<std::string> values;
    std::string current;
    bool quoted = false;
    for (size_t i = 1; i + 1 < list.size(); ++i) {
        char c = list[i];
        // The bound keeps the closing parenthesis from being taken as an escaped character; a
        // backslash right before it stays as text.
        if (quoted && c == '\\' && i + 2 < list.size())
            current += list[++i];
        else if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted) {
            values.push_back(current);
            current.clear();
        } else
            current += c;
    }
    // The last element has no comma after it to store it. For () nothing is stored, so the literal
    // is {} and matches no row.
    if (list.size() > 2) values.push_back(current);
    std::string literal = "{";
    for (size_t i = 0; i < values.size(); ++i) {
        // Each element is quoted, so commas, braces and the word NULL stay plain text: (a,"b,c")
        // becomes {"a","b,c"}.
        literal += i ? ",\"" : "\"";
        for (char c : values[i]) {
            if (c == '"' || c == '\\') literal += '\\';
            literal += c;
        }
        literal += '"';
    }
    return literal + "}";
}

// Every operator the parser lets through needs a branch here, because one without a match leaves
// the text empty.
std::string condition(Builder& builder, const std::string& alias, const Filter& filter) {
    std::string column = alias + "." + quote_identifier(filter.column);
    std::string sql;
    static const std::pair<const char*, const char*> kComparisons[] = {{"eq", "="},   {"neq", "<>"}, {"gt", ">"},
                                                                       {"gte", ">="}, {"lt", "<"},   {"lte", "<="}};
    for (const auto& [name, op] : kComparisons)
        if (filter.op == name) sql = column + " " + op + " " + builder.bind(filter.value);
    if (filter.op == "like" || filter.op == "ilike") {
        std::string pattern = filter.value;
        // The star is the wildcard of the query string: ab* becomes ab%. A % or _ already in the
        // value keeps its LIKE meaning.
        std::replace(pattern.begin(), pattern.end(), '*', '%');
        sql = column + (filter.op == "like" ? " LIKE " : " ILIKE ") + builder.bind(pattern);
    } else if (filter.op == "in") {
        // The whole list is one array parameter, so the SQL text stays the same for any number of
        // elements.
        sql = column + " = ANY(" + builder.bind(array_literal(filter.value)) + ")";
    } else if (filter.op == "is") {
        // The word after IS is syntax and cannot be a parameter, so the text is taken from this
        // table and never from the request.
        static const std::pair<const char*, const char*> kIs[] = {
            {"null", "IS NULL"}, {"true", "IS TRUE"}, {"false", "IS FALSE"}, {"unknown", "IS UNKNOWN"}};
        for (const auto& [word, test] : kIs)
            if (filter.value == word) sql = column + " " + test;
        if (sql.empty()) throw RestError(400, "PGRST100", "\"failed to parse filter (is." + filter.value + ")\"");
    }
    // In SQL, NOT of null is still null, so a negated comparison also leaves out rows whose column
    // is null.
    return filter.negate ? "NOT (" + sql + ")" : sql;
}

std::string where(Builder& builder, const std::string& alias, const TableQuery& query) {
    // Without filters every row matches, and that holds for updates and deletes as well as reads.
    if (query.filters.empty()) return " WHERE true";
    std::string out = " WHERE ";
    for (size_t i = 0; i < query.filters.size(); ++i)
        out += (i ? " AND " : "") + condition(builder, alias, query.filters[i]);
    return out;
}

std::string order_and_range(Builder& builder, const std::string& alias, const TableQuery& query) {
    std::string out;
    for (size_t i = 0; i < query.order.size(); ++i) {
        const OrderTerm& term = query.order[i];
        out += (i ? ", " : " ORDER BY ") + alias + "." + quote_identifier(term.column) +
               (term.descending ? " DESC" : " ASC");
        // When the request does not say, PostgreSQL's default applies: nulls last when ascending,
        // first when descending.
        if (term.nulls_last) out += *term.nulls_last ? " NULLS LAST" : " NULLS FIRST";
    }
    // The number is bound as text, and the cast tells the server which type to read it as.
    if (query.limit) out += " LIMIT " + builder.bind(std::to_string(*query.limit)) + "::bigint";
    if (query.offset) out += " OFFSET " + builder.bind(std::to_string(*query.offset)) + "::bigint";
    return out;
}

// Reads the rows a write returned (the CTE pgrst_source) through the request's select list.
std::string write_result(Builder& builder, const std::string& table, const TableQuery& query, bool counts_inserts) {
    // Embedded tables are read from the snapshot taken before the write, so the write's own
    // changes show only through pgrst_source. The flag is needed because only an insert's CTE has
    // the pgrst_inserted column.
    return " SELECT coalesce((SELECT json_agg(pgrst_r) FROM (SELECT " +
           projection(builder, table, "pgrst_t", query.select) +
           " FROM pgrst_source pgrst_t) pgrst_r), '[]'::json)::text, (SELECT count(*) FROM pgrst_source), " +
           (counts_inserts ? "(SELECT count(*) FROM pgrst_source WHERE pgrst_inserted)" : "0");
}

std::string column_list(const std::vector<std::string>& columns, const std::string& prefix = "") {
    std::string out;
    for (size_t i = 0; i < columns.size(); ++i) out += (i ? ", " : "") + prefix + quote_identifier(columns[i]);
    return out;
}

}  // namespace

Statement build_select(const Catalog& catalog, const std::string& table, const TableQuery& query) {
    Builder builder(catalog);
    // The operands may be evaluated in any order. That does no harm, because each placeholder
    // carries the number of its own parameter.
    std::string inner = "SELECT " + projection(builder, table, "pgrst_t", query.select) + " FROM " +
                        builder.table(table) + " pgrst_t" + where(builder, "pgrst_t", query) +
                        order_and_range(builder, "pgrst_t", query);
    // The count is taken outside the limited subquery, so it covers the rows returned: 25 matches
    // with a limit of 10 count as 10.
    return {"SELECT coalesce(json_agg(pgrst_r), '[]'::json)::text, count(*), 0 FROM (" + inner + ") pgrst_r",
            builder.params};
}

Statement build_insert(const Catalog& catalog, const std::string& table, const TableQuery& query,
                       const std::vector<std::string>& columns, const std::string& rows, Conflict conflict) {
    Builder builder(catalog);
    std::string body = builder.bind(rows);
    // All rows travel as one JSON parameter, and the table's row type converts each value to its
    // column's type. Columns not listed get their defaults.
    std::string sql = "WITH pgrst_source AS (INSERT INTO " + builder.table(table) + " AS pgrst_t (" +
                      column_list(columns) + ") SELECT " + column_list(columns) +
                      " FROM json_populate_recordset(NULL::" + builder.table(table) + ", " + body +
                      "::json) pgrst_body";
    if (conflict != Conflict::none) {
        const auto& target = query.on_conflict.empty() ? catalog.primary_key(table) : query.on_conflict;
        sql += " ON CONFLICT (" + column_list(target) + ")";
        // DO UPDATE needs at least one assignment, so an empty column list falls back to DO
        // NOTHING.
        if (conflict == Conflict::ignore || columns.empty()) {
            sql += " DO NOTHING";
        } else {
            sql += " DO UPDATE SET ";
            for (size_t i = 0; i < columns.size(); ++i)
                sql += (i ? ", " : "") + quote_identifier(columns[i]) + " = EXCLUDED." + quote_identifier(columns[i]);
        }
    }
    // A freshly inserted row has xmax 0, while one updated through ON CONFLICT carries the
    // transaction's id. Rows skipped by DO NOTHING are not returned and appear in neither count.
    sql += " RETURNING pgrst_t.*, (pgrst_t.xmax = 0) AS pgrst_inserted)";
    return {sql + write_result(builder, table, query, true), builder.params};
}

// Only the listed columns are assigned, so the others keep their values. The list must not be
// empty, since SET needs an assignment.
Statement build_update(const Catalog& catalog, const std::string& table, const TableQuery& query,
                       const std::vector<std::string>& columns, const std::string& row) {
    Builder builder(catalog);
    std::string body = builder.bind(row);
    std::string assignments;
    for (size_t i = 0; i < columns.size(); ++i)
        assignments += (i ? ", " : "") + quote_identifier(columns[i]) + " = pgrst_body." + quote_identifier(columns[i]);
    std::string sql = "WITH pgrst_source AS (UPDATE " + builder.table(table) + " AS pgrst_t SET " + assignments +
                      " FROM (SELECT * FROM json_populate_record(NULL::" + builder.table(table) + ", " + body +
                      "::json)) pgrst_body" + where(builder, "pgrst_t", query) + " RETURNING pgrst_t.*)";
    return {sql + write_result(builder, table, query, false), builder.params};
}

// RETURNING yields the rows as they were before deletion, so the select list can still show them.
Statement build_delete(const Catalog& catalog, const std::string& table, const TableQuery& query) {
    Builder builder(catalog);
    std::string sql = "WITH pgrst_source AS (DELETE FROM " + builder.table(table) + " AS pgrst_t" +
                      where(builder, "pgrst_t", query) + " RETURNING pgrst_t.*)";
    return {sql + write_result(builder, table, query, false), builder.params};
}

}  // namespace quillory::cloud_emulator
