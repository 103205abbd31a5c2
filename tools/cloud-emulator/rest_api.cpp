/*
 * Answers table requests over HTTP by turning them into one SQL statement run under the caller's
 * database role. A request passes through the token check, the table lookup, query and body
 * parsing, and a statement builder before the shared connection is locked. Inside one transaction
 * the role and claims are set, the statement runs, and its single result row supplies the JSON and
 * the counts for status and headers. RestError and PgError thrown on the way are turned into JSON
 * error answers at the end of handle.
 */
#include "rest_api.h"

#include <algorithm>
#include <set>

#include "http_util.h"
#include "jwt.h"
#include "rest_query.h"

namespace quillory::cloud_emulator {
namespace {

constexpr const char* kSingular = "application/vnd.pgrst.object+json";

struct Caller {
    std::string role;
    json claims;
};

RestError jwt_error(const std::string& message) {
    return RestError(401, "PGRST301", message);
}

// Without an Authorization header the caller is anon. A header that is present must hold a good
// token: a bad one ends in 401 and does not fall back to anon.
Caller caller_of(const httplib::Request& request, const Settings& settings) {
    auto token = bearer_token(request);
    if (!token) return {"anon", json{{"role", "anon"}}};
    jwt::Verified verified = jwt::verify_hs256(*token, settings.jwt_secret);
    switch (verified.verdict) {
        case jwt::Verdict::valid:
            break;
        case jwt::Verdict::expired:
            throw jwt_error("JWT expired");
        case jwt::Verdict::bad_signature:
            throw jwt_error("JWSError JWSInvalidSignature");
        case jwt::Verdict::malformed:
            throw jwt_error("JWT could not be decoded");
    }
    std::string role = json_util::string_or(verified.claims, "role", "anon");
    // Written back so that the claims PostgreSQL sees name the same role the transaction switches
    // to, even when the token had no role.
    verified.claims["role"] = role;
    return {role, verified.claims};
}

struct Preferences {
    // Used when the client states no preference: writes then answer without a body.
    std::string return_mode = "minimal";
    std::string resolution;
    // The items that were recognised, echoed later in Preference-Applied; others are ignored and
    // not listed.
    std::vector<std::string> applied;
};

Preferences preferences_of(const httplib::Request& request) {
    Preferences preferences;
    size_t count = request.get_header_value_count("Prefer");
    for (size_t i = 0; i < count; ++i) {
        std::string header = request.get_header_value("Prefer", i);
        size_t start = 0;
        // Headers may repeat and may hold several items separated by commas. When two items set
        // the same preference, the later one wins, though both are listed as applied.
        while (start <= header.size()) {
            size_t comma = header.find(',', start);
            std::string item = header.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            // For a blank item the search returns npos and the whole text is erased. The next line
            // then adds 1 to npos, which wraps to 0, and is harmless on empty text.
            item.erase(0, item.find_first_not_of(' '));
            item.erase(item.find_last_not_of(' ') + 1);
            if (item == "return=representation" || item == "return=minimal") {
                // Skips the 7 characters of "return="; below, 11 skips "resolution=".
                preferences.return_mode = item.substr(7);
                preferences.applied.push_back(item);
            } else if (item == "resolution=merge-duplicates" || item == "resolution=ignore-duplicates") {
                preferences.resolution = item.substr(11);
                preferences.applied.push_back(item);
            }
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    return preferences;
}

// The payload's rows and their common keys, which become the written columns.
std::pair<json, std::vector<std::string>> payload_of(const Catalog& catalog, const std::string& table,
                                                     const TableQuery& query, const std::string& text,
                                                     bool allow_array) {
    json body = json_util::parse_or_discarded(text);
    // A lone object becomes an array of one, so the code below handles one shape.
    if (body.is_object()) body = json::array({body});
    // With allow_array false the body must hold exactly one row, given bare or in an array, which
    // lets handle read rows[0]. A POST may send an empty array.
    if (!body.is_array() || (!allow_array && body.size() != 1))
        throw RestError(400, "PGRST102", "Empty or invalid json");
    for (const auto& row : body)
        if (!row.is_object()) throw RestError(400, "PGRST102", "Empty or invalid json");
    // An explicit columns parameter decides what is written, and the rows' keys are then not
    // compared.
    if (query.columns) return {body, *query.columns};
    std::vector<std::string> columns;
    for (size_t i = 0; i < body.size(); ++i) {
        std::set<std::string> keys;
        for (const auto& [key, value] : body[i].items()) keys.insert(key);
        // The first row sets the columns, checked against the catalog, and later rows must have
        // the same keys in any order. [{"a":1,"b":2},{"b":3}] is refused because the second row
        // lacks "a".
        if (i == 0) {
            for (const auto& [key, value] : body[i].items()) {
                if (!catalog.has_column(table, key))
                    throw RestError(400, "PGRST204",
                                    "Could not find the '" + key + "' column of '" + table + "' in the schema cache");
                columns.push_back(key);
            }
        } else if (keys != std::set<std::string>(columns.begin(), columns.end())) {
            throw RestError(400, "PGRST102", "All object keys must match");
        }
    }
    return {body, columns};
}

// As PostgREST reads a query string: pairs split at the first "=", "+" decoded as a space.
httplib::Params query_parameters(const std::string& text) {
    // Splitting comes before decoding, so an encoded "%26" or "%3D" inside a value does not cut
    // it. "name=eq.a=b" gives the key "name" with "eq.a=b". Repeated keys are kept, which allows
    // two filters on one column.
    httplib::Params params;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string::npos) end = text.size();
        std::string pair = text.substr(start, end - start);
        size_t equals = pair.find('=');
        if (!pair.empty())
            params.emplace(httplib::detail::decode_url(pair.substr(0, equals), true),
                           equals == std::string::npos ? std::string()
                                                       : httplib::detail::decode_url(pair.substr(equals + 1), true));
        start = end + 1;
    }
    return params;
}

bool wants_singular(const httplib::Request& request) {
    return request.get_header_value("Accept").find(kSingular) != std::string::npos;
}

// One result row of a built statement: the rows as JSON text, how many there are, and how many of
// them were newly inserted.
struct Outcome {
    std::string rows;
    long long count = 0;
    long long inserted = 0;
};

}  // namespace

// Exact codes are tested before the two-character classes, because several differ from their
// class: 53400 gives 500 while the rest of 53 gives 503, and P0001 gives 400 while the rest of P0
// gives 500. Codes matched nowhere, such as 22P02, give 400.
int status_for_sqlstate(const std::string& code, bool authenticated) {
    auto starts = [&](const char* prefix) { return code.rfind(prefix, 0) == 0; };
    if (code == "23503" || code == "23505") return 409;
    if (code == "25006") return 405;
    // Without the privilege, an anonymous caller is asked to authenticate (401), while a known
    // role is refused (403).
    if (code == "42501") return authenticated ? 403 : 401;
    if (code == "42883" || code == "42P01") return 404;
    if (code == "42P17" || code == "53400") return 500;
    if (code == "P0001") return 400;
    if (starts("08") || starts("53")) return 503;
    if (starts("0L") || starts("0P") || starts("28")) return 403;
    for (const char* prefix :
         {"09", "25", "2D", "38", "39", "3B", "40", "54", "55", "57", "58", "F0", "HV", "P0", "XX"})
        if (starts(prefix)) return 500;
    return 400;
}

void RestApi::mount(httplib::Server& server) {
    auto handler = [this](const httplib::Request& request, httplib::Response& response) { handle(request, response); };
    // The pattern takes one path segment, the table name, which handle reads from matches[1].
    const char* pattern = R"(/rest/v1/([^/]+))";
    server.Get(pattern, handler);
    server.Post(pattern, handler);
    server.Patch(pattern, handler);
    server.Delete(pattern, handler);
}

void RestApi::handle(const httplib::Request& request, httplib::Response& response) {
    std::string table = request.matches[1];
    // Declared outside the try block because the PgError handler needs the role to choose between
    // 401 and 403.
    Caller caller;
    try {
        caller = caller_of(request, m_settings);
        if (!m_catalog.has_table(table))
            throw RestError(404, "42P01", "relation \"" + m_catalog.schema() + "." + table + "\" does not exist");
        // Only the query string counts: a form-encoded body must not turn into filters.
        size_t question = request.target.find('?');
        httplib::Params params =
            query_parameters(question == std::string::npos ? "" : request.target.substr(question + 1));
        TableQuery query = parse_table_query(m_catalog, table, params);
        Preferences preferences = preferences_of(request);
        const std::string& method = request.method;
        bool singular = wants_singular(request);

        Statement statement;
        if (method == "GET") {
            // The cap applies even when the client asks for more: with max_rows 1000, limit=5000
            // gives 1000, limit=10 stays 10, and no limit gives 1000.
            query.limit = std::min(query.limit.value_or(m_settings.max_rows), m_settings.max_rows);
            statement = build_select(m_catalog, table, query);
        } else if (method == "DELETE") {
            statement = build_delete(m_catalog, table, query);
        } else {
            auto [rows, columns] = payload_of(m_catalog, table, query, request.body, method == "POST");
            if (method == "POST") {
                // Without a resolution preference a duplicate key is left to fail in PostgreSQL,
                // where 23505 becomes 409.
                Conflict conflict = preferences.resolution == "merge-duplicates"    ? Conflict::merge
                                    : preferences.resolution == "ignore-duplicates" ? Conflict::ignore
                                                                                    : Conflict::none;
                statement = build_insert(m_catalog, table, query, columns, json_util::dump_compact(rows), conflict);
            } else {
                statement = build_update(m_catalog, table, query, columns, json_util::dump_compact(rows[0]));
            }
        }

        Outcome outcome;
        {
            // The lock is declared before the transaction and so released after it; a rollback on
            // an exception still runs under the lock.
            auto lock = m_db.lock();
            // Reads run in a read-only transaction, so a write attempted by a function behind a
            // view fails with 25006 and gives 405.
            PgTransaction transaction(m_db, method == "GET");
            // The last argument, true, limits the settings to this transaction. Without it, one
            // caller's role and claims would remain on the shared connection for the next request.
            // They must be set before the statement, since grants and row policies are judged by
            // them.
            m_db.exec(
                "SELECT set_config('search_path', $1, true), set_config('role', $2, true), "
                "set_config('request.jwt.claims', $3, true), set_config('request.method', $4, true), "
                "set_config('request.path', $5, true)",
                {m_catalog.schema(), caller.role, json_util::dump_compact(caller.claims), method, request.path});
            PgResult result = m_db.exec(statement.sql, statement.params);
            outcome = {result.text(0, 0), std::stoll(result.text(0, 1)), std::stoll(result.text(0, 2))};
            // A singular request that does not find exactly one row changes nothing, writes included.
            if (singular && outcome.count != 1)
                throw RestError(406, "PGRST116", "JSON object requested, multiple (or no) rows returned",
                                "The result contains " + std::to_string(outcome.count) + " rows");
            // Constraints deferred to the end of the transaction are checked here, and their
            // PgError is answered like that of the statement itself.
            transaction.commit();
        }

        if (!preferences.applied.empty()) {
            std::string applied;
            for (const auto& item : preferences.applied) applied += (applied.empty() ? "" : ", ") + item;
            response.set_header("Preference-Applied", applied);
        }
        bool representation = method == "GET" || preferences.return_mode == "representation";
        // A POST gives 201 when at least one row was inserted or no row was affected, and 200 when
        // it merged into existing rows only: count 2 with inserted 0 gives 200. Other writes give
        // 204 unless the rows are sent back.
        int status = method == "GET"    ? 200
                     : method == "POST" ? (outcome.inserted > 0 || outcome.count == 0 ? 201 : 200)
                                        : (representation ? 200 : 204);
        if (method == "GET") {
            long long first = query.offset.value_or(0);
            response.set_header("Content-Range",
                                outcome.count == 0
                                    ? std::string("*/*")
                                    : std::to_string(first) + "-" + std::to_string(first + outcome.count - 1) + "/*");
        }
        if (!representation) {
            response.status = status;
            return;
        }
        json rows = json_util::parse_or_discarded(outcome.rows);
        // at(0) exists because a singular request with any other count was refused before the
        // commit.
        if (singular) return send_json(response, status, rows.at(0), std::string(kSingular) + "; charset=utf-8");
        send_json(response, status, rows);
    } catch (const RestError& error) {
        if (error.status == 401)
            response.set_header("WWW-Authenticate", "Bearer error=\"invalid_token\", error_description=\"" +
                                                        std::string(error.what()) + "\"");
        send_json(response, error.status, error.body);
    } catch (const PgError& error) {
        // A token whose role is anon, or which names none, counts as not authenticated here.
        int status = status_for_sqlstate(error.sqlstate, caller.role != "anon");
        if (status == 401) response.set_header("WWW-Authenticate", "Bearer");
        send_json(response, status,
                  json{{"code", error.sqlstate},
                       {"details", error.detail ? json(*error.detail) : json(nullptr)},
                       {"hint", error.hint ? json(*error.hint) : json(nullptr)},
                       {"message", error.what()}});
    }
}

}  // namespace quillory::cloud_emulator
