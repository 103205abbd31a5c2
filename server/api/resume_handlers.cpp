/*
 * Keeps the resume list in the configuration under "resumes" and writes uploaded PDFs below the
 * data folder. The handlers that change something validate the request first, load the
 * configuration, edit that copy and save it at the end, so a refusal thrown before the save leaves
 * the stored configuration as it was. The two handlers that read load it with SecretUse::presence
 * and never save that copy. An upload does not join the list: it sets the separate key
 * "resume_pdf_path", which a removal also clears.
 */
#include "resume_handlers.h"

#include <algorithm>
#include <cctype>

#include "engine/resume/resume_parser.h"
#include "engine/store/atomic_file.h"
#include "engine/store/config_manager.h"
#include "engine/store/paths.h"
#include "engine/text/ascii.h"
#include "engine/text/utf8.h"
#include "http_error.h"
#include "http_server.h"
#include "validation.h"

namespace quillory::api::handlers {
namespace {

// The length test comes first because size() - 4 would wrap around for a shorter name. Case does
// not matter, so "CV.PDF" passes, and so does the bare name ".pdf".
bool ends_with_pdf(const std::string& name) {
    return name.size() >= 4 && ascii::lower(name.substr(name.size() - 4)) == ".pdf";
}

// Returns a reference into the caller's config, so edits through it are part of what gets saved. A
// missing or non-array value is replaced by an empty array, which lets callers loop or append
// without a check.
json& resume_list(json& config) {
    if (!config["resumes"].is_array()) config["resumes"] = json::array();
    return config["resumes"];
}

// Both fields are read before finish() throws, so one 422 can name both. After a body that is not
// an object they stay empty, but finish() throws then and the caller never sees them.
std::pair<std::string, std::string> label_and_path(Request& request) {
    Validator v(request);
    std::string label, path;
    if (v.body_is_object()) {
        label = v.required_string("label");
        path = v.required_string("path");
    }
    v.finish();
    return {label, path};
}

}  // namespace

std::string safe_upload_name(const std::string& sent) {
    auto slash = sent.find_last_of("/\\");
    std::string last = slash == std::string::npos ? sent : sent.substr(slash + 1);
    std::string clean;
    for (char c : last) {
        // Compared as unsigned, since a plain char may be signed and the bytes of a UTF-8 letter
        // would then count as below 0x20 and be dropped.
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) continue;
        clean.push_back(c);
    }
    // Tested after the control characters are gone, because removing them can leave exactly "..".
    if (clean == "." || clean == "..") return "";
    return clean;
}

Reply upload_resume(Request& request, Service&) {
    auto found = request.files.find("file");
    if (found == request.files.end()) {
        Validator v(request);
        // The recorded failure makes finish() throw, so `found` is valid below this block.
        v.fail(json::array({"body", "file"}), "missing", "Field required", nullptr);
        v.finish();
    }
    const UploadedFile& file = found->second;
    if (!ends_with_pdf(file.filename)) throw HttpError(400, "Only PDF files are accepted.");
    auto name = safe_upload_name(file.filename);
    if (name.empty() || !ends_with_pdf(name)) throw HttpError(400, "Invalid file name.");
    if (file.content.size() > HttpServer::kMaxUpload) throw HttpError(413, "Request body too large.");

    auto target = paths::data_folder() / "data" / name;
    write_file_atomically(target, file.content);
    auto config = config_manager::load();
    config["resume_pdf_path"] = target.string();
    config_manager::save(config);
    return json{{"ok", true}, {"path", target.string()}, {"filename", utf8::make_valid(name)}};
}

Reply list_resumes(Request&, Service&) {
    auto config = config_manager::load(config_manager::SecretUse::presence);
    json entries = json::array();
    for (auto& entry : resume_list(config)) {
        // The status goes on a copy; it is computed for the reply and is no part of the stored
        // entry.
        json shown = entry;
        if (!shown.is_object()) continue;
        shown["status"] = resume_parser::get_resume_status(json_util::string_or(entry, "path"));
        entries.push_back(shown);
    }
    return json{{"resumes", entries}};
}

Reply add_resume(Request& request, Service&) {
    auto [label, path] = label_and_path(request);
    auto config = config_manager::load();
    json& resumes = resume_list(config);
    for (auto& entry : resumes)
        if (json_util::string_or(entry, "path") == path)
            throw HttpError(409, "A resume with that path already exists.");
    // The first resume in an empty list becomes the active one; later ones are added inactive.
    resumes.push_back(json{{"label", label}, {"path", path}, {"active", resumes.empty()}});
    config_manager::save(config);
    return json{{"ok", true}};
}

Reply set_active_resume(Request& request, Service&) {
    auto [label, path] = label_and_path(request);
    auto config = config_manager::load();
    bool matched = false;
    for (auto& entry : resume_list(config)) {
        if (!entry.is_object()) continue;
        bool active = json_util::string_or(entry, "path") == path;
        // Writing the flag on all object entries clears the old choice in the same pass. If
        // nothing matched, the throw below comes before the save and the cleared flags are
        // dropped.
        entry["active"] = active;
        matched = matched || active;
    }
    if (!matched) throw HttpError(404, "Resume not found.");
    config_manager::save(config);
    return json{{"ok", true}};
}

Reply remove_resume(Request& request, Service&) {
    Validator v(request);
    auto path = v.required_query("path");
    v.finish();
    auto config = config_manager::load();
    json& resumes = resume_list(config);
    json kept = json::array();
    for (auto& entry : resumes)
        if (json_util::string_or(entry, "path") != path) kept.push_back(entry);
    // Equal sizes mean no list entry had this path. It may still be the path in "resume_pdf_path",
    // which is then cleared; otherwise the answer is 404.
    if (kept.size() == resumes.size()) {
        if (json_util::string_or(config, "resume_pdf_path") != path || !config.contains("resume_pdf_path"))
            throw HttpError(404, "Resume not found.");
        config.erase("resume_pdf_path");
        config_manager::save(config);
        return json{{"ok", true}};
    }
    bool any_active =
        std::any_of(kept.begin(), kept.end(), [](const json& e) { return json_util::bool_or(e, "active", false); });
    // Removing the active entry passes the flag to the first one left: from A (active), B, C,
    // removing A leaves B active and C as it was.
    if (!kept.empty() && !any_active && kept[0].is_object()) kept[0]["active"] = true;
    resumes = kept;
    config.erase("resume_pdf_path");
    config_manager::save(config);
    return json{{"ok", true}};
}

Reply resume_summary(Request&, Service&) {
    auto path = config_manager::get_active_resume_path(config_manager::load(config_manager::SecretUse::presence));
    auto text = path.empty() ? std::nullopt : resume_parser::build_resume_summary(path);
    // An unreadable or unset resume is an ordinary 200 reply with a null text and an error, not a
    // thrown refusal.
    if (!text) return json{{"path", path}, {"length", 0}, {"text", nullptr}, {"error", "Resume not available"}};
    return json{{"path", path}, {"length", utf8::length(*text)}, {"text", *text}};
}

}  // namespace quillory::api::handlers
