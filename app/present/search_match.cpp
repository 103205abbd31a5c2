#include "present/search_match.h"

#include <QRegularExpression>

namespace SearchMatch {

QString fold(const QString& text) {
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString kept;
    kept.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        const QChar::Category category = c.category();
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
            category == QChar::Mark_Enclosing)
            continue;
        kept.append(c);
    }
    return kept.toCaseFolded();
}

QStringList terms(const QString& query) {
    static const QRegularExpression space(QStringLiteral("\\s+"));
    return fold(query.left(maxQueryLength)).split(space, Qt::SkipEmptyParts);
}

QString haystack(const EmailItem& email) {
    const Classification& c = email.classification;
    QStringList fields{email.subject, email.sender, c.summary, c.role.value_or(QString()),
                       c.company.value_or(QString())};
    for (const JobItem& job : c.jobs) fields << job.title << job.company;
    // A line break between fields: a term holds no white space, so it never matches across two.
    return fold(fields.join(QLatin1Char('\n')));
}

bool matches(const QString& haystack, const QStringList& terms) {
    for (const QString& term : terms)
        if (!haystack.contains(term)) return false;
    return true;
}

bool matches(const EmailItem& email, const QStringList& terms) {
    return terms.isEmpty() || matches(haystack(email), terms);
}

}  // namespace SearchMatch
