#pragma once

#include <QList>
#include <QWidget>
#include <optional>

#include "models/resume_entry.h"
#include "platform/seams.h"

class ApiClient;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;
class Spinner;

// The "Resumes" section: the backend's resume list with its states, adding a PDF under a label,
// choosing the active one, removing entries, and the text the model receives. Its changes reach
// the backend at once, without "Save Settings".
class ResumeSection : public QWidget {
    Q_OBJECT

public:
    ResumeSection(ApiClient& api, Seams seams, QWidget* parent = nullptr);

    bool loading() const { return m_loading; }
    bool busy() const { return m_busy; }
    const QList<ResumeEntry>& resumes() const { return m_resumes; }
    void reload();
    void addResume();

Q_SIGNALS:
    // A load has finished (tests wait on it).
    void loaded();

private:
    void askForLabel(const QString& path);
    void upload(const QString& path, const QString& label);
    void setActive(const ResumeEntry& entry);
    void remove(const ResumeEntry& entry);
    void toggleSummary();
    void render();
    QWidget* row(const ResumeEntry& entry);
    QWidget* emptyState();

    ApiClient& m_api;
    Seams m_seams;
    bool m_loading = true;
    bool m_busy = false;
    bool m_summaryShown = false;
    std::optional<QString> m_summaryText;
    QList<ResumeEntry> m_resumes;
    QVBoxLayout* m_rows = nullptr;
    QWidget* m_list = nullptr;
    Spinner* m_progress = nullptr;
    QLabel* m_progressText = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_summaryButton = nullptr;
    QWidget* m_summaryBox = nullptr;
    QPlainTextEdit* m_summary = nullptr;
};
