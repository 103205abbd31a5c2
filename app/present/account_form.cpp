/*
 * Converts mailbox accounts between their stored JSON form and the text fields of an editor, and
 * turns a connection test's outcome into what the editor displays. On the way in, missing or
 * mistyped values become defaults or empty text; on the way out, toAccount parses the typed port
 * and folders again and lays the fields over the loaded entry. A test answer becomes a Result
 * through resultOf, or failedRequest when no answer came, and both testButton and banner derive
 * their look from that Result. The functions keep no state between calls.
 */
#include "present/account_form.h"

#include <QJsonArray>

#include "theme/app_colors.h"

namespace AccountForm {

namespace {

QString textOf(const QJsonObject& account, const char* key) {
    return account.value(QLatin1String(key)).toString();
}

// A number that is not whole, such as 993.5, falls back to the default. A string is shown trimmed
// but otherwise as stored, even if it is no valid port, because port() does the range check when
// the account is saved.
QString portText(const QJsonValue& value) {
    if (value.isDouble()) return QString::number(value.toInteger(defaultPort));
    if (value.isString() && !value.toString().trimmed().isEmpty()) return value.toString().trimmed();
    return QString::number(defaultPort);
}

// Only a missing or non-array value gives INBOX. An empty array gives an empty field, so a stored
// choice of no folders stays visible as such.
QString foldersText(const QJsonValue& value) {
    if (!value.isArray()) return QStringLiteral("INBOX");
    QStringList folders;
    for (const QJsonValue& folder : value.toArray()) {
        if (folder.isString()) folders.append(folder.toString());
    }
    return folders.join(QStringLiteral(", "));
}

}  // namespace

Fields fromAccount(const QJsonObject& account) {
    Fields fields;
    fields.label = textOf(account, "label");
    fields.address = textOf(account, "address");
    fields.password = textOf(account, "password");
    fields.imapHost = textOf(account, "imap_host");
    fields.imapPort = portText(account.value("imap_port"));
    fields.folders = foldersText(account.value("folders"));
    return fields;
}

QList<Fields> fromAccounts(const QJsonValue& accounts) {
    QList<Fields> editors;
    const QJsonArray list = accounts.toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
        // An entry that is not an object still yields an editor with default fields rather than
        // being skipped, so the list keeps one editor per stored entry.
        Fields fields = fromAccount(list.at(i).toObject());
        // The position is recorded here because it lets a caller find the matching loaded object
        // for toAccount after other editors have been removed.
        fields.loadedIndex = static_cast<int>(i);
        editors.append(fields);
    }
    return editors;
}

QJsonObject toAccount(const Fields& fields, const QJsonObject& loaded) {
    // Starting from a copy keeps keys that the form does not edit; the inserts below replace only
    // the ones it does. An account added in the form has no loaded entry, and an empty object
    // serves for it.
    QJsonObject account = loaded;
    account.insert("label", fields.label);
    account.insert("address", fields.address);
    account.insert("password", fields.password);
    account.insert("imap_host", fields.imapHost);
    account.insert("imap_port", port(fields.imapPort));
    // The form has no field for this, so a stored false survives saving, while a missing or
    // non-boolean value becomes true.
    account.insert("enabled", loaded.value("enabled").toBool(true));
    account.insert("folders", QJsonArray::fromStringList(folderList(fields.folders)));
    return account;
}

int port(const QString& text) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    // The flag is needed because toInt returns 0 on failure. So " 1143 " gives 1143, while "abc",
    // "0" and "70000" all give 993.
    return ok && value >= 1 && value <= 65535 ? value : defaultPort;
}

// For example "INBOX, Jobs,," gives INBOX and Jobs. Order and duplicates are kept, and an empty
// field gives an empty list.
QStringList folderList(const QString& text) {
    QStringList folders;
    for (const QString& piece : text.split(QLatin1Char(','))) {
        const QString folder = piece.trimmed();
        if (!folder.isEmpty()) folders.append(folder);
    }
    return folders;
}

QString heading(const Fields& fields, int index) {
    // The index counts from zero, so the first unnamed account reads "Account 1".
    const QString name = fields.label.isEmpty() ? QStringLiteral("Account %1").arg(index + 1) : fields.label;
    return QStringLiteral("Email Account — ") + name;
}

Result resultOf(const QJsonObject& answer) {
    // A missing or non-boolean success value counts as a failure.
    if (answer.value("success").toBool(false)) return {Status::Success, {}};
    const QString type = answer.value("error_type").toString();
    // This stays in place for a missing or unknown error_type, so an unrecognised failure is shown
    // as an authentication problem.
    Status status = Status::AuthFailed;
    if (type == QLatin1String("app_password_required")) status = Status::AppPasswordRequired;
    if (type == QLatin1String("connection_error")) status = Status::ConnectionError;
    if (type == QLatin1String("incomplete")) status = Status::Incomplete;
    const QJsonValue error = answer.value("error");
    // An empty error string is passed on as it is; banner() has its own wording for that case.
    return {status, error.isString() ? error.toString() : QStringLiteral("Unknown error")};
}

