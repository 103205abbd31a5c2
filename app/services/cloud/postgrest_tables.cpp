/*
 * Turns table reads and writes into PostgREST requests and the answers back into JSON rows. The
 * public operations build query pairs and a Call, which goes to send, or to sendForJson where only
 * the parsed body matters. send gets the token from CloudAuth, lets sendOnce add the headers and
 * do the exchange, repeats it once for an expired token and turns a status from 400 up into a
 * TableException. A successful answer of the wrong shape becomes a FormatException instead. The
 * CloudAuth object is held by reference and must outlive this one and its running tasks.
 */
#include "services/cloud/postgrest_tables.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <algorithm>
#include <cmath>

#include "services/cloud/cloud_auth.h"
#include "services/cloud/cloud_errors.h"
#include "services/cloud/cloud_http.h"

namespace {

constexpr auto singularType = "application/vnd.pgrst.object+json";

// A null, absent or non-text field becomes an empty string, so an error body with a null `details`
// still gives a complete exception.
QString textOf(const QJsonValue& value) {
    return value.isString() ? value.toString() : QString();
}

TableException refusalOf(const HttpExchange::Answer& answer) {
    QJsonObject body;
    try {
        // A body that is not JSON, such as a proxy's HTML page, leaves `body` empty and so ends in
        // the excerpt branch below.
        body = HttpExchange::parseJson(answer.body).toObject();
    } catch (const FormatException&) {
    }
    const QString message = textOf(body.value(QStringLiteral("message")));
    if (message.isEmpty())
        return TableException(QStringLiteral("Unexpected answer from the cloud (HTTP %1): %2")
                                  .arg(answer.status)
                                  .arg(answer.body.left(200).simplified()),
                              answer.status);
    return TableException(message, answer.status, textOf(body.value(QStringLiteral("code"))),
                          textOf(body.value(QStringLiteral("details"))), textOf(body.value(QStringLiteral("hint"))));
}

// Compares the exact message, because a 401 for another reason would not be cured by a new token.
bool isExpiredToken(const HttpExchange::Answer& answer) {
    if (answer.status != 401) return false;
    try {
        return HttpExchange::parseJson(answer.body).toObject().value(QStringLiteral("message")).toString() ==
               QStringLiteral("JWT expired");
    } catch (const FormatException&) {
        return false;
    }
}

// Each filter becomes one more query pair, which PostgREST joins with AND: `uid` = 5 gives `uid`
// and `eq.5`. The values stay unescaped here; HttpExchange::address percent-encodes them.
void addFilters(QList<std::pair<QString, QString>>& query, const QList<TableFilter>& filters) {
    for (const TableFilter& filter : filters)
        query.append({filter.column, QStringLiteral("eq.") + PostgrestQuery::literal(filter.value)});
}

QJsonObject firstRow(const QJsonValue& rows) {
    const QJsonArray array = rows.toArray();
    // toArray gives an empty array for a value that is no array, so a lone object or null is
    // refused here too.
    if (array.isEmpty() || !array.first().isObject())
        throw FormatException(QStringLiteral("The cloud returned no stored row"));
    return array.first().toObject();
}

}  // namespace

namespace PostgrestQuery {

QString compactColumns(const QString& columns) {
    QString compact;
    bool quoted = false;
    for (const QChar c : columns) {
        // The quote flips the state before the blank test and is itself kept: `id, "my col", name`
        // becomes `id,"my col",name`.
        if (c == u'"') quoted = !quoted;
        if (!quoted && c.isSpace()) continue;
        compact += c;
    }
    return compact;
}

PageRange pageRange(const QByteArray& header) {
    PageRange range;
    const QByteArray text = header.trimmed();
    const qsizetype slash = text.indexOf('/');
    if (slash < 0) return range;
    range.present = true;
    const QByteArray span = text.left(slash);
    const QByteArray total = text.mid(slash + 1);
    bool ok = false;
    const qint64 count = total.toLongLong(&ok);
    if (ok && count >= 0) range.total = count;
    const qsizetype dash = span.indexOf('-');
    if (dash > 0) {
        const qint64 first = span.left(dash).toLongLong(&ok);
        if (ok && first >= 0) range.first = first;
    }
    return range;
}

QString literal(const QJsonValue& value) {
    if (value.isBool()) return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.isDouble()) {
        const double number = value.toDouble();
        // Below this bound, which lies just under 2^53, a double holds whole numbers exactly and
        // the cast cannot overflow: 3.0 is sent as `3`. Other numbers get 17 significant digits,
        // enough to read back the same double.
        if (std::trunc(number) == number && std::abs(number) < 9.0e15) return QString::number(qint64(number));
        return QString::number(number, 'g', 17);
    }
    return value.toString();
}

}  // namespace PostgrestQuery

PostgrestTables::PostgrestTables(CloudAuth& auth, std::chrono::milliseconds requestTimeout)
    : m_auth(auth), m_requestTimeout(requestTimeout), m_network(std::make_unique<QNetworkAccessManager>()) {}

