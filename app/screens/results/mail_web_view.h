#pragma once

#include <QWidget>

class MailPage;
class QWebEngineView;
class UrlOpener;

// An email's HTML in an embedded web engine that is a mail viewer, not a browser: no scripts, no
// navigation away from the email (a clicked link goes to the system browser), no remote content
// until the user asks for images, and a private profile that keeps nothing on disk. The engine
// starts with the first such view; its page is reused for the next email (see MailPage), and the
// view stays hidden until its own email has loaded.
class MailWebView : public QWidget {
    Q_OBJECT

public:
    MailWebView(const QString& html, UrlOpener& urls, QWidget* parent = nullptr);
    ~MailWebView() override;

    // Reloads the email with remote images allowed (still no scripts, no navigation).
    void loadImages();
    bool imagesAllowed() const;
    bool remoteBlocked() const { return m_remoteBlocked; }
    QWebEngineView& view() { return *m_view; }

Q_SIGNALS:
    void loaded();
    // The email asked for remote content that was refused.
    void remoteContentBlocked();

private:
    MailPage* m_page = nullptr;
    QWebEngineView* m_view = nullptr;
    bool m_remoteBlocked = false;
};
