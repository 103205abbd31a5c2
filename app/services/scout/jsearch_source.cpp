/*
 * Turns the search profile into JSearch requests and the JSON answers into ScoutJob records. fetch
 * walks the work list and awaits two searches per query, one after the other; search sends one
 * request and hands a 200 body to mapAnswer, which passes each element to mapJob. A bad status, a
 * transport failure or malformed JSON leaves search as an exception, which fetch catches per
 * request, so one bad search loses just its own postings.
 */
#include "services/scout/jsearch_source.h"

#include "models/json_read.h"
#include "services/scout/scout_errors.h"
#include "services/scout/scout_http.h"
#include "services/scout/scout_text.h"
#include "services/scout/source_fields.h"

namespace {

QString employmentType(const std::optional<QString>& value) {
    if (!value) return QStringLiteral("unknown");
    const QString lower = value->toLower();
    // "full" is tested before "contract", so "Full-time contract" becomes full_time. "PARTTIME"
    // matches neither word and ends as "unknown".
    if (lower.contains(QStringLiteral("full"))) return QStringLiteral("full_time");
    if (lower.contains(QStringLiteral("contract"))) return QStringLiteral("contract");
    return QStringLiteral("unknown");
}

// A monthly figure is recorded as a yearly one: the filter and the screen know only year and hour.
std::optional<QString> salaryPeriod(const std::optional<QString>& value) {
    if (!value) return std::nullopt;
    const QString lower = value->toLower();
    if (lower.contains(QStringLiteral("year")) || lower.contains(QStringLiteral("annual")))
        return QStringLiteral("year");
    if (lower.contains(QStringLiteral("hour"))) return QStringLiteral("hour");
    if (lower.contains(QStringLiteral("month"))) return QStringLiteral("year");
    // A period such as "WEEK" matches none of the words and stays unset.
    return std::nullopt;
}

}  // namespace

QUrl JSearchSource::defaultBaseUrl() {
    return HttpExchange::addressFromEnvironment("QUILLORY_JSEARCH_BASE_URL", "https://jsearch.p.rapidapi.com");
}

JSearchSource::JSearchSource(QString apiKey, std::unique_ptr<QNetworkAccessManager> client, QUrl baseUrl,
                             std::chrono::milliseconds timeout)
    : m_apiKey(std::move(apiKey)), m_client(std::move(client)), m_baseUrl(std::move(baseUrl)), m_timeout(timeout) {}

ScoutJob JSearchSource::mapJob(const QJsonObject& element, const QString& tag) {
    using namespace JsonRead;
    ScoutJob job;
    job.source = QStringLiteral("jsearch");
    job.title = text(element, QStringLiteral("job_title"));
    job.company = text(element, QStringLiteral("employer_name"));
    const QString city = text(element, QStringLiteral("job_city"));
    const QString state = text(element, QStringLiteral("job_state"));
    job.locationCity = city;
    // The company was set just above, so the dereference is valid. The key comes from company,
    // title and city rather than from job_id, so a posting that several queries find gets the same
    // key each time.
    job.dedupeKey = ScoutText::dedupeKey(*job.company, job.title, city);
    job.sourceId = optionalText(element, QStringLiteral("job_id"));
    job.sourceUrl = optionalText(element, QStringLiteral("job_google_link"));
    job.applyUrl = optionalText(element, QStringLiteral("job_apply_link"));
    const QJsonValue companyType = element.value(QStringLiteral("employer_company_type"));
    job.employerType =
        companyType.isUndefined() || companyType.isNull() ? QStringLiteral("unknown") : QStringLiteral("direct");
    QStringList place;
    // Empty parts are left out: with no city and the state "TX" the text is "TX", not ", TX".
    for (const QString& part : {city, state})
        if (!part.isEmpty()) place.append(part);
    job.locationText = place.join(QStringLiteral(", "));
    job.isRemote = boolean(element, QStringLiteral("job_is_remote"), false);
    job.employmentType = employmentType(optionalText(element, QStringLiteral("job_employment_type")));
    job.salaryMin = SourceFields::optionalNumber(element, QStringLiteral("job_min_salary"));
    job.salaryMax = SourceFields::optionalNumber(element, QStringLiteral("job_max_salary"));
    job.salaryPeriod = salaryPeriod(optionalText(element, QStringLiteral("job_salary_period")));
    job.postedAt = SourceFields::optionalTimestamp(element, QStringLiteral("job_posted_at_datetime_utc"));
    // A description cut here has no ellipsis; Scorer::looksTruncated recognises it by its length
    // having reached the same limit, so both places must use descriptionLimit.
    job.description =
        ScoutText::cutToCharacters(text(element, QStringLiteral("job_description")), ScoutText::descriptionLimit);
    job.framing = tag;
    job.raw = element;
    return job;
}

