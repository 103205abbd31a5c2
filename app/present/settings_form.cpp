#include "present/settings_form.h"

#include <QJsonArray>
#include <QLocale>
#include <cmath>

namespace SettingsForm {

namespace {

QString trimmedText(const QJsonValue& value) {
    return value.isString() ? value.toString().trimmed() : QString();
}

QJsonObject section(const QJsonObject& config, const char* name) {
    return config.value(QLatin1String(name)).toObject();
}

}  // namespace

KeyField keyField(const QJsonValue& value) {
    const QString text = trimmedText(value);
    if (text.startsWith(QChar(0x2022))) return {QString(), true};
    return {text, false};
}

QString numberText(const QJsonValue& value) {
    if (!value.isDouble()) return {};
    return QString::number(value.toDouble(), 'f', QLocale::FloatingPointShortest);
}

Fields fromConfig(const QJsonObject& config) {
    Fields fields;
    const KeyField anthropic = keyField(config.value("anthropic_api_key"));
    const KeyField jsearch = keyField(config.value("jsearch_api_key"));
    const KeyField adzuna = keyField(config.value("adzuna_app_key"));
    fields.anthropicKey = anthropic.text;
    fields.anthropicSaved = anthropic.saved;
    fields.jsearchKey = jsearch.text;
    fields.jsearchSaved = jsearch.saved;
    fields.adzunaKey = adzuna.text;
    fields.adzunaSaved = adzuna.saved;
    fields.adzunaId = trimmedText(config.value("adzuna_app_id"));
    fields.dataFolder = trimmedText(config.value("data_folder"));

    const QJsonObject location = section(config, "location");
    const QJsonObject salary = section(config, "salary");
    fields.city = location.value("city").toString();
    fields.state = location.value("state").toString();
    fields.range = numberText(location.value("range_miles"));
    fields.minHourly = numberText(salary.value("min_hourly"));
    fields.minAnnual = numberText(salary.value("min_annual"));

    const QJsonObject scan = section(config, "scan");
    const QJsonValue hoursBack = scan.value("hours_back");
    fields.hoursBack =
        hoursBack.isUndefined() || hoursBack.isNull() ? QString::number(defaultHoursBack) : numberText(hoursBack);
    fields.autoScan = scan.value("auto_scan_enabled").toBool(false);
    fields.interval = static_cast<int>(scan.value("interval_hours").toDouble(defaultInterval));
    fields.sensitivity = scan.value("match_sensitivity").toString(QStringLiteral("balanced"));
    fields.accounts = AccountForm::fromAccounts(config.value("accounts"));
    return fields;
}

QJsonObject toConfig(const Fields& fields, const QJsonObject& loaded) {
    QJsonObject config;
    config.insert("anthropic_api_key", cleanKey(fields.anthropicKey));
    config.insert("jsearch_api_key", cleanKey(fields.jsearchKey));
    config.insert("adzuna_app_id", cleanKey(fields.adzunaId));
    config.insert("adzuna_app_key", cleanKey(fields.adzunaKey));
    config.insert("data_folder", fields.dataFolder.trimmed());
    config.insert("resumes", loaded.value("resumes").isArray() ? loaded.value("resumes") : QJsonArray());
    config.insert("resume_pdf_path", loaded.value("resume_pdf_path").toString());
    config.insert("location", QJsonObject{{"city", fields.city},
                                          {"state", fields.state},
                                          {"range_miles", wholeNumber(fields.range, defaultRange)}});
    config.insert("salary", QJsonObject{{"min_hourly", realNumber(fields.minHourly, defaultMinHourly)},
                                        {"min_annual", realNumber(fields.minAnnual, defaultMinAnnual)}});
    const QJsonValue maxPerAccount = section(loaded, "scan").value("max_per_account");
    config.insert("scan", QJsonObject{{"hours_back", wholeNumber(fields.hoursBack, defaultHoursBack)},
                                      {"max_per_account",
                                       maxPerAccount.isDouble() ? maxPerAccount.toInteger() : defaultMaxPerAccount},
                                      {"auto_scan_enabled", fields.autoScan},
                                      {"interval_hours", intervalOrDefault(fields.interval)},
                                      {"match_sensitivity", fields.sensitivity}});
    const QJsonArray loadedAccounts = loaded.value("accounts").toArray();
    QJsonArray accounts;
    for (const AccountForm::Fields& account : fields.accounts) {
        const int from = account.loadedIndex;
        const QJsonObject before =
            from >= 0 && from < loadedAccounts.size() ? loadedAccounts.at(from).toObject() : QJsonObject();
        accounts.append(AccountForm::toAccount(account, before));
    }
    config.insert("accounts", accounts);
    return config;
}

QString cleanKey(const QString& typed) {
    QString key;
    for (const QChar c : typed) {
        if (!c.isSpace()) key.append(c);
    }
    return key;
}

qint64 wholeNumber(const QString& text, qint64 fallback) {
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok ? value : fallback;
}

double realNumber(const QString& text, double fallback) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(value) ? value : fallback;
}

QList<int> intervalChoices() {
    return {1, 2, 4, 6, 8, 12, 24};
}

QString intervalLabel(int hours) {
    return hours == 1 ? QStringLiteral("1 hour") : QStringLiteral("%1 hours").arg(hours);
}

int intervalOrDefault(int hours) {
    return intervalChoices().contains(hours) ? hours : defaultInterval;
}

QString sensitivityDescription(const QString& sensitivity) {
    if (sensitivity == QLatin1String("strict"))
        return QStringLiteral("Strict — only strong matches (JD score ≥ 4/5). Fewest results, highest relevance.");
    if (sensitivity == QLatin1String("broad"))
        return QStringLiteral("Broad — all salary-approved listings regardless of fit. Most results.");
    return QStringLiteral("Balanced — good and strong matches (JD score ≥ 3/5). Recommended default.");
}

QString anthropicHint(bool saved) {
    return saved ? savedKeyHint : QStringLiteral("sk-ant-... (from console.anthropic.com)");
}

QString jsearchHint(bool saved) {
    return saved ? savedKeyHint : QStringLiteral("from rapidapi.com → JSearch → your app");
}

QString adzunaIdHint() {
    return QStringLiteral("8-character ID from developer.adzuna.com");
}

QString adzunaKeyHint(bool saved) {
    return saved ? savedKeyHint : QStringLiteral("from developer.adzuna.com");
}

bool isErrorMessage(const QString& message) {
    return message.startsWith(QLatin1String("Error"));
}

QString databaseLocation(const std::optional<QString>& databaseFolder, const std::optional<QString>& dataFolder) {
    if (databaseFolder) return *databaseFolder + QStringLiteral("/Quillory.db");
    if (dataFolder) return *dataFolder + QStringLiteral("/Quillory.db");
    return QStringLiteral("Resolving…");
}

}  // namespace SettingsForm
