#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include "present/account_form.h"

// The settings page's editing state and its two mappings: from the backend's configuration (as
// `GET /config` shows it, secrets masked) and back to the object `POST /config` takes.
namespace SettingsForm {

struct Fields {
    QString anthropicKey;
    QString jsearchKey;
    QString adzunaId;
    QString adzunaKey;
    QString city;
    QString state;
    QString range;
    QString minHourly;
    QString minAnnual;
    QString hoursBack;
    QString dataFolder;
    bool autoScan = false;
    int interval = 4;
    QString sensitivity = QStringLiteral("balanced");
    bool anthropicSaved = false;
    bool jsearchSaved = false;
    bool adzunaSaved = false;
    QList<AccountForm::Fields> accounts;
};

// A stored secret arrives as the masked placeholder: the field stays empty and only the flag says
// a key is saved.
struct KeyField {
    QString text;
    bool saved = false;
};
KeyField keyField(const QJsonValue& value);

Fields fromConfig(const QJsonObject& config);
// `loaded` is the configuration the form was filled from: what the page has no control for
// (`resumes`, `resume_pdf_path`, `max_per_account`, an account's `enabled`) goes back as it came.
QJsonObject toConfig(const Fields& fields, const QJsonObject& loaded);

// A key as pasted: every blank and line break taken out (no key of these services holds one).
QString cleanKey(const QString& typed);
// A JSON number as the field shows it ("25", "50", "27.5"); empty for anything else.
QString numberText(const QJsonValue& value);
// The field read as a whole number, or `fallback` when it does not read as one.
qint64 wholeNumber(const QString& text, qint64 fallback);
// The field read as a finite real number, or `fallback`.
double realNumber(const QString& text, double fallback);

inline constexpr int defaultRange = 25;
inline constexpr double defaultMinHourly = 50;
inline constexpr double defaultMinAnnual = 100000;
inline constexpr int defaultHoursBack = 48;
inline constexpr int defaultMaxPerAccount = 100;
inline constexpr int defaultInterval = 4;

// "Scan every": the offered hours and their labels; a value not offered counts as 4.
QList<int> intervalChoices();
QString intervalLabel(int hours);
int intervalOrDefault(int hours);

// The line under the sensitivity segments for a value.
QString sensitivityDescription(const QString& sensitivity);

inline const QString savedKeyHint = QStringLiteral("A key is saved — type a new one to replace it");
QString anthropicHint(bool saved);
QString jsearchHint(bool saved);
QString adzunaIdHint();
QString adzunaKeyHint(bool saved);

// Shown with the keys while the backend keeps secrets in its owner-only file.
inline const QString secretsInFileNote =
    QStringLiteral("Secrets are kept in an owner-only file because no keyring is available");

inline const QString offlineSave = QStringLiteral("Cannot save — server is offline. Start the server first.");
inline const QString savedMessage = QStringLiteral("Settings saved.");
// Red for a message that begins with "Error", green otherwise.
bool isErrorMessage(const QString& message);
// "Resolving…" while neither folder is known.
QString databaseLocation(const std::optional<QString>& databaseFolder, const std::optional<QString>& dataFolder);

}  // namespace SettingsForm
