/*
 * Turns a search profile into job postings by querying Adzuna once per work-list entry. fetch
 * derives the place and the distance, then awaits search for one query at a time and gathers the
 * jobs in work-list order. search sends the request, and the static mapAnswer and mapJob turn the
 * JSON into ScoutJob values. Failures travel as exceptions up to fetch, which notes them in a
 * tally and goes on with the next query.
 */
#include "services/scout/adzuna_source.h"

#include <cmath>

#include "models/json_read.h"
#include "services/scout/scout_errors.h"
#include "services/scout/scout_http.h"
#include "services/scout/scout_text.h"
#include "services/scout/source_fields.h"

namespace {

// `location.area` runs from the widest area to the narrowest; absent parts give an empty list.
QStringList areas(const QJsonObject& element) {
    const QJsonObject location = JsonRead::object(element, QStringLiteral("location"));
    return JsonRead::textList(location, QStringLiteral("area"));
}

}  // namespace

QUrl AdzunaSource::defaultBaseUrl() {
    return HttpExchange::addressFromEnvironment("QUILLORY_ADZUNA_BASE_URL", "https://api.adzuna.com");
}

AdzunaSource::AdzunaSource(QString appId, QString appKey, std::unique_ptr<QNetworkAccessManager> client, QUrl baseUrl,
                           std::chrono::milliseconds timeout)
    : m_appId(std::move(appId)),
      m_appKey(std::move(appKey)),
      m_client(std::move(client)),
      m_baseUrl(std::move(baseUrl)),
      m_timeout(timeout) {}

// Rounds to the nearest kilometre instead of cutting off the fraction: 60 miles give 96.56, so 97.
qint64 AdzunaSource::distanceKilometres(double radiusMiles) {
    return std::llround(radiusMiles * 1.60934);
}

ScoutJob AdzunaSource::mapJob(const QJsonObject& element, const QString& tag) {
    using namespace JsonRead;
    ScoutJob job;
    job.source = QStringLiteral("adzuna");
    job.title = text(element, QStringLiteral("title"));
    job.company = text(object(element, QStringLiteral("company")), QStringLiteral("display_name"));
    // With the areas US, New York and Queens, the city is Queens and locationText becomes "US, New
    // York, Queens". With no areas both are set but empty, which FilterPipeline takes as an
    // unknown place and accepts.
    const QStringList area = areas(element);
    const QString city = area.isEmpty() ? QString() : area.last();
    job.locationCity = city;
    job.dedupeKey = ScoutText::dedupeKey(*job.company, job.title, city);
    // The id is optional: absent or null leaves sourceId unset instead of storing a text made from
    // nothing.
    const QJsonValue id = element.value(QStringLiteral("id"));
    if (!id.isUndefined() && !id.isNull()) job.sourceId = ScoutText::textForm(id);
    job.sourceUrl = optionalText(element, QStringLiteral("redirect_url"));
    job.applyUrl = job.sourceUrl;
    job.locationText = area.join(QStringLiteral(", "));
    const QString rawDescription = text(element, QStringLiteral("description"));
    // Tested on the description as sent, before its markup is removed.
    job.isRemote = job.title.toLower().contains(QStringLiteral("remote")) ||
                   rawDescription.toLower().contains(QStringLiteral("fully remote"));
    job.salaryMin = SourceFields::optionalNumber(element, QStringLiteral("salary_min"));
    job.salaryMax = SourceFields::optionalNumber(element, QStringLiteral("salary_max"));
    job.postedAt = SourceFields::optionalTimestamp(element, QStringLiteral("created"));
    // Markup goes first, so that tags neither use up the character limit nor get cut in half at
    // its edge.
    job.description = ScoutText::cutToCharacters(ScoutText::removeMarkup(rawDescription), ScoutText::descriptionLimit);
    job.employerType = QStringLiteral("unknown");
    // The request asks for full-time postings only.
    job.employmentType = QStringLiteral("full_time");
    // FilterPipeline compares a yearly figure with the salary floor as it stands; an hourly one it
    // multiplies first.
    job.salaryPeriod = QStringLiteral("year");
    job.framing = tag;
    job.raw = element;
    return job;
}

QList<ScoutJob> AdzunaSource::mapAnswer(const QString& body, const QString& tag) {
    const QJsonObject answer = JsonRead::asObject(HttpExchange::parseJson(body), QStringLiteral("answer"));
    QList<ScoutJob> jobs;
    // One malformed element throws out of the loop and discards the jobs already mapped from this
    // answer; fetch then counts the whole query as failed.
    for (const QJsonValue& element : JsonRead::array(answer, QStringLiteral("results")))
        jobs.append(mapJob(JsonRead::asObject(element, QStringLiteral("result")), tag));
    return jobs;
}

// The texts are taken by value because the coroutine's frame must own them across the co_await; a
// reference could outlive the caller's string.
QCoro::Task<QList<ScoutJob>> AdzunaSource::search(QString what, QString where, qint64 distance, QString tag) {
    const HttpExchange::Pairs query{{QStringLiteral("app_id"), m_appId},
                                    {QStringLiteral("app_key"), m_appKey},
                                    {QStringLiteral("what"), what},
                                    {QStringLiteral("where"), where},
                                    {QStringLiteral("distance"), QString::number(distance)},
                                    {QStringLiteral("max_days_old"), QStringLiteral("30")},
                                    {QStringLiteral("results_per_page"), QStringLiteral("50")},
                                    {QStringLiteral("sort_by"), QStringLiteral("date")},
                                    {QStringLiteral("full_time"), QStringLiteral("1")}};
    const HttpExchange::Answer answer = co_await HttpExchange::send(
        *m_client,
        ScoutHttp::request("GET", HttpExchange::address(m_baseUrl, QStringLiteral("/v1/api/jobs/us/search/1"), query),
                           m_timeout));
    // send returns normally for any status code, so without this test an error page would be
    // parsed as a result list.
    if (answer.status != 200) {
        throw AdzunaException(QStringLiteral("Adzuna HTTP %1 for \"%2\": %3")
                                  .arg(answer.status)
                                  .arg(what, ScoutText::bodyExcerpt(answer.body)));
    }
    co_return mapAnswer(answer.body, tag);
}

QCoro::Task<QList<ScoutJob>> AdzunaSource::fetch(SearchProfile profile) {
    const QString where = locationText(profile);
    const qint64 distance = distanceKilometres(profile.radiusMiles);
    QList<ScoutJob> jobs;
    RequestTally tally;
    for (const Query& query : workList(profile)) {
        try {
            jobs.append(co_await search(query.text, where, distance, query.tag));
            tally.succeeded();
        } catch (const std::exception& error) {
            tally.failed(displayTextOf(error));
        }
    }
    // One query that got through is enough to return normally, even with an empty list.
    if (tally.allFailed()) throw AdzunaException(tally.summary(QStringLiteral("Adzuna")));
    co_return jobs;
}
