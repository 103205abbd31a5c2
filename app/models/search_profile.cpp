/*
 * Assembles the search brief from built-in query lists and title patterns plus the values of a
 * candidate setting. forCandidate() does the assembling and can be called with any setting;
 * defaultProfile() feeds it the loaded setting once and keeps the result for later calls.
 */
#include "models/search_profile.h"

#include <memory>

// These phrases are the same for every candidate; nothing from the setting enters them.
QStringList SearchProfile::defaultFramingAQueries() {
    return {QStringLiteral("desktop support engineer"),
            QStringLiteral("IT support specialist"),
            QStringLiteral("IT support engineer"),
            QStringLiteral("systems administrator"),
            QStringLiteral("endpoint administrator"),
            QStringLiteral("Microsoft 365 administrator"),
            QStringLiteral("AV support specialist"),
            QStringLiteral("AV technician"),
            QStringLiteral("Zoom Rooms support"),
            QStringLiteral("IT supervisor"),
            QStringLiteral("IT support lead"),
            QStringLiteral("IT site lead"),
            QStringLiteral("desktop support manager"),
            QStringLiteral("IT coordinator"),
            QStringLiteral("Jamf administrator"),
            QStringLiteral("Intune administrator"),
            QStringLiteral("Okta administrator"),
            QStringLiteral("IT project coordinator"),
            QStringLiteral("IT relocation specialist"),
            QStringLiteral("studio IT support"),
            QStringLiteral("media IT technician"),
            QStringLiteral("entertainment IT support"),
            QStringLiteral("help desk engineer"),
            QStringLiteral("technical support engineer"),
            QStringLiteral("workplace technology"),
            QStringLiteral("site reliability engineer"),
            QStringLiteral("IT operations")};
}

// Two phrases are built from the arguments: "Qt" and "C++" would give "Qt developer" and "C++
// developer". The arguments are used as they come, so an empty one would leave just " developer"
// with its leading space.
QStringList SearchProfile::defaultFramingBQueries(const QString& uiToolkit, const QString& toolkitLanguage) {
    return {QStringLiteral("AI product engineer"),
            uiToolkit + QStringLiteral(" developer"),
            QStringLiteral("applied AI engineer"),
            QStringLiteral("AI solutions engineer"),
            QStringLiteral("AI application developer"),
            QStringLiteral("LLM engineer"),
            QStringLiteral("prompt engineer"),
            QStringLiteral("founding engineer AI"),
            QStringLiteral("prototype engineer"),
            QStringLiteral("developer advocate AI"),
            QStringLiteral("solutions architect AI"),
            QStringLiteral("AI integration engineer"),
            toolkitLanguage + QStringLiteral(" developer"),
            QStringLiteral("cross platform developer")};
}

QList<QRegularExpression> SearchProfile::defaultTitleDenyPatterns() {
    QList<QRegularExpression> patterns;
    // The \b marks keep short words from matching inside longer ones: "IT Intern" matches,
    // "Internal Tools Engineer" does not. The \s* parts accept any spacing, so "Helpdesk Tier1"
    // and "Help Desk Tier 1" both match.
    for (const char* pattern : {"clearance", "TS/SCI", "\\bintern\\b", "help\\s*desk\\s*tier\\s*1", "C2C\\s*only",
                                "corp\\s*to\\s*corp", "senior\\s*director", "\\bVP\\b", "vice\\s*president"}) {
        patterns.append(QRegularExpression(QString::fromLatin1(pattern), QRegularExpression::CaseInsensitiveOption));
    }
    return patterns;
}

// The radius and the salary floor are not set here, so they keep the member defaults of 30 and
// 75000.
SearchProfile SearchProfile::forCandidate(const CandidateSetting& setting) {
    SearchProfile profile;
    profile.city = setting.homeCity;
    profile.state = setting.homeState;
    profile.framingAQueries = defaultFramingAQueries();
    profile.framingBQueries = defaultFramingBQueries(setting.uiToolkit, setting.toolkitLanguage);
    // Copied without changing case, so the setting has to hold these in lower case already.
    profile.allowedLocalities = setting.allowedLocalities;
    profile.titleDenyPatterns = defaultTitleDenyPatterns();
    profile.uiToolkit = setting.uiToolkit;
    profile.toolkitLanguage = setting.toolkitLanguage;
    return profile;
}

const SearchProfile& SearchProfile::defaultProfile() {
    static std::unique_ptr<SearchProfile> shared;
    // When load() throws, the assignment never happens and the pointer stays null, which is what
    // makes the next call try again. Once it is set, the file is not read again, and the returned
    // reference stays good because nothing resets the pointer.
    if (!shared) shared = std::make_unique<SearchProfile>(forCandidate(CandidateSetting::load()));
    return *shared;
}
