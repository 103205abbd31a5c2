#pragma once

#include <QString>
#include <QStringList>

#include "models/email_item.h"

// Finding an email again by what the user remembers of it: case and accents never matter, and
// every word typed must turn up somewhere in the email's subject, sender, summary, role, company,
// job titles or job companies.
namespace SearchMatch {

// Longest query taken; the field's own limit, and a bound on the work per keystroke.
constexpr int maxQueryLength = 200;

// Compatibility decomposition, combining marks dropped, case folded: "Zoë Müller" → "zoe muller".
QString fold(const QString& text);
// The query's words, folded; empty for a blank query. Longer queries are cut at maxQueryLength.
QStringList terms(const QString& query);
// The folded text a query is matched against.
QString haystack(const EmailItem& email);
// True when every term occurs in the haystack; an empty term list matches everything.
bool matches(const QString& haystack, const QStringList& terms);
bool matches(const EmailItem& email, const QStringList& terms);

}  // namespace SearchMatch
