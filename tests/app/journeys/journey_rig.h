#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>

#include "fake_seams.h"
#include "platform/deep_links.h"

class EmailCard;
class QuilloryAssembly;
class QScrollArea;

// The developer stack (scripts/devstack) for one journey: started with the given options, its
// environment exported into this process, stopped at the end. Binaries come from this build tree.
class DevStack {
public:
    explicit DevStack(const QStringList& options = {});
    ~DevStack();
    DevStack(const DevStack&) = delete;
    DevStack& operator=(const DevStack&) = delete;

    bool isUp() const { return !m_folder.isEmpty(); }
    // What start printed on failure.
    const QString& failure() const { return m_failure; }
    QString value(const QString& name) const { return m_values.value(name); }
    QString imapPassword() const;

private:
    QString m_folder;
    QString m_failure;
    QMap<QString, QString> m_values;
};

// Screenshots of every top-level window after each step, in a folder kept only when the journey
// fails; its path is printed with the failure.
class JourneyCamera {
public:
    explicit JourneyCamera(const QString& journey);
    ~JourneyCamera();
    void shoot(const QString& step);
    const QString& folder() const { return m_folder; }

private:
    QString m_folder;
    int m_step = 0;
    QElapsedTimer m_clock;
};

// The real app as the host builds it, on fake seams, with the bundle's backend. When the journey
// has failed, the camera takes the windows once more before they close.
class JourneyApp {
public:
    explicit JourneyApp(JourneyCamera& camera);
    ~JourneyApp();
    QuilloryAssembly& app() { return *m_app; }
    QWidget& window();
    // Closes the window as a person does; true once its close sequence (backend stop) has finished.
    bool closeWindow();
    FakeSeams seams;

private:
    JourneyCamera& m_camera;
    DeepLinks m_links;
    std::unique_ptr<QuilloryAssembly> m_app;
};

namespace Journey {

// The backend the bundle carries, as installed into the build tree.
QString bundledServer();
// Points the app at the bundle's backend, a dead update site and local mode; call before JourneyApp.
void prepareEnvironment(bool cloud = false);
// A one-page PDF resume with a text layer, written to `path`.
bool writeResumePdf(const QString& path, const QString& line);

// The first visible widget of that type and object name among all top-level windows.
template <typename T = QWidget>
T* visible(const QString& name) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        if (top->objectName() == name && qobject_cast<T*>(top)) return qobject_cast<T*>(top);
        for (T* found : top->findChildren<T*>(name))
            if (found->isVisibleTo(top) && found->isVisible()) return found;
    }
    return nullptr;
}

QString textOf(const QString& labelName);
// Clicks the centre of a visible widget like a person would; false when there is none.
bool click(const QString& name);
bool click(QWidget* widget);
// Replaces the text of a visible line edit by typing.
bool type(const QString& lineEditName, const QString& text);
// The shown card of the email with this subject on the Results page.
EmailCard* cardWithSubject(const QString& subject);
// A shown, laid-out widget of that name inside the expanded card of that email (a card rebuilding
// its body keeps the old one, hidden, until it is deleted).
QWidget* inExpandedCard(const QString& subject, const QString& name);
// Scrolls the area a page at a time until `found` returns a widget; that widget, or null.
QWidget* scrollUntil(QScrollArea* area, const std::function<QWidget*()>& found);

}  // namespace Journey
