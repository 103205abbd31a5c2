/*
 * Checks mailbox settings by opening real IMAP sessions, either to try a login or to list an
 * account's folders. The login test reads and trims the request fields, may fill them in from the
 * saved account at the given index, and hands the result to test_login, which turns each outcome
 * into a JSON answer with a success flag. The folder list works only from the saved configuration
 * and reports failures as HTTP errors instead. In both, request validation is finished before the
 * configuration is read or a connection opened.
 */
#include "account_handlers.h"

#include <algorithm>
#include <cctype>

#include "engine/mail/account_check.h"
#include "engine/mail/imap_folders.h"
#include "engine/mail/imap_session.h"
#include "engine/store/account_rules.h"
#include "engine/store/config_manager.h"
#include "engine/text/ascii.h"
#include "http_error.h"
#include "validation.h"

namespace quillory::api::handlers {
namespace {

// A failed login test is still an ordinary reply; callers tell the cases apart by error_type and
// show the message.
json failure(const char* type, const std::string& message) {
    return json{{"success", false}, {"error_type", type}, {"error", message}};
}

// Absent and null both give the fallback. A wrong type is recorded in the validator and also gives
// the fallback, so the caller can go on collecting problems until it calls finish.
int64_t optional_integer(const Request& request, Validator& v, const char* key, int64_t fallback) {
    auto it = request.body.find(key);
    if (it == request.body.end() || it->is_null()) return fallback;
    if (!it->is_number_integer()) {
        v.fail(json::array({"body", key}), "int_type", "Input should be a valid integer", *it);
        return fallback;
    }
    return it->get<int64_t>();
}

}  // namespace

// Connecting and logging in have separate try blocks, so a time-out can be worded for the step it
// happened in. The session is held by pointer because it is created in the first block and used in
// the second.
json test_login(const std::string& address, const std::string& password, const std::string& host, int port,
                std::chrono::milliseconds timeout) {
    auto where = host + ":" + std::to_string(port);
    std::unique_ptr<imap::ImapSession> session;
    try {
        session = std::make_unique<imap::ImapSession>(host, port, timeout);
    } catch (const imap::ImapError& e) {
        if (e.kind() == imap::ErrorKind::timeout)
            return failure("connection_error", "Timed out connecting to " + where + " \u2014 check the host and port.");
        return failure("connection_error", "Could not reach " + where + " \u2014 " + e.what());
    } catch (const std::exception& e) {
        return failure("connection_error", "Could not reach " + where + " \u2014 " + e.what());
    }
    try {
        session->login(address, password);
        session->logout();
        return json{{"success", true}};
    } catch (const imap::ImapError& e) {
        // A refusal means the server answered and said no, so its own text is passed on and also
        // decides between app_password_required and auth_failed. Other kinds are connection
        // trouble.
        if (e.kind() == imap::ErrorKind::refused) {
            std::string refusal = e.what();
            return failure(account_check::needs_app_password(refusal) ? "app_password_required" : "auth_failed",
                           refusal);
        }
        if (e.kind() == imap::ErrorKind::timeout)
            return failure("connection_error", "Connection timed out \u2014 check " + where + ".");
        return failure("connection_error", e.what());
    } catch (const std::exception& e) {
        return failure("connection_error", e.what());
    }
}

// An account_index of -1, the default, means that no saved account is involved and the typed
// values are tested as they are.
Reply test_account(Request& request, Service&) {
    Validator v(request);
    std::string address, password, host;
    int64_t port = 993, index = -1;
    if (v.body_is_object()) {
        address = ascii::trim(v.optional_string("address"));
        password = ascii::trim(v.optional_string("password"));
        host = ascii::trim(v.optional_string("imap_host"));
        port = optional_integer(request, v, "imap_port", 993);
        index = optional_integer(request, v, "account_index", -1);
    }
    v.finish();

    // Only a masked password leads to the saved one; a newly typed password is tested as given.
    // For example, index 1 with a masked password and blank address and host tests the second
    // saved account entirely from its stored values.
    if (index >= 0 && account_rules::is_masked_password(password)) {
        auto config = config_manager::load();
        const json& accounts = config["accounts"];
        if (accounts.is_array() && static_cast<size_t>(index) < accounts.size() && accounts[index].is_object()) {
            const json& saved = accounts[index];
            auto saved_address = json_util::string_or(saved, "address");
            auto saved_host = json_util::string_or(saved, "imap_host");
            // A saved password goes only to the mailbox it was saved for, never to a host typed
            // for another account.
            // An address or host left empty stands for the saved one.
            if (account_rules::same_mailbox(address.empty() ? saved_address : address, host.empty() ? saved_host : host,
                                            saved_address, saved_host)) {
                password = json_util::string_or(saved, "password");
                if (address.empty()) address = saved_address;
                if (host.empty()) host = saved_host;
                port = json_util::int_or(saved, "imap_port", 993);
            }
        }
    }
    // This check has to follow the fill-in above, since fields left blank may by now hold saved
    // values.
    if (address.empty() || password.empty() || host.empty())
        return failure("incomplete", "Address, password, and IMAP host are all required.");
    return test_login(address, password, host, static_cast<int>(port));
}

Reply account_folders(Request& request, Service&) {
    Validator v(request);
    auto index = v.path_integer("index");
    v.finish();
    auto config = config_manager::load();
    const json& accounts = config["accounts"];
    // The negative test comes before the cast to size_t, which would turn -1 into a huge number. A
    // configuration without an accounts list also ends here as a 404.
    if (!accounts.is_array() || index < 0 || static_cast<size_t>(index) >= accounts.size())
        throw HttpError(404, "Account not found");
    const json& account = accounts[index];
    auto address = json_util::string_or(account, "address");
    auto password = json_util::string_or(account, "password");
    if (address.empty() || password.empty()) throw HttpError(400, "Account credentials not configured");
    // The 404 and 400 above are thrown outside this block, so only failures from connecting
    // onwards become a 502.
    try {
        imap::ImapSession session(json_util::string_or(account, "imap_host"),
                                  static_cast<int>(json_util::int_or(account, "imap_port", 993)), kAccountTimeout);
        session.login(address, password);
        auto lines = session.list_reply_lines();
        session.logout();
        return json{{"folders", imap_folders::folder_names(lines)}};
    } catch (const std::exception& e) {
        throw HttpError(502, std::string("Could not connect: ") + e.what());
    }
}

}  // namespace quillory::api::handlers
