#pragma once

#include <QWidget>

class MailWebView;
class QStackedLayout;
class ActionChip;
class UrlOpener;

// The email's body: the HTML rendered in a private mail view (created here, only for an email
// with HTML) or the plain text the backend extracted, switched with "Rendered" / "Source".
class BodyPanel : public QWidget {
    Q_OBJECT

public:
    BodyPanel(const QString& body, const QString& bodyHtml, UrlOpener& urls, QWidget* parent = nullptr);

    bool showRendered() const { return m_showRendered; }
    void setShowRendered(bool rendered);
    // Null for an email without HTML.
    MailWebView* webView() const { return m_view; }

private:
    QWidget* buildSource(const QString& body);
    bool m_showRendered;
    MailWebView* m_view = nullptr;
    QWidget* m_renderedBox = nullptr;
    QWidget* m_source = nullptr;
    ActionChip* m_rendered = nullptr;
    ActionChip* m_sourceChip = nullptr;
};
