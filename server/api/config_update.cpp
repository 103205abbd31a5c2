/*
 * Checks a configuration sent by a client, merges it into the current one, and prepares the copy
 * that is shown back. Validation is driven by tables of FieldRule entries and only records
 * problems in the Validator, while apply_config_update assumes types that have passed it. The two
 * sides are linked by masking: masked_config replaces secrets with a placeholder, and a client may
 * send that placeholder back, so the merge has to recognise it and keep the stored secret. The
 * merge works on a copy and returns it; saving is left to the caller.
 */
#include "config_update.h"
#include "engine/store/account_rules.h"

#include <algorithm>
#include <cctype>
#include <functional>

#include "engine/store/config_manager.h"

namespace quillory::api {
namespace {

using TypeCheck = bool (*)(const json&);

bool is_text(const json& v) {
    return v.is_string();
}
bool is_integer(const json& v) {
    return v.is_number_integer();
}
bool is_number(const json& v) {
    return v.is_number();
}
bool is_flag(const json& v) {
    return v.is_boolean();
}
bool is_object(const json& v) {
    return v.is_object();
}
bool is_text_list(const json& v) {
    return v.is_array() && std::all_of(v.begin(), v.end(), [](const json& e) { return e.is_string(); });
}

// One expected field: its key, the test for its value, and the error type and message recorded
// when the test fails.
struct FieldRule {
    const char* key;
    TypeCheck check;
    const char* type;
    const char* msg;
};

// These are templates with an empty key; rule() copies one and fills in the key.
constexpr FieldRule kText{"", is_text, "string_type", "Input should be a valid string"};
constexpr FieldRule kInteger{"", is_integer, "int_type", "Input should be a valid integer"};
constexpr FieldRule kNumber{"", is_number, "float_type", "Input should be a valid number"};
constexpr FieldRule kFlag{"", is_flag, "bool_type", "Input should be a valid boolean"};
constexpr FieldRule kObject{"", is_object, "dict_type", "Input should be a valid dictionary"};
constexpr FieldRule kTextList{"", is_text_list, "list_type", "Input should be a valid list of strings"};

FieldRule rule(const char* key, const FieldRule& kind) {
    return FieldRule{key, kind.check, kind.type, kind.msg};
}

// Absent and null values pass, as do keys without a rule. It does not stop at the first problem,
// so a client gets all the wrong fields at once. `loc` is the path of the enclosing object, and
// each entry adds its own key to a copy of it.
void check_fields(const json& object, const std::vector<FieldRule>& rules, json loc, Validator& validator) {
    for (auto& r : rules) {
        auto it = object.find(r.key);
        if (it == object.end() || it->is_null() || r.check(*it)) continue;
        json where = loc;
        where.push_back(r.key);
        validator.fail(where, r.type, r.msg, *it);
    }
}

// Looks only at the very start of the text. apply_config_update takes such a value as a masked
// secret and not as a new one.
bool starts_with_bullet(const std::string& text) {
    return text.rfind("\u2022", 0) == 0;
}

// The stored account an incoming element stands for: same address and host when the element names
// them; an element naming neither keeps its position (an older client sending partial entries).
const json* stored_match(const json& element, size_t index, const json& stored) {
    // The result points into `stored`, which must outlive it; null means a new account.
    if (!stored.is_array()) return nullptr;
    bool has_identity = element.contains("address") || element.contains("imap_host");
    // Position counts only when both keys are missing. An element that names an address or host
    // but matches nothing is a new account, even if a stored one sits at the same index.
    if (!has_identity) return index < stored.size() && stored[index].is_object() ? &stored[index] : nullptr;
    auto address = json_util::string_or(element, "address");
    auto host = json_util::string_or(element, "imap_host");
    for (auto& candidate : stored) {
        if (!candidate.is_object()) continue;
        if (account_rules::same_mailbox(address, host, json_util::string_or(candidate, "address"),
                                        json_util::string_or(candidate, "imap_host")))
            return &candidate;
    }
    return nullptr;
}

// For each field except the password, a non-null sent value wins, then the stored value, then the
// default. Keys outside the defaults are not carried over, apart from the environment mark copied
// at the end. An element {"label": "Work"} matched to a stored account thus changes the label and
// keeps its port and folders.
json merged_account(const json& element, const json* stored) {
    static const json kDefaults = {{"label", ""},     {"address", ""},    {"password", ""},
                                   {"imap_host", ""}, {"imap_port", 993}, {"folders", json::array({"INBOX"})},
                                   {"enabled", true}};
    json account = json::object();
    for (auto it = kDefaults.begin(); it != kDefaults.end(); ++it) {
        const std::string& key = it.key();
        // The password has its own rule below, because a masked text is present and not null but
        // must not be stored.
        if (key == "password") continue;
        if (element.contains(key) && !element[key].is_null()) {
            account[key] = element[key];
        } else if (stored && stored->contains(key)) {
            account[key] = (*stored)[key];
        } else {
            account[key] = *it;
        }
    }
    auto typed = json_util::string_or(element, "password");
    // An empty or masked password means "unchanged". With a stored account its password is kept;
    // for a new account there is nothing to keep and the password becomes empty.
    bool kept = typed.empty() || account_rules::is_masked_password(typed);
    account["password"] = !kept ? typed : stored ? json_util::string_or(*stored, "password") : "";
    // Keep the documented key order of an account entry.
    json ordered = json::object();
    for (auto it = kDefaults.begin(); it != kDefaults.end(); ++it) ordered[it.key()] = account[it.key()];
    // A kept password that the environment supplied stays the environment's, under any new label.
    if (kept && stored && stored->contains(config_manager::kFromEnvironmentKey))
        ordered[config_manager::kFromEnvironmentKey] = stored->at(config_manager::kFromEnvironmentKey);
    return ordered;
}

// An unset secret stays empty, so a client can tell it from one that is set. A value that is not
// text counts as unset.
std::string mask(const json& value) {
    return value.is_string() && !value.get<std::string>().empty() ? config_manager::kMaskedPlaceholder : "";
}

}  // namespace

void validate_config_body(const json& body, Validator& validator) {
    json at_body = json::array({"body"});
    check_fields(body,
                 {rule("anthropic_api_key", kText), rule("jsearch_api_key", kText), rule("adzuna_app_id", kText),
                  rule("adzuna_app_key", kText), rule("resume_pdf_path", kText), rule("data_folder", kText),
                  rule("theme_mode", kText), rule("location", kObject), rule("salary", kObject), rule("scan", kObject)},
                 at_body, validator);
    // A section that is not an object was already recorded by the rules above, so it is passed
    // over here.
    auto nested = [&](const char* key, std::vector<FieldRule> rules) {
        auto it = body.find(key);
        if (it != body.end() && it->is_object()) check_fields(*it, rules, json::array({"body", key}), validator);
    };
    nested("location", {rule("city", kText), rule("state", kText), rule("range_miles", kInteger)});
    nested("salary", {rule("min_hourly", kNumber), rule("min_annual", kNumber)});
    nested("scan", {rule("hours_back", kInteger), rule("max_per_account", kInteger), rule("auto_scan_enabled", kFlag),
                    rule("interval_hours", kNumber), rule("match_sensitivity", kText)});
    auto accounts = body.find("accounts");
    // Leaving accounts out, or sending null, is valid and means no change.
    if (accounts == body.end() || accounts->is_null()) return;
    if (!accounts->is_array()) {
        validator.fail(json::array({"body", "accounts"}), "list_type", "Input should be a valid list", *accounts);
        return;
    }
    for (size_t i = 0; i < accounts->size(); ++i) {
        const json& element = (*accounts)[i];
        // The index is part of the path, so a wrong port in the third account is reported at body,
        // accounts, 2, imap_port.
        json loc = json::array({"body", "accounts", i});
        if (!element.is_object()) {
            validator.fail(loc, "dict_type", "Input should be a valid dictionary", element);
            continue;
        }
        check_fields(element,
                     {rule("label", kText), rule("address", kText), rule("password", kText), rule("imap_host", kText),
                      rule("imap_port", kInteger), rule("folders", kTextList), rule("enabled", kFlag)},
                     loc, validator);
    }
}

json apply_config_update(const json& current, const json& body) {
    json config = current;
    // An empty or masked value leaves the stored secret alone, so a secret cannot be cleared this
    // way, only replaced.
    for (const char* key : config_manager::kSecretKeys) {
        auto value = json_util::string_or(body, key);
        if (!value.empty() && !starts_with_bullet(value)) config[key] = value;
    }
    auto app_id = json_util::string_or(body, "adzuna_app_id");
    if (!app_id.empty()) config["adzuna_app_id"] = app_id;
    // Sections are merged field by field: sending only hours_back in scan leaves the stored
    // interval_hours as it was. A stored section that is not an object is first replaced by an
    // empty one, so that fields can be set in it.
    for (const char* section : {"location", "salary", "scan"}) {
        auto it = body.find(section);
        if (it == body.end() || !it->is_object()) continue;
        if (!config[section].is_object()) config[section] = json::object();
        for (auto field = it->begin(); field != it->end(); ++field) config[section][field.key()] = *field;
    }
    // These are copied whenever the key is present, so unlike the secrets they can be set to an
    // empty text.
    for (const char* key : {"resume_pdf_path", "data_folder", "theme_mode"}) {
        if (body.contains(key)) config[key] = body[key];
    }
    auto accounts = body.find("accounts");
    // A list with entries replaces the stored one, so accounts left out of it are removed. An
    // empty list changes nothing.
    if (accounts != body.end() && accounts->is_array() && !accounts->empty()) {
        // Matching uses this copy of the old list throughout, so accounts already merged do not
        // affect later matches.
        json stored = config.value("accounts", json::array());
        json replaced = json::array();
        for (size_t i = 0; i < accounts->size(); ++i) {
            const json& element = (*accounts)[i];
            if (!element.is_object()) continue;
            // `i` is the position in the request, not in `replaced`, so skipped elements do not
            // shift the match by position.
            replaced.push_back(merged_account(element, stored_match(element, i, stored)));
        }
        config["accounts"] = replaced;
    }
    return config;
}

// Works on a copy, so the caller's configuration keeps its real secrets.
json masked_config(const json& config) {
    json masked = config;
    config_manager::drop_bookkeeping(masked);
    // Each secret key is written even when the configuration lacks it, so the reply always has
    // them, empty if unset.
    for (const char* key : config_manager::kSecretKeys) masked[key] = mask(config.value(key, json()));
    masked["adzuna_app_id"] = json_util::string_or(config, "adzuna_app_id");
    if (masked["accounts"].is_array()) {
        for (auto& account : masked["accounts"]) {
            if (account.is_object()) account["password"] = mask(account.value("password", json()));
        }
    }
    return masked;
}

}  // namespace quillory::api