// Shares its status with the backend's own connection_error, so the button and the banner look the
// same for both.
Result failedRequest(const QString& failureText) {
    return {Status::ConnectionError, failureText};
}

// Matches by substring in lower case, so "IMAP.Gmail.com" is Gmail. A host on a custom domain is
// Other, even if one of these providers runs the mail behind it.
Provider providerOf(const QString& imapHost) {
    const QString host = imapHost.toLower();
    if (host.contains(QLatin1String("gmail")) || host.contains(QLatin1String("google"))) return Provider::Gmail;
    if (host.contains(QLatin1String("icloud")) || host.contains(QLatin1String("apple"))) return Provider::ICloud;
    return Provider::Other;
}

TestButton testButton(const std::optional<Result>& result) {
    // No result means that no test has been run, which differs from a Result whose status is
    // Testing.
    if (!result) return {QStringLiteral("Test Connection"), FixedColors::mint, true, false};
    switch (result->status) {
        case Status::Testing:
            // The button is disabled while a test runs, which keeps a second one from being
            // started with it.
            return {QStringLiteral("Testing…"), FixedColors::mint, false, true};
        case Status::Success:
            return {QStringLiteral("Connection OK"), FixedColors::successGreen, true, false};
        default:
            return {QStringLiteral("Test Failed — Retry"), FixedColors::alertRed, true, false};
    }
}

namespace {

Banner appPasswordBanner(Provider provider) {
    // Title and colour are common to all providers; the switch fills in the rest. Gmail and iCloud
    // get a link, and Other gets a note instead because there is no known page to send the user
    // to.
    Banner shown{FixedColors::warningYellow, false, QStringLiteral("App Password required"), {}, {}, {}};
    switch (provider) {
        case Provider::Gmail:
            shown.body =
                QStringLiteral("Gmail requires an App Password — your Google account password won't work for IMAP.");
            shown.link = Link{QStringLiteral("Create Gmail App Password →"), gmailAppPasswords};
            break;
        case Provider::ICloud:
            shown.body =
                QStringLiteral("iCloud Mail requires an App Password — your Apple ID password won't work for IMAP.");
            shown.link = Link{QStringLiteral("Create iCloud App Password →"), appleAccount};
            break;
        case Provider::Other:
            shown.body = QStringLiteral("This mail provider requires an App Password for third-party IMAP access.");
            shown.note = QStringLiteral(
                "Check your email provider's settings for \"App Passwords\" or \"Two-factor authentication\" "
                "options.");
            break;
    }
    return shown;
}

}  // namespace

// The host matters only for the two password-related outcomes, where it decides the advice and the
// link.
std::optional<Banner> banner(const Result& result, const QString& imapHost) {
    const Provider provider = providerOf(imapHost);
    switch (result.status) {
        case Status::Testing:
            return std::nullopt;
        case Status::Success:
            return Banner{FixedColors::successGreen,
                          false,
                          QStringLiteral("Connection successful"),
                          QStringLiteral("Quillory can reach this inbox. Save your settings to activate scanning."),
                          {},
                          {}};
        case Status::AuthFailed: {
            const QString error = result.error.trimmed();
            Banner shown{FixedColors::alertRed,
                         false,
                         QStringLiteral("Authentication failed"),
                         error.isEmpty() ? QStringLiteral("Incorrect email address or password. Double-check your "
                                                          "credentials and try again.")
                                         : error,
                         {},
                         {}};
            // Gmail refuses the normal account password over IMAP, so a plain authentication
            // failure there also points to App Passwords.
            if (provider == Provider::Gmail)
                shown.link = Link{QStringLiteral("Use a Gmail App Password instead →"), gmailAppPasswords};
            return shown;
        }
        case Status::AppPasswordRequired:
            return appPasswordBanner(provider);
        case Status::ConnectionError:
            return Banner{FixedColors::alertRed,
                          false,
                          QStringLiteral("Could not connect"),
                          (QStringLiteral("Check that the IMAP host and port are correct, and that your internet "
                                          "connection is active.\n") +
                           result.error)
                              .trimmed(),
                          {},
                          {}};
        case Status::Incomplete:
            return Banner{
                {},
                true,
                QStringLiteral("Fill in all fields first"),
                QStringLiteral("Email address, password, IMAP host, and port are all required before testing."),
                {},
                {}};
    }
    return std::nullopt;
}

QStringList toggled(QStringList selection, const QString& folder, bool ticked) {
    // Removing first prevents duplicates, and it means that ticking a folder already selected
    // moves it to the end: ticking A in [A, B] gives [B, A].
    selection.removeAll(folder);
    if (ticked) selection.append(folder);
    return selection;
}

}  // namespace AccountForm
