#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

class AppState;
class ThemeController;

// The app's one window: title, minimum size, the theme of AppState's mode, and the close sequence:
// closing first stops the backend the app started, then lets the window close.
class QuilloryApp : public QWidget {
    Q_OBJECT

public:
    static constexpr QSize minimumWindowSize{900, 620};

    explicit QuilloryApp(AppState& state, QWidget* parent = nullptr);
    ~QuilloryApp() override;

    void setContent(QWidget* content);
    QWidget* content() const { return m_content; }
    ThemeController& theme() { return *m_theme; }
    bool closing() const { return m_closing; }

Q_SIGNALS:
    // The backend has been stopped and the window is about to close.
    void closeSequenceFinished();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void stopBackendThenClose();

    AppState& m_state;
    std::unique_ptr<ThemeController> m_theme;
    QPointer<QWidget> m_content;
    bool m_closing = false;
    bool m_mayClose = false;
};
