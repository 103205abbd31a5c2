/*
 * Turns routed requests into replies by checking their input, calling the config, resume and state
 * modules, and wrapping what comes back as JSON or a page. Handlers that use a Validator collect
 * problems in it and call finish() before they touch stored state. The HTTP wrapper holds one
 * mutex around every call, so a handler can load, change and save without another handler cutting
 * in. Nothing is kept here between calls; the progress of a scan lives in service.scan_state,
 * which status, scan_status and start_scan share.
 */
#include "handlers.h"

#include "api_token.h"
#include "cloud_rows.h"
#include "config_update.h"
#include "engine/base/timestamps.h"
#include "engine/model/model_answers.h"
#include "engine/resume/resume_parser.h"
#include "engine/store/config_manager.h"
#include "engine/store/credential_store.h"
#include "engine/store/state_manager.h"
#include "http_error.h"
#include "landing_page.h"
#include "routes.h"
#include "validation.h"

namespace quillory::api::handlers {
namespace {

// The uid comes already percent-decoded, so "a%2Fb" in the URL is "a/b" here. Use it only for
// routes with a {uid} part: at() throws when the name is absent, and the wrapper answers that with
// a 500.
const std::string& path_uid(Request& request) {
    return request.path.at("uid");
}

}  // namespace

Reply auth_callback(Request&, Service&) {
    return HtmlPage{landing_page_html()};
}

// Open to every caller: the answer is only useful to one that already holds the token, and it
// lets the app check a backend before it sends the token or any secret.
Reply auth_proof(Request& request, Service& service) {
    Validator v(request);
    const std::string nonce = v.required_query("nonce");
    // The format is looked at only while nothing has failed, so a nonce already rejected does not
    // collect a second error.
    if (v.ok() && !api_token::valid_nonce(nonce))
        v.fail(json::array({"query", "nonce"}), "string_pattern_mismatch",
               "Nonce must be 22 to 128 base64url characters", nonce);
    v.finish();
    return json{{"proof", api_token::proof(service.api_token, service.port, nonce)}};
}

// Secrets are only tested for being empty here, never returned, which is why the config is loaded
// for presence alone.
Reply status(Request&, Service& service) {
    auto config = config_manager::load(config_manager::SecretUse::presence);
    auto enabled = config_manager::get_enabled_accounts(config);
    // One enabled account with an empty password makes this false. With no enabled accounts it
    // stays true, so read it together with accounts_count.
    bool configured = true;
    for (auto& account : enabled)
        if (json_util::string_or(account, "password").empty()) configured = false;
    // A missing "scan" becomes null in this local copy; the is_object() tests below then fall back
    // to false and 4 hours.
    const json& scan = config["scan"];
    // The callback may be unset; that and an empty result both reach the client as null.
    auto next = service.next_scan_at ? service.next_scan_at() : std::nullopt;
    return json{
        {"api_key_set", !json_util::string_or(config, "anthropic_api_key").empty()},
        {"resume", resume_parser::get_resume_status(config_manager::get_active_resume_path(config))},
        {"accounts_configured", configured},
        {"accounts_count", enabled.size()},
        {"total_seen", state_manager::get_total_seen()},
        {"scan_running", service.scan_state.snapshot().running},
        {"auto_scan_enabled",
         scan.is_object() && scan.contains("auto_scan_enabled") ? scan["auto_scan_enabled"] : json(false)},
        {"interval_hours", scan.is_object() && scan.contains("interval_hours") ? scan["interval_hours"] : json(4)},
        {"next_scan_at", next ? json(*next) : json(nullptr)},
        {"db_dir", state_manager::db_folder().string()},
        {"secret_storage",
         credential_store::storage_for_config(config_manager::config_path()) == credential_store::Storage::file
             ? "file"
             : "keyring"},
    };
}

Reply get_config(Request&, Service&) {
    return masked_config(config_manager::load(config_manager::SecretUse::presence));
}

// Unlike get_config this returns the stored values themselves, so it needs the full load. When
// that throws SecretsUnavailable, the wrapper answers 503.
Reply get_api_keys(Request&, Service&) {
    auto config = config_manager::load();
    return json{{"anthropic_api_key", json_util::string_or(config, "anthropic_api_key")},
                {"jsearch_api_key", json_util::string_or(config, "jsearch_api_key")},
                {"adzuna_app_id", json_util::string_or(config, "adzuna_app_id")},
                {"adzuna_app_key", json_util::string_or(config, "adzuna_app_key")}};
}

Reply post_config(Request& request, Service& service) {
    Validator v(request);
    if (v.body_is_object()) validate_config_body(request.body, v);
    v.finish();
    // The update is applied on top of the full stored config, secrets included, because the result
    // is saved as a whole. The scheduler restarts after the save, so a config it reads then is the
    // new one.
    config_manager::save(apply_config_update(config_manager::load(), request.body));
    if (service.restart_scheduler) service.restart_scheduler();
    return json{{"ok", true}};
}

Reply resume_status(Request&, Service&) {
    return resume_parser::get_resume_status(
        config_manager::get_active_resume_path(config_manager::load(config_manager::SecretUse::presence)));
}

Reply scan_status(Request&, Service& service) {
    return service.scan_state.to_json();
}

Reply start_scan(Request&, Service& service) {
    // This test comes before try_start(): the other way round, a refused request would leave the
    // scan marked as started with nothing to run it.
    if (!service.launch_scan) throw HttpError(503, "Scanning is not available in this build.");
    // Testing and claiming are one call, so of two requests in a row the second gets the 409.
    if (!service.scan_state.try_start()) throw HttpError(409, "A scan is already running.");
    // Runs under the wrapper's mutex, so time spent in this callback delays every other handler.
    service.launch_scan();
    return json{{"ok", true}, {"message", "Scan started."}};
}

Reply results_latest(Request&, Service&) {
    return json{{"run", state_manager::get_latest_run()}};
}

Reply results_run(Request& request, Service&) {
    Validator v(request);
    auto id = v.path_integer("run_id");
    v.finish();
    auto run = state_manager::get_run_by_id(id);
    if (run.is_null()) throw HttpError(404, "Run " + std::to_string(id) + " not found.");
    return json{{"run", run}};
}

Reply results_history(Request& request, Service&) {
    Validator v(request);
    auto limit = v.query_integer("limit", 10);
    v.finish();
    return json{{"history", state_manager::get_run_history(limit)}};
}

Reply reset_seen(Request&, Service&) {
    state_manager::reset_seen_emails();
    return json{{"ok", true}};
}

Reply clear_history(Request&, Service&) {
    state_manager::clear_history();
    return json{{"ok", true}};
}

Reply get_flags(Request&, Service&) {
    return json{{"flags", state_manager::get_all_flags()}};
}

Reply set_flag(Request& request, Service&) {
    Validator v(request);
    std::string flag;
    if (v.body_is_object()) flag = v.required_string("flag");
    v.finish();
    // A flag outside the list is refused apart from the Validator's errors, as a 400 whose text
    // lists the allowed values.
    if (!one_of(flag, kFlags)) throw HttpError(400, "flag must be one of " + as_set(kFlags));
    state_manager::set_email_flag(path_uid(request), flag);
    return json{{"ok", true}, {"uid", path_uid(request)}, {"flag", flag}};
}

Reply remove_flag(Request& request, Service&) {
    state_manager::remove_email_flag(path_uid(request));
    return json{{"ok", true}, {"uid", path_uid(request)}};
}

Reply get_corrections(Request&, Service&) {
    return json{{"corrections", state_manager::get_all_corrections()}};
}

Reply set_correction(Request& request, Service&) {
    Validator v(request);
    std::string correct, original, subject, sender;
    if (v.body_is_object()) {
        correct = v.required_string("correct_category");
        original = v.required_string("original_category");
        subject = v.optional_string("subject");
        sender = v.optional_string("sender");
    }
    v.finish();
    // Only the new category is held against the list; the original one is stored as the client
    // sent it.
    if (!model_answers::is_category(correct))
        throw HttpError(400, "correct_category must be one of " + as_set(model_answers::kCategories));
    // The last four arguments are all strings, so the compiler will not notice a swap: original
    // goes before correct.
    state_manager::save_correction(path_uid(request), subject, sender, original, correct);
    return json{{"ok", true}, {"uid", path_uid(request)}, {"correct_category", correct}};
}

Reply remove_correction(Request& request, Service&) {
    state_manager::remove_correction(path_uid(request));
    return json{{"ok", true}, {"uid", path_uid(request)}};
}

// Each row is checked on its own: one the import cannot use is skipped and named in `skipped`, so a single
// bad row in the cloud never keeps the others out.
Reply sync_import(Request& request, Service&) {
    Validator v(request);
    // These empty defaults stand for fields that are absent or null, so a body with flags alone
    // imports just the flags.
    json runs = json::array(), flags = json::object(), corrections = json::array();
    if (v.body_is_object()) {
        // Copies one field into its target if it has the expected JSON kind. A wrong kind is
        // recorded and the target left empty, so one answer can name all three fields.
        auto field = [&](const char* key, json& target, bool (json::*is_kind)() const noexcept, const char* type,
                         const char* msg) {
            auto it = request.body.find(key);
            if (it == request.body.end() || it->is_null()) return;
            if (!((*it).*is_kind)()) return v.fail(json::array({"body", key}), type, msg, *it);
            target = *it;
        };
        field("scan_runs", runs, &json::is_array, "list_type", "Input should be a valid list");
        field("flags", flags, &json::is_object, "dict_type", "Input should be a valid dictionary");
        field("corrections", corrections, &json::is_array, "list_type", "Input should be a valid list");
    }
    v.finish();
    auto rows = cloud_rows::sort_out(runs, flags, corrections,
                                     timestamps::wall_clock_seconds(std::chrono::system_clock::now()));
    // Counts only the runs the store accepted: of 5 sent, with 1 sorted out and 1 turned down by
    // import_scan_run, 3 are reported. The flag and correction counts are simply the rows handed
    // over.
    int imported = 0;
    for (auto& run : rows.runs)
        if (state_manager::import_scan_run(run)) ++imported;
    state_manager::bulk_upsert_flags(rows.flags);
    state_manager::bulk_upsert_corrections(rows.corrections);
    return json{{"ok", true},
                {"runs_imported", imported},
                {"flags_merged", rows.flags.size()},
                {"corrections_merged", rows.corrections.size()},
                {"skipped", std::move(rows.skipped)}};
}

Reply openapi(Request&, Service&) {
    return openapi_document();
}

}  // namespace quillory::api::handlers
