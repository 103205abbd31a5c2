#pragma once

#include <QDateTime>
#include <QJsonValue>
#include <QString>
#include <optional>

// Text rules shared by the job sources, the filter and the scorer. Lengths count characters
// (Unicode code points), never UTF-16 units or bytes, so a title in another script or with emoji
// is cut and compared the same way on every platform.
namespace ScoutText {

inline constexpr qsizetype descriptionLimit = 8000;
inline constexpr qsizetype excerptLimit = 200;

qsizetype characterCount(const QString& text);

// The first `limit` characters; nothing is appended.
QString cutToCharacters(const QString& text, qsizetype limit);

// The whole text when it has at most `excerptLimit` characters, else its first ones followed by "…".
QString bodyExcerpt(const QString& body);

// Lower-cased, without a trailing " - Remote" marker or parenthesised part, white space collapsed.
QString normaliseTitle(const QString& title);

// Tags become spaces, white space collapses, ends trimmed; entities stay as they are.
QString removeMarkup(const QString& html);

// A title as people read it. Adzuna marks the words a search matched with <strong>…</strong>, which
// are no part of the title; every other character, angle brackets included, stays as sent (the
// stored title, and the dedupe key made from it, keep the marks).
QString shownTitle(const QString& title);

// SHA-1 (40 lower-case hex digits) of "company|normalised title|city" so one posting found by
// both services gets one key.
QString dedupeKey(const QString& company, const QString& title, const QString& city);

// ISO-8601 in UTC with milliseconds and "Z": 2025-06-01T14:03:00.000Z.
QString utcTimestamp(const QDateTime& time);

// none when the text is not an ISO-8601 date-time.
std::optional<QDateTime> parseTimestamp(const QString& text);
// The same for a stored column, where a value that does not parse fails the conversion
// (FormatException naming the column).
QDateTime requiredTimestamp(const QString& text, const QString& column);

// The text form of any JSON value: strings as they are, numbers without a needless ".0",
// true/false/null, containers as compact JSON.
QString textForm(const QJsonValue& value);

}  // namespace ScoutText
