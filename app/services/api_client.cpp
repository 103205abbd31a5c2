/*
 * Turns each backend operation into one HTTP request and the JSON answer into the app's own types.
 * Requests run through send(), directly or by way of get(), post() and del(); it has the listener
 * prove itself, adds the Authorization header and passes the request to HttpExchange. Plain reads
 * build on getObject(), which decodes the body without looking at the status, while calls that
 * change something compare the status and throw AppException. The calls share one network manager,
 * the base URL and the token folder, which is looked up again for each request.
 */
#include "services/api_client.h"

#include <QElapsedTimer>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <algorithm>
#include <memory>
#include <utility>

#include "models/json_read.h"
#include "platform/app_support.h"
#include "services/backend_proof.h"

using HttpExchange::Answer;
using HttpExchange::Request;

namespace {

// A refused change must not read as done: the settings page would say "Settings saved." over a
// configuration the backend did not store. The backend's own "detail" says why, else its body.
void requireAccepted(const HttpExchange::Answer& answer, const QString& operation) {
    // Everything below 400 counts as accepted, so a 204 with an empty body is as good as a 200
    // with one.
    if (answer.status < 400) return;
    // The raw body stands unless "detail" is a string. A "detail" that is a list of field errors
    // therefore shows as the whole JSON text rather than as an empty reason.
    QString why = answer.body;
    const QJsonDocument document = QJsonDocument::fromJson(answer.body.toUtf8());
    if (document.isObject() && document.object().value(QStringLiteral("detail")).isString())
        why = document.object().value(QStringLiteral("detail")).toString();
    // The reason goes in last because arg() fills the lowest-numbered marker anywhere in the text:
    // a "%3" inside a backend message put in earlier would itself be replaced.
    throw AppException(QStringLiteral("%1 %2: %3").arg(operation).arg(answer.status).arg(why));
}

// The status is not consulted here. A caller for whom 404 or another code has a meaning of its own
// must test it before decoding, as getResultsForRun() does.
QJsonObject decodeObject(const Answer& answer) {
    return JsonRead::asObject(HttpExchange::parseJson(answer.body), QStringLiteral("answer"));
}

QByteArray jsonText(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The uid lands in the middle of a path, so it is encoded as one component: a "/" or "?" in it
// would otherwise end the segment early. AppState's job flag keys come through here too, with
// their colons and zero-width space.
QString uidSegment(const QString& uid) {
    return HttpExchange::encodeComponent(uid);
}

// `run` → `results` of a run answer, or none when either is absent.
std::optional<ScanResults> resultsOfRun(const QJsonObject& answer) {
    const QJsonObject run = JsonRead::object(answer, QStringLiteral("run"));
    // A run object without any fields counts as no run at all.
    if (run.isEmpty()) return std::nullopt;
    const QJsonValue results = run.value(QStringLiteral("results"));
    // A run stored without results is an ordinary case and gives none. A value of another type,
    // such as a list, goes on to asObject() and is treated as a malformed answer.
    if (results.isUndefined() || results.isNull()) return std::nullopt;
    return ScanResults::fromJson(JsonRead::asObject(results, QStringLiteral("results")));
}

// The import's `skipped` entries ({"loc": ["body", list, place], "msg"}) as texts; an answer without
// them (an older backend) skipped nothing anyone was told of.
QStringList skippedRows(const Answer& answer) {
    // Read leniently, unlike decodeObject(): the import has already been accepted by now, so a
    // body that is not JSON gives an empty document and hence an empty list instead of a failure.
    const QJsonDocument document = QJsonDocument::fromJson(answer.body.toUtf8());
    QStringList rows;
    for (const QJsonValue& entry : document.object().value(QStringLiteral("skipped")).toArray()) {
        const QJsonArray loc = entry.toObject().value(QStringLiteral("loc")).toArray();
        // at() returns an undefined value past the end, so an entry with a short "loc" yields
        // empty text in that place.
        const QJsonValue place = loc.at(2);
        // A flag's place is its uid, text from the cloud: cut, and no line breaks or other controls in the log.
        QString shown = place.isDouble() ? QString::number(place.toInteger()) : place.toString().left(60);
        // One "?" replaces each such character. The U+200B in a job flag's key belongs to this
        // class, so the key of job 2 in mail abc is shown as "abc?::job::2".
        shown.replace(QRegularExpression(QStringLiteral("\\p{C}")), QStringLiteral("?"));
        // The three texts go in with a single arg() call, which does not look for markers inside
        // them; a uid containing "%3" stays as it is.
        rows << QStringLiteral("%1 %2: %3")
                    .arg(loc.at(1).toString(), shown, entry.toObject().value(QStringLiteral("msg")).toString());
    }
    return rows;
}

}  // namespace

// The application-support folder holds until setTokenFolder() or setTokenFolderSource() says
// otherwise. The two time-outs serve getApiKeys() and testAccountConnection(); the other calls
// leave the request's time-out at its default.
ApiClient::ApiClient(QUrl baseUrl, std::chrono::milliseconds apiKeysTimeout,
                     std::chrono::milliseconds accountTestTimeout)
    : m_baseUrl(std::move(baseUrl)),
      m_tokenFolder(AppSupport::folder()),
      m_apiKeysTimeout(apiKeysTimeout),
      m_accountTestTimeout(accountTestTimeout),
      m_network(std::make_unique<QNetworkAccessManager>()) {
    // The backend is on loopback: a proxy from the environment must never see its traffic.
    m_network->setProxy(QNetworkProxy::NoProxy);
}

// Defined here, where QNetworkAccessManager is a complete type. The header only forward-declares
// it, and unique_ptr needs the full type to delete it.
ApiClient::~ApiClient() = default;

QUrl ApiClient::url(const QString& path, const QList<std::pair<QString, QString>>& query) const {
    return HttpExchange::address(m_baseUrl, path, query);
}

// Throws TransportException when the client is destroyed during the proof and
// UnprovenBackendException when the proof fails. In both cases the request itself has not left.
QCoro::Task<Answer> ApiClient::send(Request request) {
    // Owned here until the exchange takes it, so that a request that never leaves frees its parts.
    std::unique_ptr<QHttpMultiPart> multipart(std::exchange(request.multipart, nullptr));
    // Asked once and kept in a local, so that the proof and the refusal message speak of the same
    // folder even if a backend restart changes it in between.
    const QString folder = m_tokenFolderSource ? m_tokenFolderSource() : m_tokenFolder;
    // Started before the proof so that its time can be taken off the limit: with 10000 ms allowed
    // and 300 ms spent on the proof, the request gets 9700 ms. When the proof has used up
    // everything, 1 ms is left, since the lower bound keeps the limit from becoming zero or
    // negative.
    QElapsedTimer clock;
    clock.start();
    // Taken before the first suspension. After it, no member may be touched until the witness has
    // been asked.
    const LifetimeGuard::Witness alive = m_lifetime.witness();
    // Proven afresh for every request, not once per attach: a backend can die and its port be
    // taken between two requests, and nothing would tell this client in time.
    const std::optional<QByteArray> token =
        co_await BackendProof::prove(*m_network, m_baseUrl, folder, request.timeout);
    if (!alive) throw TransportException(QStringLiteral("The backend client was closed"));
    // 80 is what port() returns for a base URL that names no port.
    if (!token) throw UnprovenBackendException(BackendProof::refusalMessage(m_baseUrl.port(80), folder));
    // The time-out bounds the whole call, the proof included.
    if (request.timeout)
        request.timeout =
            std::max(std::chrono::milliseconds(1), *request.timeout - std::chrono::milliseconds(clock.elapsed()));
    // The request carries a raw pointer, so ownership leaves the unique_ptr at the last moment,
    // when nothing before the exchange can throw the proof's refusals any more.
    request.multipart = multipart.release();
    request.headers.append({QByteArrayLiteral("Authorization"), BackendAddress::authorizationValue(*token)});
    co_return co_await HttpExchange::send(*m_network, std::move(request));
}

// The path is taken by value: the coroutine's frame then owns it, whatever becomes of the caller's
// string while the request is under way.
QCoro::Task<Answer> ApiClient::get(QString path) {
    co_return co_await send({"GET", url(path)});
}

// Without a body nothing is sent as content, as for "/scan". An empty object is different: it goes
// out as "{}".
QCoro::Task<Answer> ApiClient::post(QString path, std::optional<QJsonObject> body) {
    Request request{"POST", url(path)};
    if (body) request.jsonBody = jsonText(*body);
    co_return co_await send(std::move(request));
}

QCoro::Task<Answer> ApiClient::del(QString path) {
    co_return co_await send({"DELETE", url(path)});
}

QCoro::Task<QJsonObject> ApiClient::getObject(QString path) {
    co_return decodeObject(co_await get(path));
}

QCoro::Task<QJsonObject> ApiClient::getStatus() {
    co_return co_await getObject(QStringLiteral("/status"));
}

QCoro::Task<QJsonObject> ApiClient::getScanStatus() {
    co_return co_await getObject(QStringLiteral("/scan/status"));
}

// Finishes when the backend has taken the request, not when the scan ends. Progress and the end
// have to be asked for with getScanStatus().
QCoro::Task<void> ApiClient::startScan() {
    const Answer answer = co_await post(QStringLiteral("/scan"), std::nullopt);
    // Tested before the general check, so that a scan already under way gets a sentence for the
    // user instead of the backend's body.
    if (answer.status == 409) throw AppException(QStringLiteral("A scan is already running."));
    if (answer.status != 200) throw AppException(QStringLiteral("Failed to start scan: ") + answer.body);
}

QCoro::Task<std::optional<ScanResults>> ApiClient::getLatestResults() {
    co_return resultsOfRun(co_await getObject(QStringLiteral("/results/latest")));
}

// None has two causes the caller cannot tell apart: the backend does not know the run (404), or it
// knows the run but holds no results for it.
QCoro::Task<std::optional<ScanResults>> ApiClient::getResultsForRun(qint64 runId) {
    const Answer answer = co_await get(QStringLiteral("/results/run/%1").arg(runId));
    if (answer.status == 404) co_return std::nullopt;
    co_return resultsOfRun(decodeObject(answer));
}

// Asks the same address as getResultsForRun() but hands out the run undecoded, with the fields
// ScanResults does not read. An empty run object is returned as it is here, whereas resultsOfRun()
// counts it as none.
QCoro::Task<std::optional<QJsonObject>> ApiClient::getRunRaw(qint64 runId) {
    const Answer answer = co_await get(QStringLiteral("/results/run/%1").arg(runId));
    if (answer.status == 404) co_return std::nullopt;
    const QJsonValue run = decodeObject(answer).value(QStringLiteral("run"));
    if (run.isUndefined() || run.isNull()) co_return std::nullopt;
    co_return JsonRead::asObject(run, QStringLiteral("run"));
}

// The backend's order is kept, and AppState relies on it: it takes the first entry as the newest
// run. One malformed element fails the whole list.
QCoro::Task<QList<ScanRun>> ApiClient::getHistory(int limit) {
    const QJsonObject answer = co_await getObject(QStringLiteral("/results/history?limit=%1").arg(limit));
    QList<ScanRun> history;
    for (const QJsonValue& element : JsonRead::array(answer, QStringLiteral("history")))
        history.append(ScanRun::fromJson(JsonRead::asObject(element, QStringLiteral("history[]"))));
    co_return history;
}

// The keys are mail uids and AppState's job flag keys side by side; both are stored through
// setEmailFlag() as if they were uids.
QCoro::Task<QMap<QString, QString>> ApiClient::getEmailFlags() {
    const QJsonObject flags =
        JsonRead::object(co_await getObject(QStringLiteral("/email/flags")), QStringLiteral("flags"));
    QMap<QString, QString> result;
    for (auto it = flags.begin(); it != flags.end(); ++it)
        result.insert(it.key(), JsonRead::asText(it.value(), it.key()));
    co_return result;
}

QCoro::Task<void> ApiClient::setEmailFlag(QString uid, QString flag) {
    const QJsonObject body{{QStringLiteral("flag"), flag}};
    const Answer answer = co_await post(QStringLiteral("/email/%1/flag").arg(uidSegment(uid)), body);
    if (answer.status >= 400)
        throw AppException(QStringLiteral("setEmailFlag %1: %2").arg(answer.status).arg(answer.body));
}

QCoro::Task<void> ApiClient::removeEmailFlag(QString uid) {
    const Answer answer = co_await del(QStringLiteral("/email/%1/flag").arg(uidSegment(uid)));
    if (answer.status >= 400)
        throw AppException(QStringLiteral("removeEmailFlag %1: %2").arg(answer.status).arg(answer.body));
}

// Reduces the raw list to uid and category. When a uid occurs twice the later entry wins, because
// insert() replaces the earlier value.
QCoro::Task<QMap<QString, QString>> ApiClient::getCorrections() {
    QMap<QString, QString> corrections;
    for (const QJsonObject& correction : co_await getCorrectionsRaw()) {
        corrections.insert(
            JsonRead::asText(correction.value(QStringLiteral("uid")), QStringLiteral("uid")),
            JsonRead::asText(correction.value(QStringLiteral("correct_category")), QStringLiteral("correct_category")));
    }
    co_return corrections;
}

// Keeps the backend's order, repeated uids and all fields, which the map from getCorrections()
// drops.
QCoro::Task<QList<QJsonObject>> ApiClient::getCorrectionsRaw() {
    const QJsonObject answer = co_await getObject(QStringLiteral("/email/corrections"));
    QList<QJsonObject> corrections;
    for (const QJsonValue& element : JsonRead::array(answer, QStringLiteral("corrections")))
        corrections.append(JsonRead::asObject(element, QStringLiteral("corrections[]")));
    co_return corrections;
}

// The five arguments are all strings, so the compiler will not notice a swapped pair: the new
// category comes before the original one, and the sender before the subject.
QCoro::Task<void> ApiClient::correctClassification(QString uid, QString correctCategory, QString originalCategory,
                                                   QString sender, QString subject) {
    const QJsonObject body{{QStringLiteral("correct_category"), correctCategory},
                           {QStringLiteral("original_category"), originalCategory},
                           {QStringLiteral("subject"), subject},
                           {QStringLiteral("sender"), sender}};
    requireAccepted(co_await post(QStringLiteral("/email/%1/correct").arg(uidSegment(uid)), body),
                    QStringLiteral("correctClassification"));
}

QCoro::Task<void> ApiClient::removeCorrection(QString uid) {
    requireAccepted(co_await del(QStringLiteral("/email/%1/correct").arg(uidSegment(uid))),
                    QStringLiteral("removeCorrection"));
}

QCoro::Task<void> ApiClient::resetSeenEmails() {
    requireAccepted(co_await post(QStringLiteral("/scan/reset-seen"), std::nullopt), QStringLiteral("resetSeenEmails"));
}

QCoro::Task<QJsonObject> ApiClient::getConfig() {
    co_return co_await getObject(QStringLiteral("/config"));
}

// The object goes out exactly as given and nothing is merged here. To change one key, pass a full
// copy with that key altered, as AppState::setThemeMode() does.
QCoro::Task<void> ApiClient::saveConfig(QJsonObject config) {
    requireAccepted(co_await post(QStringLiteral("/config"), config), QStringLiteral("saveConfig"));
}

QCoro::Task<QMap<QString, QString>> ApiClient::getApiKeys() {
    const QString path = QStringLiteral("/config/api-keys");
    // Declared outside the try block so that only a failed exchange becomes "cannot reach the
    // server". A bad status or an unreadable body is handled below it and keeps its own message.
    Answer answer;
    try {
        Request request{"GET", url(path)};
        request.timeout = m_apiKeysTimeout;
        answer = co_await send(std::move(request));
    } catch (const UnprovenBackendException&) {
        // Must stay ahead of the general handler, which would catch it too and report a listener
        // that did answer as unreachable.
        throw;
    } catch (const std::exception&) {
        // A refused connection and a time-out end up here alike; the user is told which address
        // was tried.
        throw ServerUnavailableException(m_baseUrl.toString());
    }
    if (answer.status != 200)
        throw AppException(QStringLiteral("Server returned %1 for %2: %3").arg(answer.status).arg(path, answer.body));
    const QJsonObject keys = decodeObject(answer);
    QMap<QString, QString> result;
    // A null value gives an empty string, the same as a key without text, and is not passed to
    // asText().
    for (auto it = keys.begin(); it != keys.end(); ++it)
        result.insert(it.key(), it.value().isNull() ? QString() : JsonRead::asText(it.value(), it.key()));
    co_return result;
}

QCoro::Task<QJsonObject> ApiClient::testAccountConnection(int accountIndex, QString address, QString imapHost,
                                                          int imapPort, QString password) {
    const QJsonObject body{{QStringLiteral("address"), address},
                           {QStringLiteral("password"), password},
                           {QStringLiteral("imap_host"), imapHost},
                           {QStringLiteral("imap_port"), imapPort},
                           {QStringLiteral("account_index"), accountIndex}};
    Request request{"POST", url(QStringLiteral("/account/test"))};
    request.jsonBody = jsonText(body);
    // The limit is 20 seconds by default and covers the proof as well.
    request.timeout = m_accountTestTimeout;
    const Answer answer = co_await send(std::move(request));
    // Answers below 500 are decoded and returned, 4xx included, so the caller has to look into the
    // object for the outcome of the test.
    if (answer.status >= 500) throw AppException(QStringLiteral("Server error %1").arg(answer.status));
    co_return decodeObject(answer);
}

QCoro::Task<QStringList> ApiClient::getAccountFolders(int accountIndex) {
    const Answer answer = co_await get(QStringLiteral("/account/%1/folders").arg(accountIndex));
    if (answer.status != 200) throw AppException(QStringLiteral("Server: ") + answer.body);
    co_return JsonRead::textList(decodeObject(answer), QStringLiteral("folders"));
}

QCoro::Task<QList<ResumeEntry>> ApiClient::getResumes() {
    const QJsonObject answer = co_await getObject(QStringLiteral("/resumes"));
    QList<ResumeEntry> resumes;
    for (const QJsonValue& element : JsonRead::array(answer, QStringLiteral("resumes")))
        resumes.append(ResumeEntry::fromJson(JsonRead::asObject(element, QStringLiteral("resumes[]"))));
    co_return resumes;
}

// Sends a label and a path, not the file's content; uploadResume() is the call that carries bytes.
QCoro::Task<void> ApiClient::addResume(QString label, QString path) {
    const QJsonObject body{{QStringLiteral("label"), label}, {QStringLiteral("path"), path}};
    requireAccepted(co_await post(QStringLiteral("/resumes/add"), body), QStringLiteral("addResume"));
}

QCoro::Task<QString> ApiClient::uploadResume(QString filename, QByteArray bytes) {
    // Passed on as a raw pointer in the request; send() puts it into a unique_ptr before it does
    // anything else.
    auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part;
    // Quotes and line breaks in a file name would break out of the header; escape them as browsers do.
    QString quoted = filename;
    // A file named a"b.pdf goes out as a%22b.pdf. A percent sign already in the name is left
    // alone.
    quoted.replace(u'"', QStringLiteral("%22"))
        .replace(u'\r', QStringLiteral("%0D"))
        .replace(u'\n', QStringLiteral("%0A"));
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"file\"; filename=\"%1\"").arg(quoted).toUtf8());
    part.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    part.setBody(bytes);
    multipart->append(part);

    Request request{"POST", url(QStringLiteral("/resume/upload"))};
    request.multipart = multipart;
    const Answer answer = co_await send(std::move(request));
    if (answer.status != 200) throw AppException(QStringLiteral("Upload failed: %1").arg(answer.status));
    co_return JsonRead::text(decodeObject(answer), QStringLiteral("path"), filename);
}

