/*
 * Parses the query parameters of a table request into a TableQuery and refuses what it cannot read
 * with a RestError. parse_table_query hands each value to the parser for its key, and keys that
 * are not reserved become column filters. Column names, and the names of embedded tables, are
 * looked up in the catalog on the way, so an unknown one is answered before any SQL is built. The
 * select parser calls itself for embedded tables, checking the inner columns against the inner
 * table.
 */
#include "rest_query.h"

#include <algorithm>
#include <cctype>

namespace quillory::cloud_emulator {
namespace {

// The names that are not column filters. apikey is the one with no branch of its own in
// parse_table_query; listing it here makes it ignored instead of failing as an unknown column.
const char* const kReserved[] = {"select", "order", "limit", "offset", "on_conflict", "columns", "apikey"};

bool is_reserved(const std::string& key) {
    return std::find(std::begin(kReserved), std::end(kReserved), key) != std::end(kReserved);
}

std::string trim(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return {};
    size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// Splits at commas outside parentheses; none when the parentheses do not balance.
std::optional<std::vector<std::string>> split_top_level(const std::string& text) {
    // "a,b(c,d)" gives "a" and "b(c,d)". Empty text gives one empty part, not an empty list, so
    // callers meet "" as a name.
    std::vector<std::string> parts;
    std::string current;
    int depth = 0;
    for (char c : text) {
        if (c == '(') ++depth;
        // Going below zero is refused at once; a final check alone would accept ")(", where the
        // counts are equal.
        if (c == ')' && --depth < 0) return std::nullopt;
        if (c == ',' && depth == 0) {
            parts.push_back(trim(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (depth != 0) return std::nullopt;
    parts.push_back(trim(current));
    return parts;
}

RestError parse_error(const std::string& what, const std::string& text) {
    return RestError(400, "PGRST100", "\"failed to parse " + what + " (" + text + ")\"");
}

RestError missing_column(const std::string& table, const std::string& column) {
    // Uses PostgreSQL's own code for an undefined column, so clients see the code they would get
    // from the database.
    return RestError(400, "42703", "column " + table + "." + column + " does not exist");
}

// Declared ahead because parse_select_item and parse_select call each other.
std::vector<SelectItem> parse_select(const Catalog& catalog, const std::string& table, const std::string& text);

SelectItem parse_select_item(const Catalog& catalog, const std::string& table, const std::string& text) {
    SelectItem item;
    if (text == "*") {
        item.star = true;
        return item;
    }
    size_t open = text.find('(');
    if (open == std::string::npos) {
        if (!catalog.has_column(table, text)) throw missing_column(table, text);
        item.column = text;
        return item;
    }
    // The item must end with its closing parenthesis, which refuses "a(b)c". "a(b)(c)" passes
    // here, but its inner text "b)(c" fails to split in the nested call.
    if (text.back() != ')') throw parse_error("select parameter", text);
    std::string name = trim(text.substr(0, open));
    size_t bang = name.find('!');
    if (bang != std::string::npos) {
        // The hint after "!" is carried along as written and not checked here.
        item.hint = name.substr(bang + 1);
        name = name.substr(0, bang);
    }
    if (!catalog.has_table(name))
        throw RestError(400, "PGRST200",
                        "Could not find a relationship between '" + table + "' and '" + name + "' in the schema cache",
                        "Searched for a foreign key relationship between '" + table + "' and '" + name +
                            "' in the schema '" + catalog.schema() + "', but no matches were found.");
    item.relation = name;
    // Takes the text between the outer parentheses: "a!b(c,d)" has 8 characters with the "(" at 3,
    // so 3 characters from position 4 give "c,d". Empty parentheses are refused by the nested
    // call.
    item.children = parse_select(catalog, name, text.substr(open + 1, text.size() - open - 2));
    return item;
}

std::vector<SelectItem> parse_select(const Catalog& catalog, const std::string& table, const std::string& text) {
    auto parts = split_top_level(text);
    if (!parts) throw parse_error("select parameter", text);
    std::vector<SelectItem> items;
    for (const auto& part : *parts) {
        if (part.empty()) throw parse_error("select parameter", text);
        items.push_back(parse_select_item(catalog, table, part));
    }
    return items;
}

const char* const kOperators[] = {"eq", "neq", "gt", "gte", "lt", "lte", "like", "ilike", "is", "in"};

Filter parse_filter(const Catalog& catalog, const std::string& table, const std::string& column,
                    const std::string& text) {
    if (!catalog.has_column(table, column)) throw missing_column(table, column);
    Filter filter;
    filter.column = column;
    std::string rest = text;
    // "not.in.(1,2)" becomes negate, the operator "in" and the value "(1,2)".
    if (rest.rfind("not.", 0) == 0) {
        filter.negate = true;
        rest = rest.substr(4);
    }
    size_t dot = rest.find('.');
    filter.op = rest.substr(0, dot);
    if (dot == std::string::npos ||
        std::find(std::begin(kOperators), std::end(kOperators), filter.op) == std::end(kOperators))
        throw parse_error("filter", column + "=" + text);
    // Only the first dot separates, so "eq.a.b" keeps "a.b" as its value. The value is stored as
    // text and not interpreted here.
    filter.value = rest.substr(dot + 1);
    return filter;
}

std::vector<OrderTerm> parse_order(const Catalog& catalog, const std::string& table, const std::string& text) {
    auto parts = split_top_level(text);
    if (!parts) throw parse_error("order", text);
    std::vector<OrderTerm> terms;
    for (const auto& part : *parts) {
        OrderTerm term;
        size_t start = 0;
        std::vector<std::string> words;
        // Splits at dots: "title.desc.nullslast" gives three words, the column first.
        // split_top_level returns at least one part and this loop at least one word, so words[0]
        // exists.
        while (start <= part.size()) {
            size_t dot = part.find('.', start);
            words.push_back(part.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
            if (dot == std::string::npos) break;
            start = dot + 1;
        }
        term.column = words[0];
        if (!catalog.has_column(table, term.column)) throw missing_column(table, term.column);
        // Words left out keep the defaults of OrderTerm.
        for (size_t i = 1; i < words.size(); ++i) {
            if (words[i] == "asc")
                term.descending = false;
            else if (words[i] == "desc")
                term.descending = true;
            else if (words[i] == "nullslast")
                term.nulls_last = true;
            else if (words[i] == "nullsfirst")
                term.nulls_last = false;
            else
                throw parse_error("order", text);
        }
        // At most a column, a direction and a place for nulls.
        if (words.size() > 3) throw parse_error("order", text);
        terms.push_back(term);
    }
    return terms;
}

long long parse_count(const std::string& what, const std::string& text) {
    // Signs, spaces and empty text are refused. Fifteen digits fit in a long long, so stoll cannot
    // overflow.
    if (text.empty() || text.size() > 15 || !std::all_of(text.begin(), text.end(), ::isdigit))
        throw parse_error(what, text);
    return std::stoll(text);
}

}  // namespace

RestError::RestError(int status, std::string code, std::string message, json details, json hint)
    : std::runtime_error(message), status(status) {
    // The body is built once, here, so that handle can send it as it is; what() carries the same
    // message.
    body = json{{"code", code}, {"details", details}, {"hint", hint}, {"message", message}};
}

TableQuery parse_table_query(const Catalog& catalog, const std::string& table,
                             const std::multimap<std::string, std::string>& params) {
    TableQuery query;
    // The map runs in key order, not in the order of the request. A repeated select, order, limit,
    // offset or columns replaces the earlier one, while filters and on_conflict columns add up:
    // id=gte.3 and id=lt.9 become two filters.
    for (const auto& [key, value] : params) {
        if (key == "select")
            query.select = parse_select(catalog, table, value);
        else if (key == "order")
            query.order = parse_order(catalog, table, value);
        else if (key == "limit")
            query.limit = parse_count("limit", value);
        else if (key == "offset")
            query.offset = parse_count("offset", value);
        else if (key == "on_conflict") {
            auto parts = split_top_level(value);
            if (!parts) throw parse_error("on_conflict", value);
            for (const auto& column : *parts) {
                if (!catalog.has_column(table, column)) throw missing_column(table, column);
                query.on_conflict.push_back(column);
            }
        } else if (key == "columns") {
            auto parts = split_top_level(value);
            if (!parts) throw parse_error("columns", value);
            // Sets the optional, which tells payload_of to use this list and not the keys of the
            // body.
            query.columns.emplace();
            for (auto column : *parts) {
                // A name may arrive in double quotes, which are taken off before the lookup; a
                // lone quote character is left alone.
                if (column.size() >= 2 && column.front() == '"' && column.back() == '"')
                    column = column.substr(1, column.size() - 2);
                if (!catalog.has_column(table, column))
                    throw RestError(
                        400, "PGRST204",
                        "Could not find the '" + column + "' column of '" + table + "' in the schema cache");
                query.columns->push_back(column);
            }
        } else if (!is_reserved(key)) {
            query.filters.push_back(parse_filter(catalog, table, key, value));
        }
    }
    // Applies when the parameter is absent. An empty "select=" does not get here, since
    // parse_select refuses the empty part.
    if (query.select.empty()) {
        SelectItem all;
        all.star = true;
        query.select.push_back(all);
    }
    return query;
}

}  // namespace quillory::cloud_emulator
