/*
 * Turns text from job records into comparable keys, short excerpts and stored timestamps. The
 * title and dedupe functions feed one another: normalising happens first, then the key is hashed
 * from its result, so a change in normalising also changes the keys of postings already stored.
 * Cutting and counting must agree on what one character is, because the excerpt uses the count to
 * decide whether to cut. Nothing here keeps state apart from regular expressions built once.
 */
#include "services/scout/scout_text.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>

#include "services/api_errors.h"

namespace ScoutText {

namespace {

QString collapseWhiteSpace(QString text) {
    static const QRegularExpression run(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    return text.replace(run, QStringLiteral(" "));
}

// Turns a character limit into a UTF-16 length: for "a😀b" and limit 2 it takes 1 unit, then 2, and
// returns 3. A lone surrogate counts as one character, and a limit of zero or less gives 0.
qsizetype unitsForCharacters(const QString& text, qsizetype limit) {
    qsizetype units = 0;
    for (qsizetype characters = 0; characters < limit && units < text.size(); ++characters) {
        const bool pair =
            text.at(units).isHighSurrogate() && units + 1 < text.size() && text.at(units + 1).isLowSurrogate();
        units += pair ? 2 : 1;
    }
    return units;
}

}  // namespace

qsizetype characterCount(const QString& text) {
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i, ++count) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ++i;
    }
    return count;
}

QString cutToCharacters(const QString& text, qsizetype limit) {
    return text.left(unitsForCharacters(text, limit));
}

QString bodyExcerpt(const QString& body) {
    if (characterCount(body) <= excerptLimit) return body;
    // The ellipsis comes on top of the limit, so a cut excerpt has 201 characters.
    return cutToCharacters(body, excerptLimit) + QStringLiteral("…");
}

QString normaliseTitle(const QString& title) {
    static const QRegularExpression remoteMarker(QStringLiteral("\\s*[-–—/]\\s*remote$"),
                                                 QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression parenthesised(
        QStringLiteral("\\s*\\(.*\\)$"),
        QRegularExpression::UseUnicodePropertiesOption | QRegularExpression::DotMatchesEverythingOption);
    QString text = title.toLower().trimmed();
    // The marker goes first because both patterns match only at the end: "dev (m/f) - remote"
    // becomes "dev (m/f)", then "dev".
    text.remove(remoteMarker);
    text.remove(parenthesised);
    return collapseWhiteSpace(text);
}

QString removeMarkup(const QString& html) {
    static const QRegularExpression tag(QStringLiteral("<[^>]+>"));
    QString text = html;
    // A space, not nothing, keeps words of adjacent blocks apart: "<p>One</p><p>Two</p>" gives
    // "One Two".
    text.replace(tag, QStringLiteral(" "));
    return collapseWhiteSpace(text).trimmed();
}

QString shownTitle(const QString& title) {
    static const QRegularExpression highlight(QStringLiteral("</?strong>"), QRegularExpression::CaseInsensitiveOption);
    QString text = title;
    return text.remove(highlight).trimmed();
}

QString dedupeKey(const QString& company, const QString& title, const QString& city) {
    // The bars keep field borders distinct; " Acme ", "Dev - Remote", "Berlin" is hashed as
    // "acme|dev|berlin".
    const QString joined = company.toLower().trimmed() + u'|' + normaliseTitle(title) + u'|' + city.toLower().trimmed();
    return QString::fromLatin1(QCryptographicHash::hash(joined.toUtf8(), QCryptographicHash::Sha1).toHex());
}

QString utcTimestamp(const QDateTime& time) {
    // The "Z" is literal text, so the conversion to UTC has to come before formatting.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + u'Z';
}

std::optional<QDateTime> parseTimestamp(const QString& text) {
    // A text without "Z" or an offset is read as local time.
    QDateTime parsed = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
    if (!parsed.isValid()) return std::nullopt;
    return parsed;
}

QDateTime requiredTimestamp(const QString& text, const QString& column) {
    const std::optional<QDateTime> parsed = parseTimestamp(text);
    if (!parsed) throw FormatException(QStringLiteral("%1: not an ISO-8601 date-time: %2").arg(column, text));
    return *parsed;
}

QString textForm(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::String:
            return value.toString();
        case QJsonValue::Bool:
            return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        case QJsonValue::Double: {
            // Integers take their own path because a double would round those beyond 2^53.
            if (value.toVariant().typeId() == QMetaType::LongLong) return QString::number(value.toInteger());
            return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
        }
        case QJsonValue::Array:
            return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
        case QJsonValue::Object:
            return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
        default:
            return QStringLiteral("null");
    }
}

}  // namespace ScoutText
