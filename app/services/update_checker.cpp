/*
 * Asks the website whether a newer version exists and decides whether to report it. check()
 * downloads version.json, and evaluate() turns the parsed manifest into an UpdateInfo or nothing,
 * working only from its arguments. A failed check and "no update" reach the caller as the same
 * empty result.
 */
#include "services/update_checker.h"

#include <QJsonObject>
#include <QNetworkAccessManager>

#include "models/json_read.h"
#include "services/api_errors.h"
#include "services/app_log.h"
#include "services/http_exchange.h"
#include "services/version_compare.h"

namespace {

QString trimmedText(const QJsonObject& object, const QString& key) {
    return JsonRead::text(object, key).trimmed();
}

}  // namespace

// An unset variable and one set to nothing both read as empty here, so both lead to the built-in
// address.
QUrl UpdateChecker::websiteUrl() {
    const QString configured = qEnvironmentVariable("QUILLORY_WEBSITE_URL");
    return QUrl(configured.isEmpty() ? QStringLiteral(QUILLORY_WEBSITE_URL) : configured);
}

UpdateChecker::UpdateChecker(QUrl siteUrl, std::chrono::milliseconds timeout)
    : m_siteUrl(std::move(siteUrl)), m_timeout(timeout), m_network(std::make_unique<QNetworkAccessManager>()) {}

// Defined here, where QNetworkAccessManager is a complete type, as its unique_ptr needs for
// deletion.
UpdateChecker::~UpdateChecker() = default;

std::optional<UpdateInfo> UpdateChecker::evaluate(const QJsonObject& manifest, const QString& runningVersion,
                                                  const QUrl& siteUrl) {
    using namespace JsonRead;
    // Every key is type-checked before anything is decided: a malformed manifest fails as a whole.
    const QString version = trimmedText(manifest, QStringLiteral("version"));
    // Called only for the type check; neither this value nor the release date is used.
    optionalInteger(manifest, QStringLiteral("build"));
    optionalText(manifest, QStringLiteral("release_date"));
    const QString notes = trimmedText(manifest, QStringLiteral("notes"));
    const bool critical = boolean(manifest, QStringLiteral("critical"), false);
    const QJsonObject macos = object(object(manifest, QStringLiteral("platforms")), QStringLiteral("macos"));
    const QString methodText =
        JsonRead::text(macos, QStringLiteral("update_method"), QStringLiteral("direct")).trimmed();
    const QString platformUrl = trimmedText(macos, QStringLiteral("download_url"));
    const QString fallbackUrl = trimmedText(manifest, QStringLiteral("download_url"));

    if (version.isEmpty() || !VersionCompare::isNewer(version, runningVersion)) return std::nullopt;

    UpdateInfo info;
    info.version = version;
    info.notes = notes;
    info.critical = critical;
    // Any word but "store" counts as direct, so an unknown method does not hold the update back.
    info.method = methodText == QStringLiteral("store") ? UpdateMethod::Store : UpdateMethod::Direct;
    // The macOS address wins over the manifest's general one; the site's /download address serves
    // when both are blank.
    info.downloadUrl = !platformUrl.isEmpty() ? platformUrl
                       : !fallbackUrl.isEmpty()
                           ? fallbackUrl
                           : HttpExchange::address(siteUrl, QStringLiteral("/download")).toString();
    // A critical update passes even with the store method. A plain one is dropped, and the caller
    // gets the same answer as for no newer version.
    if (info.method == UpdateMethod::Store && !critical) {
        appLog(QStringLiteral("[UpdateChecker] macos uses store updates — suppressing banner for v%1").arg(version));
        return std::nullopt;
    }
    appLog(QStringLiteral("[UpdateChecker] Update available (%1 → %2, method=%3, critical=%4)")
               .arg(runningVersion, version,
                    info.method == UpdateMethod::Store ? QStringLiteral("store") : QStringLiteral("direct"),
                    critical ? QStringLiteral("true") : QStringLiteral("false")));
    return info;
}

QCoro::Task<std::optional<UpdateInfo>> UpdateChecker::check(QString runningVersion) {
    try {
        HttpExchange::Request request{"GET", HttpExchange::address(m_siteUrl, QStringLiteral("/version.json"))};
        request.timeout = m_timeout;
        request.maxBodyBytes = maxManifestBytes;
        const HttpExchange::Answer answer = co_await HttpExchange::send(*m_network, std::move(request));
        // Other statuses end here without a log line; an exception from the request, the parsing
        // or evaluate() is logged below.
        if (answer.status != 200) co_return std::nullopt;
        const QJsonObject manifest =
            JsonRead::asObject(HttpExchange::parseJson(answer.body), QStringLiteral("manifest"));
        co_return evaluate(manifest, runningVersion, m_siteUrl);
    } catch (const std::exception& error) {
        appLog(QStringLiteral("[UpdateChecker] Check failed (non-fatal): %1").arg(displayTextOf(error)));
        co_return std::nullopt;
    }
}
