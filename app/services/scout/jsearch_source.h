#pragma once

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QUrl>
#include <memory>

#include "services/scout/job_source.h"

// The JSearch API on RapidAPI: for every query one local search in the profile's area and one for
// remote postings anywhere in the United States.
class JSearchSource : public JobSource {
public:
    // QUILLORY_JSEARCH_BASE_URL when set, else https://jsearch.p.rapidapi.com.
    static QUrl defaultBaseUrl();

    JSearchSource(QString apiKey, std::unique_ptr<QNetworkAccessManager> client, QUrl baseUrl = defaultBaseUrl(),
                  std::chrono::milliseconds timeout = defaultTimeout);

    QString name() const override { return QStringLiteral("jsearch"); }
    QCoro::Task<QList<ScoutJob>> fetch(SearchProfile profile) override;

    // One element of the answer's job list. Throws FormatException for a field of the wrong JSON type.
    static ScoutJob mapJob(const QJsonObject& element, const QString& tag);
    // The jobs of a 200 answer: `data` as a list, as an object with `jobs`, or null (no jobs).
    static QList<ScoutJob> mapAnswer(const QString& body, const QString& tag);

private:
    QCoro::Task<QList<ScoutJob>> search(QString searchText, bool remote, QString tag);

    QString m_apiKey;
    std::unique_ptr<QNetworkAccessManager> m_client;
    QUrl m_baseUrl;
    std::chrono::milliseconds m_timeout;
};
