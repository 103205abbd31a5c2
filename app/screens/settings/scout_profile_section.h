#pragma once

#include <QJsonObject>
#include <QWidget>

#include "present/scout_profile_form.h"

class ApiClient;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The "Scout Profile" section: every field of the scout's candidate setting, saved to its file
// on its own button. Without a file it starts from the example's outline and the active resume.
class ScoutProfileSection : public QWidget {
    Q_OBJECT

public:
    ScoutProfileSection(ApiClient& api, QString path, QWidget* parent = nullptr);

    ScoutProfileForm::Fields fields() const;
    void save();

Q_SIGNALS:
    // The starting profile has its resume text (tests wait on it).
    void started();

private:
    void fill(const ScoutProfileForm::Fields& fields);
    void setStatus(const QString& text, bool error);

    ApiClient& m_api;
    QString m_path;
    QJsonObject m_loaded;
    QLabel* m_note = nullptr;
    QLineEdit* m_city = nullptr;
    QLineEdit* m_state = nullptr;
    QPlainTextEdit* m_localities = nullptr;
    QLineEdit* m_toolkit = nullptr;
    QLineEdit* m_language = nullptr;
    QLineEdit* m_signals = nullptr;
    QPlainTextEdit* m_profile = nullptr;
    QPushButton* m_save = nullptr;
    QLabel* m_status = nullptr;
};
