/*
 * Ties methods and path templates to their handlers in one table, and builds the OpenAPI
 * description from that same table. A new row therefore appears in the description without further
 * work. Whether a route needs the token is not part of the row: is_open_route() decides it by
 * method and path, and the description asks the same function. The table itself contains the
 * handler that serves the description, so openapi_document() must run after the table is built,
 * not while it is being built.
 */
#include "routes.h"

#include <regex>

#include "account_handlers.h"
#include "engine/text/ascii.h"
#include "handlers.h"
#include "resume_handlers.h"

namespace quillory::api {

// The table is built at the first call and lives until the process ends, so callers may keep the
// reference and pointers to its rows.
const std::vector<Route>& routes() {
    using namespace handlers;
    // A row gives method, path template, body kind, summary and handler, in the order of the Route
    // fields. The list of required query names may follow; without it the field's default, an
    // empty list, applies.
    static const std::vector<Route> kRoutes = {
        {"GET", "/auth/callback", Body::None, "Sign-in landing page", auth_callback},
        {"GET",
         "/auth/proof",
         Body::None,
         "Proof that this backend holds the API token: {\"proof\": base64url(HMAC-SHA256(token, "
         "\"quillory-api-proof\\n<port>\\n<nonce>\"))}",
         auth_proof,
         {"nonce"}},
        {"GET", "/status", Body::None, "Service status", status},
        {"GET", "/config", Body::None, "Configuration with secrets masked", get_config},
        {"GET", "/config/api-keys", Body::None, "Stored API keys in full, for the scout", get_api_keys},
        {"POST", "/config", Body::Json, "Save configuration changes", post_config},
        {"GET", "/account/{index}/folders", Body::None, "Folders of a saved mailbox", account_folders},
        {"POST", "/account/test", Body::Json, "Check a mailbox login", test_account},
        {"POST", "/resume/upload", Body::Multipart, "Store an uploaded resume PDF", upload_resume},
        {"GET", "/resume/status", Body::None, "Status of the active resume", resume_status},
        {"GET", "/resumes", Body::None, "Resume list with each file's status", list_resumes},
        {"POST", "/resumes/add", Body::Json, "Add a resume", add_resume},
        {"POST", "/resumes/active", Body::Json, "Choose the active resume", set_active_resume},
        {"DELETE", "/resumes", Body::None, "Remove a resume from the list", remove_resume},
        {"GET", "/resumes/summary", Body::None, "Resume text the classifier receives", resume_summary},
        {"GET", "/scan/status", Body::None, "Scan state", scan_status},
        {"POST", "/scan", Body::None, "Start a scan", start_scan},
        {"GET", "/results/latest", Body::None, "Newest scan run, with its model usage", results_latest},
        {"GET", "/results/run/{run_id}", Body::None, "One scan run, with its model usage", results_run},
        {"GET", "/results/history", Body::None,
         "Summaries of recent runs, each with its model usage (null before it was recorded)", results_history},
        {"POST", "/scan/reset-seen", Body::None, "Forget which emails were scanned", reset_seen},
        {"POST", "/history/clear", Body::None, "Delete runs and seen marks", clear_history},
        {"GET", "/email/flags", Body::None, "All email flags", get_flags},
        {"POST", "/email/{uid}/flag", Body::Json, "Flag an email", set_flag},
        {"DELETE", "/email/{uid}/flag", Body::None, "Remove an email's flag", remove_flag},
        {"GET", "/email/corrections", Body::None, "All classification corrections", get_corrections},
        {"POST", "/email/{uid}/correct", Body::Json, "Correct an email's category", set_correction},
        {"DELETE", "/email/{uid}/correct", Body::None, "Remove a correction", remove_correction},
        {"POST", "/sync/import", Body::Json, "Merge runs, flags and corrections from the cloud", sync_import},
        {"GET", "/openapi.json", Body::None, "This description", openapi},
    };
    return kRoutes;
}

bool is_open_route(const Route& route) {
    // Copied into a std::string so that == compares the text; on two const char* it would compare
    // pointers.
    const std::string path = route.path;
    // Both method and template must match, so another method added on one of these paths would
    // still need the token. A new open route has to be named here.
    return std::string(route.method) == "GET" &&
           (path == "/auth/callback" || path == "/auth/proof" || path == "/openapi.json");
}

json openapi_document() {
    json paths = json::object();
    // Finds "{name}" made of lower-case letters and underscores, with the bare name in group 1:
    // "/email/{uid}/flag" yields "uid". A parameter named with a digit or capital would be missing
    // from the description.
    static const std::regex parameter(R"(\{([a-z_]+)\})");
    for (auto& route : routes()) {
        // OpenAPI keys the operations of a path by the lower-case method name.
        std::string method = ascii::lower(route.method);
        json operation = {{"summary", route.summary},
                          {"responses", {{"200", {{"description", "Successful Response"}}}}}};
        json parameters = json::array();
        std::string path = route.path;
        for (std::sregex_iterator it(path.begin(), path.end(), parameter), end; it != end; ++it) {
            std::string name = (*it)[1];
            // The table holds no parameter types, so the integer ones are known by name. Here
            // "uid" is described as a string; a new integer parameter must be added to this test
            // or it will be described as a string too.
            bool integer = name == "run_id" || name == "index";
            parameters.push_back({{"name", name},
                                  {"in", "path"},
                                  {"required", true},
                                  {"schema", {{"type", integer ? "integer" : "string"}}}});
        }
        // These follow the path parameters in the same array and are described as strings; for
        // /auth/proof the result is one required query parameter, "nonce".
        for (const char* name : route.required_query)
            parameters.push_back(
                {{"name", name}, {"in", "query"}, {"required", true}, {"schema", {{"type", "string"}}}});
        if (!parameters.empty()) operation["parameters"] = parameters;
        // A JSON body is described just as an object, without its fields, which the handlers check
        // themselves. Body::None matches neither branch and gets no requestBody.
        if (route.body == Body::Json) {
            operation["requestBody"] = {{"content", {{"application/json", {{"schema", {{"type", "object"}}}}}}}};
        } else if (route.body == Body::Multipart) {
            json schema = {{"type", "object"},
                           {"properties", {{"file", {{"type", "string"}, {"format", "binary"}}}}},
                           {"required", json::array({"file"})}};
            operation["requestBody"] = {{"content", {{"multipart/form-data", {{"schema", schema}}}}}};
        }
        // An empty list on an operation overrides the document-wide security requirement set at
        // the end, so clients see that no token is needed here. Leaving the key out would mean the
        // opposite.
        if (is_open_route(route)) operation["security"] = json::array();
        // Indexing creates the path entry when it is first met and extends it afterwards, so GET
        // and POST of "/config" end up side by side under one path. Two rows with the same method
        // and path would leave just the later one.
        paths[path][method] = operation;
    }
    // The key "apiToken" must stay the same as the one in the "security" list below, which refers
    // to this scheme by name.
    json schemes = {{"apiToken",
                     {{"type", "http"},
                      {"scheme", "bearer"},
                      {"description", "The token the backend writes to api-token in its data folder at each start"}}}};
    return json{{"openapi", "3.1.0"},
                {"info", {{"title", "Brevanta API"}, {"version", "1.0.0"}}},
                {"paths", paths},
                {"components", {{"securitySchemes", schemes}}},
                {"security", json::array({json{{"apiToken", json::array()}}})}};
}

}  // namespace quillory::api
