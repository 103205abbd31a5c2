#pragma once

#include <qcoro/qcorotask.h>
#include <QCoreApplication>
#include <QString>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QJsonObject;

enum class UpdateMethod { Direct, Store };

struct UpdateInfo {
    QString version;
    QString notes;
    QString downloadUrl;
    bool critical = false;
    UpdateMethod method = UpdateMethod::Direct;
};

// Asks the product web site once whether a newer version exists. Never fails: every failure,
// refusal or non-newer version yields none, with at most a log line.
class UpdateChecker {
public:
    static constexpr std::chrono::milliseconds defaultTimeout{10'000};
    // A manifest is a few hundred bytes; a longer answer is ignored like a malformed one.
    static constexpr qint64 maxManifestBytes = 64 * 1024;

    // QUILLORY_WEBSITE_URL when set, else the address the build was configured with.
    static QUrl websiteUrl();

    explicit UpdateChecker(QUrl siteUrl = websiteUrl(), std::chrono::milliseconds timeout = defaultTimeout);
    ~UpdateChecker();

    // `runningVersion`: the app's own version (the bundle's version string, which the host sets as
    // the application version).
    QCoro::Task<std::optional<UpdateInfo>> check(QString runningVersion = QCoreApplication::applicationVersion());

    // The manifest's verdict for a running version; throws FormatException for wrong types.
    static std::optional<UpdateInfo> evaluate(const QJsonObject& manifest, const QString& runningVersion,
                                              const QUrl& siteUrl);

private:
    QUrl m_siteUrl;
    std::chrono::milliseconds m_timeout;
    std::unique_ptr<QNetworkAccessManager> m_network;
};