// Defined here because the header only forward-declares QNetworkAccessManager, and unique_ptr
// needs the complete type to delete it.
PostgrestTables::~PostgrestTables() = default;

// Takes references although it is a coroutine. That holds because send awaits it directly while
// the call and the token live in send's own frame; a caller that dropped the task would leave them
// dangling.
QCoro::Task<HttpExchange::Answer> PostgrestTables::sendOnce(const Call& call, const QString& token) {
    const CloudConfig& config = m_auth.config();
    // Raised before a request is built; status 0 tells that no HTTP answer stands behind the
    // exception.
    if (config.isLocalMode()) throw TableException(QStringLiteral("No cloud project is configured"), 0);
    HttpExchange::Request request = CloudHttp::request(
        call.method, HttpExchange::address(config.projectUrl, QStringLiteral("/rest/v1/") + call.table, call.query),
        m_requestTimeout);
    // With no user token the publishable key doubles as the bearer, so the request goes out
    // without a user's identity.
    const QByteArray bearer = (token.isEmpty() ? config.publishableKey : token).toUtf8();
    request.headers = {{"apikey", config.publishableKey.toUtf8()}, {"Authorization", "Bearer " + bearer}};
    // The singular type asks PostgREST for one bare object and makes it answer 406 when the match
    // is not exactly one row.
    request.headers.append({"Accept", call.singular ? QByteArray(singularType) : QByteArray("application/json")});
    if (!call.prefer.isEmpty()) request.headers.append({"Prefer", call.prefer});
    if (call.body) request.jsonBody = QJsonDocument(*call.body).toJson(QJsonDocument::Compact);
    co_return co_await HttpExchange::send(*m_network, std::move(request));
}

QCoro::Task<HttpExchange::Answer> PostgrestTables::send(Call call) {
    const QString token = co_await m_auth.accessToken();
    HttpExchange::Answer answer = co_await sendOnce(call, token);
    // An empty token means the publishable key was sent, and then there is nothing to refresh.
    if (isExpiredToken(answer) && !token.isEmpty()) {
        // The clock here and the service's disagree: refresh once and try again.
        const QString fresh = co_await m_auth.refreshAfterRejection(token);
        // The second answer is final: another 401 falls through to the check below and is thrown,
        // so this cannot loop.
        answer = co_await sendOnce(call, fresh);
    }
    if (answer.status >= 400) throw refusalOf(answer);
    co_return answer;
}

// Needs a body: parseJson throws on empty text. Calls that may be answered without one, as in
// remove, use send directly.
QCoro::Task<QJsonValue> PostgrestTables::sendForJson(Call call) {
    const HttpExchange::Answer answer = co_await send(std::move(call));
    co_return HttpExchange::parseJson(answer.body);
}

// The service answers a read with at most its max-rows (1,000 on the hosted service unless the
// project changed it), whatever limit was asked for, so every list is read page by page, ordered
// by `id` last so that the pages neither skip nor repeat rows. A page shorter than asked for ends
// the list only when it is also shorter than an earlier page: the first short page may be the cap.
// Each page's Content-Range must start where it was asked to; an answer without one is not paged.
QCoro::Task<QJsonArray> PostgrestTables::select(TableSelect query) {
    QList<std::pair<QString, QString>> parameters{
        {QStringLiteral("select"), PostgrestQuery::compactColumns(query.columns)}};
    addFilters(parameters, query.filters);
    QString order;
    if (query.order) {
        order = query.order->column + (query.order->descending ? QStringLiteral(".desc") : QStringLiteral(".asc")) +
                (query.order->nullsLast ? QStringLiteral(".nullslast") : QStringLiteral(".nullsfirst"));
    }
    // `id` breaks ties between rows with equal order values, so a table read this way needs that
    // column. Ordering by `created_at` with the defaults gives `created_at.desc.nullslast,id.asc`;
    // ordering by `id` itself gets no second term.
    if (!query.order || query.order->column != QStringLiteral("id"))
        order += (order.isEmpty() ? QString() : QStringLiteral(",")) + QStringLiteral("id.asc");
    parameters.append({QStringLiteral("order"), order});

    QJsonArray rows;
    qsizetype longestPage = 0;
    while (true) {
        // Counts the rows really received, not pages times pageRows. If the service caps pages at
        // 400, the offsets run 0, 400, 800 and leave no gap.
        const qsizetype offset = rows.size();
        // A limit of 1200 asks for 1000 and then 200. The loop ends once the limit is reached, so
        // a later round always wants at least one row.
        const qsizetype wanted = query.limit ? std::min<qsizetype>(pageRows, *query.limit - offset) : pageRows;
        QList<std::pair<QString, QString>> page = parameters;
        page.append({QStringLiteral("limit"), QString::number(wanted)});
        if (offset > 0) page.append({QStringLiteral("offset"), QString::number(offset)});
        Call call{"GET", query.table, page, std::nullopt, {}, false};
        // Uses send instead of sendForJson because the Content-Range header is needed as well as
        // the body.
        const HttpExchange::Answer answer = co_await send(std::move(call));
        const QJsonValue value = HttpExchange::parseJson(answer.body);
        if (!value.isArray())
            throw FormatException(QStringLiteral("The cloud answered a read with something else than rows"));
        const QJsonArray pageRead = value.toArray();
        const PostgrestQuery::PageRange range = PostgrestQuery::pageRange(answer.contentRange);
        // Catches a service that ignores `offset`: it would answer from row 0 again and the list
        // would fill with repeats. An empty page has no start to compare.
        if (!pageRead.isEmpty() && range.first && *range.first != offset)
            throw FormatException(QStringLiteral("The cloud answered rows from %1 where %2 were asked for")
                                      .arg(*range.first)
                                      .arg(offset));
        if (rows.size() + pageRead.size() > maxListRows)
            throw FormatException(
                QStringLiteral("The cloud answered more than %1 rows of %2").arg(maxListRows).arg(query.table));
        for (const QJsonValue& row : pageRead) rows.append(row);
        const qsizetype size = pageRead.size();
        if (size == 0 || !range.present || (query.limit && rows.size() >= *query.limit)) break;
        // No count is requested here, so the total can be `*` and stay unset; the page sizes then
        // decide.
        if (range.total && rows.size() >= *range.total) break;
        // With a cap of 400 and 1000 rows the pages are 400, 400 and 200. The first is short of
        // the 1000 wanted, but longestPage is still 0, so reading goes on; the third is below 400
        // and ends it. A table of 300 rows costs one more request, which comes back empty.
        if (size < wanted && size < longestPage) break;
        longestPage = std::max(longestPage, size);
    }
    co_return rows;
}

