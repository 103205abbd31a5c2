#pragma once

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QUrl>
#include <memory>

#include "services/scout/job_source.h"

// The Adzuna API, United States index: one search per query around the profile's city.
class AdzunaSource : public JobSource {
public:
    // QUILLORY_ADZUNA_BASE_URL when set, else https://api.adzuna.com.
    static QUrl defaultBaseUrl();

    AdzunaSource(QString appId, QString appKey, std::unique_ptr<QNetworkAccessManager> client,
                 QUrl baseUrl = defaultBaseUrl(), std::chrono::milliseconds timeout = defaultTimeout);

    QString name() const override { return QStringLiteral("adzuna"); }
    QCoro::Task<QList<ScoutJob>> fetch(SearchProfile profile) override;

    // The profile's radius in whole kilometres: 30 miles gives 48.
    static qint64 distanceKilometres(double radiusMiles);
    // One element of `results`. Throws FormatException for a field of the wrong JSON type.
    static ScoutJob mapJob(const QJsonObject& element, const QString& tag);
    static QList<ScoutJob> mapAnswer(const QString& body, const QString& tag);

private:
    QCoro::Task<QList<ScoutJob>> search(QString what, QString where, qint64 distance, QString tag);

    QString m_appId;
    QString m_appKey;
    std::unique_ptr<QNetworkAccessManager> m_client;
    QUrl m_baseUrl;
    std::chrono::milliseconds m_timeout;
};
