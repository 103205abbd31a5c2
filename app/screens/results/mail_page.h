#pragma once

#include <QUrl>
#include <QWebEnginePage>
#include <functional>

class QWebEngineLoadingInfo;
class RemoteContentGuard;

// The page an email is shown in: no scripts, only about: and data: load inside it, a link the user
// clicks goes to the email's opener, remote sub-resources are refused unless images were allowed
// for this email. A new page costs a renderer process (a quarter of a second), so a page outlives
// the view that showed it and serves the next email; what belonged to the email goes in `park`.
class MailPage : public QWebEnginePage {
    Q_OBJECT

public:
    // What the page tells the view of the email it shows.
    struct Owner {
        std::function<void(const QUrl&)> openLink;
        std::function<void()> remoteBlocked;
    };

    // The warm page when there is one, else a new one (the engine starts with the first).
    static MailPage* take();
    // Takes a page back after its email: the owner, the image permission and, when images were
    // loaded, every copy the engine cached of them are dropped, and the email's document with them.
    // One page is kept for the next email.
    static void park(MailPage* page);

    // Loads the email; `emailLoaded` follows when this load has finished, never for an earlier one.
    void showEmail(const QString& html, Owner owner);
    // Loads the email again with remote images allowed (images only).
    void reloadWithImages();
    bool imagesAllowed() const;

Q_SIGNALS:
    void emailLoaded();

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;

private:
    explicit MailPage(QWebEngineProfile* profile);
    void loadingDone(const QWebEngineLoadingInfo& info);
    void loadWhenBlank();
    void load();
    void goBlank();
    void forgetEmail();

    RemoteContentGuard* m_guard = nullptr;
    Owner m_owner;
    QString m_html;
    // The base address of the current load; its fragment tells this load from any earlier one.
    QUrl m_mark;
    quint64 m_loads = 0;
    bool m_rendererAlive = true;
    // The page is on its way to a blank document; an email's load waits for it.
    bool m_blankPending = false;
    bool m_loadWaiting = false;
};
