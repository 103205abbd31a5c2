#pragma once

#include <QJsonObject>
#include <QWidget>

#include "platform/seams.h"
#include "present/settings_form.h"

class AccountSection;
class AppState;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;
class Spinner;
class WarningBox;

// The Settings page: the whole backend configuration as one form, loaded when the page opens (and
// again as soon as the backend comes up, when it was down then) and sent back with "Save Settings".
class SettingsScreen : public QWidget {
    Q_OBJECT

public:
    SettingsScreen(AppState& state, Seams seams, QWidget* parent = nullptr);

    bool loaded() const { return m_loaded; }
    bool saving() const { return m_saving; }
    bool reloadPending() const { return m_reloadPending; }
    // What the form holds now, as it would be saved.
    SettingsForm::Fields fields() const;
    void save();

Q_SIGNALS:
    // A load or a save has finished (tests wait on it).
    void settled();

private:
    QWidget* buildForm();
    QWidget* buildKeys(QWidget* parent);
    QWidget* buildAppearance(QWidget* parent);
    QWidget* buildStorage(QWidget* parent);
    QWidget* buildPreferences(QWidget* parent);
    QWidget* buildScan(QWidget* parent);
    QWidget* buildSaveRow(QWidget* parent);
    void load();
    void fill(const SettingsForm::Fields& fields);
    void render();
    void renderKeyHints();
    void renderScan();

    AppState& m_state;
    Seams m_seams;
    QJsonObject m_loadedConfig;
    bool m_loaded = false;
    bool m_saving = false;
    bool m_reloadPending = false;
    bool m_anthropicSaved = false;
    bool m_jsearchSaved = false;
    bool m_adzunaSaved = false;
    std::optional<QString> m_statusMessage;

    QStackedLayout* m_stack = nullptr;
    WarningBox* m_offline = nullptr;
    QLineEdit* m_anthropicKey = nullptr;
    WarningBox* m_secretsInFile = nullptr;
    QLineEdit* m_jsearchKey = nullptr;
    QLineEdit* m_adzunaId = nullptr;
    QLineEdit* m_adzunaKey = nullptr;
    QButtonGroup* m_theme = nullptr;
    QLabel* m_databasePath = nullptr;
    QLineEdit* m_dataFolder = nullptr;
    QLineEdit* m_city = nullptr;
    QLineEdit* m_stateField = nullptr;
    QLineEdit* m_range = nullptr;
    QLineEdit* m_minHourly = nullptr;
    QLineEdit* m_minAnnual = nullptr;
    QLineEdit* m_hoursBack = nullptr;
    QCheckBox* m_autoScan = nullptr;
    QWidget* m_intervalRow = nullptr;
    QComboBox* m_interval = nullptr;
    QButtonGroup* m_sensitivity = nullptr;
    QLabel* m_sensitivityText = nullptr;
    AccountSection* m_accounts = nullptr;
    QPushButton* m_save = nullptr;
    Spinner* m_saveSpinner = nullptr;
    QLabel* m_saveStatus = nullptr;
};