QCoro::Task<QJsonObject> PostgrestTables::selectSingle(TableSelect query) {
    QList<std::pair<QString, QString>> parameters{
        {QStringLiteral("select"), PostgrestQuery::compactColumns(query.columns)}};
    addFilters(parameters, query.filters);
    // A limit of 1 lets several matches pass as one row; without it they are refused.
    if (query.limit) parameters.append({QStringLiteral("limit"), QString::number(*query.limit)});
    Call call{"GET", query.table, parameters, std::nullopt, {}, true};
    const QJsonValue row = co_await sendForJson(std::move(call));
    // Servers that ignore the singular media type answer a list; hold them to the same rule.
    if (row.isArray()) {
        // Uses the status and code PostgREST itself gives, so callers handle both kinds of server
        // alike.
        if (row.toArray().size() != 1)
            throw TableException(QStringLiteral("JSON object requested, multiple (or no) rows returned"), 406,
                                 QStringLiteral("PGRST116"));
        co_return row.toArray().first().toObject();
    }
    if (!row.isObject()) throw FormatException(QStringLiteral("The cloud answered a single-row read without a row"));
    co_return row.toObject();
}

QCoro::Task<QJsonObject> PostgrestTables::insert(QString table, QJsonObject row) {
    // `return=representation` makes the service send back the stored row, as a list even for a
    // single insert; firstRow unwraps it.
    Call call{"POST", table, {{QStringLiteral("select"), QStringLiteral("*")}}, row, "return=representation", false};
    const QJsonValue rows = co_await sendForJson(std::move(call));
    co_return firstRow(rows);
}

QCoro::Task<std::optional<QJsonObject>> PostgrestTables::upsert(QString table, QJsonObject row, QString onConflict,
                                                                bool returning) {
    QList<std::pair<QString, QString>> parameters{{QStringLiteral("on_conflict"), onConflict}};
    // Turns a conflict on the `on_conflict` columns into an update of the existing row. PostgreSQL
    // accepts those columns only if a unique constraint or index covers them.
    QByteArray prefer = "resolution=merge-duplicates";
    if (returning) {
        parameters.append({QStringLiteral("select"), QStringLiteral("*")});
        prefer += ",return=representation";
        Call call{"POST", table, parameters, row, prefer, false};
        const QJsonValue rows = co_await sendForJson(std::move(call));
        co_return firstRow(rows);
    }
    // Without `return=representation` there may be no body, so the answer is checked for its
    // status but not parsed.
    Call call{"POST", table, parameters, row, prefer, false};
    co_await send(std::move(call));
    co_return std::nullopt;
}

QCoro::Task<QJsonArray> PostgrestTables::update(QString table, QJsonObject values, QList<TableFilter> filters) {
    QList<std::pair<QString, QString>> parameters{{QStringLiteral("select"), QStringLiteral("*")}};
    // An empty filter list adds no condition, so callers must pass filters to narrow the change.
    // When no row matches, the result is an empty array and not an error.
    addFilters(parameters, filters);
    Call call{"PATCH", table, parameters, values, "return=representation", false};
    const QJsonValue rows = co_await sendForJson(std::move(call));
    co_return rows.toArray();
}

QCoro::Task<void> PostgrestTables::remove(QString table, QList<TableFilter> filters) {
    QList<std::pair<QString, QString>> parameters;
    addFilters(parameters, filters);
    // `return=minimal` leaves the answer without a body, hence send. As with update, an empty
    // filter list sets no condition.
    Call call{"DELETE", table, parameters, std::nullopt, "return=minimal", false};
    co_await send(std::move(call));
}