// A file path is full of separators, so it travels as a query value and not as part of the URL's
// path.
QCoro::Task<void> ApiClient::removeResume(QString path) {
    const QUrl address = url(QStringLiteral("/resumes"), {{QStringLiteral("path"), path}});
    const Answer answer = co_await send(Request{"DELETE", address});
    if (answer.status != 200)
        throw AppException(QStringLiteral("Server returned %1: %2").arg(answer.status).arg(answer.body));
}

QCoro::Task<void> ApiClient::setActiveResume(QString label, QString path) {
    const QJsonObject body{{QStringLiteral("label"), label}, {QStringLiteral("path"), path}};
    requireAccepted(co_await post(QStringLiteral("/resumes/active"), body), QStringLiteral("setActiveResume"));
}

QCoro::Task<QJsonObject> ApiClient::getResumeSummary() {
    co_return co_await getObject(QStringLiteral("/resumes/summary"));
}

QCoro::Task<QStringList> ApiClient::syncImport(QJsonArray scanRuns, QMap<QString, QString> flags,
                                               QJsonArray corrections) {
    QJsonObject flagObject;
    for (auto it = flags.cbegin(); it != flags.cend(); ++it) flagObject.insert(it.key(), it.value());
    const QJsonObject body{{QStringLiteral("scan_runs"), scanRuns},
                           {QStringLiteral("flags"), flagObject},
                           {QStringLiteral("corrections"), corrections}};
    const Answer answer = co_await post(QStringLiteral("/sync/import"), body);
    // A refused import throws. One that was taken only in part does not: its left-out rows are the
    // return value, and the caller has to look at them.
    requireAccepted(answer, QStringLiteral("syncImport"));
    co_return skippedRows(answer);
}
