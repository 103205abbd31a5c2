#pragma once

#include <QColor>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

// One mailbox account's editor fields, the connection test's outcome and what the editor shows
// for it.
namespace AccountForm {

inline constexpr int maxAccounts = 8;
inline constexpr int defaultPort = 993;

struct Fields {
    QString label;
    QString address;
    QString password;
    QString imapHost;
    QString imapPort = QStringLiteral("993");
    QString folders = QStringLiteral("INBOX");
    // Where the account stood in the configuration the form was filled from; -1 for one added since.
    // Removing an editor shifts the positions after it, never this.
    int loadedIndex = -1;
};

Fields fromAccount(const QJsonObject& account);
QList<Fields> fromAccounts(const QJsonValue& accounts);
// The account entry to save: every key of `loaded` (the account the editor was filled from),
// then the fields as typed, the port as a number and the folders as a list.
QJsonObject toAccount(const Fields& fields, const QJsonObject& loaded);

// The port field as a port: a whole number from 1 to 65535, else 993.
int port(const QString& text);
// The folders field split at ",", each piece trimmed, empty pieces dropped.
QStringList folderList(const QString& text);
// The heading: "Email Account — " and the label, or "Account <n>" while it is empty.
QString heading(const Fields& fields, int index);

enum class Status { Testing, Success, AuthFailed, AppPasswordRequired, ConnectionError, Incomplete };
struct Result {
    Status status = Status::Testing;
    QString error;
};
// The backend's answer to a connection test.
Result resultOf(const QJsonObject& answer);
// The test request itself failed.
Result failedRequest(const QString& failureText);

enum class Provider { Gmail, ICloud, Other };
Provider providerOf(const QString& imapHost);

struct TestButton {
    QString label;
    QColor colour;
    bool enabled = true;
    bool spinning = false;
};
TestButton testButton(const std::optional<Result>& result);

struct Link {
    QString text;
    QUrl url;
};
struct Banner {
    QColor colour;
    bool secondaryColour = false;  // the theme's secondary text colour instead of `colour`
    QString title;
    QString body;
    std::optional<Link> link;
    QString note;  // a line under the body, no link
};
// None while testing.
std::optional<Banner> banner(const Result& result, const QString& imapHost);

inline const QUrl gmailAppPasswords{QStringLiteral("https://myaccount.google.com/apppasswords")};
inline const QUrl appleAccount{QStringLiteral("https://account.apple.com/account/manage")};

// The folder browser's ordered selection: ticking appends, unticking removes.
QStringList toggled(QStringList selection, const QString& folder, bool ticked);

}  // namespace AccountForm