QList<ScoutJob> JSearchSource::mapAnswer(const QString& body, const QString& tag) {
    const QJsonObject answer = JsonRead::asObject(HttpExchange::parseJson(body), QStringLiteral("answer"));
    const QJsonValue data = answer.value(QStringLiteral("data"));
    // Stays empty when `data` is null or missing, so such an answer counts as a successful request
    // without jobs.
    QJsonArray elements;
    if (data.isObject())
        elements = JsonRead::array(data.toObject(), QStringLiteral("jobs"));
    else if (!data.isNull() && !data.isUndefined())
        elements = JsonRead::array(answer, QStringLiteral("data"));
    QList<ScoutJob> jobs;
    // An exception from one element leaves the loop, and the jobs already mapped from this answer
    // are lost with it.
    for (const QJsonValue& element : elements)
        jobs.append(mapJob(JsonRead::asObject(element, QStringLiteral("job")), tag));
    return jobs;
}

// The texts are taken by value: the coroutine keeps its own copies, which remain valid across the
// co_await.
QCoro::Task<QList<ScoutJob>> JSearchSource::search(QString searchText, bool remote, QString tag) {
    HttpExchange::Pairs query{{QStringLiteral("query"), searchText},
                              {QStringLiteral("date_posted"), QStringLiteral("month")},
                              {QStringLiteral("employment_types"), QStringLiteral("FULLTIME")},
                              {QStringLiteral("num_pages"), QStringLiteral("1")},
                              {QStringLiteral("country"), QStringLiteral("us")}};
    if (remote) query.append({QStringLiteral("work_from_home"), QStringLiteral("true")});
    HttpExchange::Request request =
        ScoutHttp::request("GET", HttpExchange::address(m_baseUrl, QStringLiteral("/search-v2"), query), m_timeout);
    // The host header follows m_baseUrl, so it changes together with an overridden address.
    request.headers = {{QByteArrayLiteral("X-RapidAPI-Key"), m_apiKey.toUtf8()},
                       {QByteArrayLiteral("X-RapidAPI-Host"), m_baseUrl.host().toUtf8()}};
    const HttpExchange::Answer answer = co_await HttpExchange::send(*m_client, std::move(request));
    if (answer.status != 200) {
        // The search text and the body excerpt are filled in by one arg call, so percent signs in
        // either are not taken for placeholders.
        throw JSearchException(QStringLiteral("JSearch HTTP %1 for \"%2\": %3")
                                   .arg(answer.status)
                                   .arg(searchText, ScoutText::bodyExcerpt(answer.body)));
    }
    co_return mapAnswer(answer.body, tag);
}

QCoro::Task<QList<ScoutJob>> JSearchSource::fetch(SearchProfile profile) {
    const QString place = locationText(profile);
    QList<ScoutJob> jobs;
    RequestTally tally;
    for (const Query& query : workList(profile)) {
        // Each query is searched twice: "technician" with the place "Austin, TX" gives "technician
        // in Austin, TX", then plain "technician" with the remote flag. Eight queries per framing
        // make 16 entries and so 32 requests at most.
        const std::pair<QString, bool> searches[] = {{query.text + QStringLiteral(" in ") + place, false},
                                                     {query.text, true}};
        for (const auto& [searchText, remote] : searches) {
            try {
                // The append runs after the search has succeeded, so a failed one adds nothing. A
                // posting found by both searches stays in the list twice.
                jobs.append(co_await search(searchText, remote, query.tag));
                tally.succeeded();
            } catch (const std::exception& error) {
                tally.failed(displayTextOf(error));
            }
        }
    }
    // A profile without queries makes no request; allFailed is then false and the result is an
    // empty list, not an exception.
    if (tally.allFailed()) throw JSearchException(tally.summary(QStringLiteral("JSearch")));
    co_return jobs;
}
