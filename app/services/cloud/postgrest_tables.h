#pragma once

#include <chrono>
#include <memory>

#include "services/cloud/table_store.h"
#include "services/http_exchange.h"

class CloudAuth;
class QNetworkAccessManager;

// The cloud project's tables through PostgREST (<project>/rest/v1/<table>), as the signed-in user:
// every request carries the publishable key and the user's access token, refreshed ahead of
// expiry and once more when the service answers 401 "JWT expired".
class PostgrestTables : public TableStore {
public:
    // Rows asked for per page of a list read; the service may answer fewer (its max-rows).
    static constexpr int pageRows = 1000;
    // A list read that goes past this many rows is refused rather than held in memory.
    static constexpr qsizetype maxListRows = 500'000;

    explicit PostgrestTables(CloudAuth& auth, std::chrono::milliseconds requestTimeout = std::chrono::seconds(30));
    ~PostgrestTables() override;

    QCoro::Task<QJsonArray> select(TableSelect query) override;
    QCoro::Task<QJsonObject> selectSingle(TableSelect query) override;
    QCoro::Task<QJsonObject> insert(QString table, QJsonObject row) override;
    QCoro::Task<std::optional<QJsonObject>> upsert(QString table, QJsonObject row, QString onConflict,
                                                   bool returning = false) override;
    QCoro::Task<QJsonArray> update(QString table, QJsonObject values, QList<TableFilter> filters) override;
    QCoro::Task<void> remove(QString table, QList<TableFilter> filters) override;

private:
    struct Call {
        QByteArray method;
        QString table;
        QList<std::pair<QString, QString>> query;
        std::optional<QJsonObject> body;
        QByteArray prefer;
        bool singular = false;
    };
    QCoro::Task<HttpExchange::Answer> send(Call call);
    QCoro::Task<HttpExchange::Answer> sendOnce(const Call& call, const QString& token);
    QCoro::Task<QJsonValue> sendForJson(Call call);

    CloudAuth& m_auth;
    std::chrono::milliseconds m_requestTimeout;
    std::unique_ptr<QNetworkAccessManager> m_network;
};

namespace PostgrestQuery {

// The select list without blanks outside double quotes, as PostgREST clients send it.
QString compactColumns(const QString& columns);
// The literal after "eq.": text as is, numbers in plain decimal, booleans as true/false.
QString literal(const QJsonValue& value);

// Content-Range of a read: "0-999/*", "1000-1999/2500", "*/0". `present` when the header has
// the form at all; `first` the first row's offset, `total` the row count when the service gave it.
struct PageRange {
    bool present = false;
    std::optional<qint64> first;
    std::optional<qint64> total;
};
PageRange pageRange(const QByteArray& header);

}  // namespace PostgrestQuery
