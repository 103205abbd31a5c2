/*
 * Lays out one update as a coloured strip: symbol, title, notes, then a download button or a
 * refusal text, and a close button where allowed. The content is fixed at construction, so
 * MainShell makes a new banner when the update changes. Only the accent colour is followed
 * afterwards, in paintEvent.
 */
#include "screens/shell/update_banner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "components/icon_button.h"
#include "components/plain_label.h"
#include "platform/seams.h"
#include "present/link_rules.h"
#include "present/shell_text.h"
#include "services/app_log.h"
#include "theme/theme.h"

UpdateBanner::UpdateBanner(const UpdateInfo& info, UrlOpener& urls, std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent), m_info(info) {
    setObjectName(QStringLiteral("updateBanner"));
    setAttribute(Qt::WA_StyledBackground);
    setAccessibleName(ShellText::bannerTitle(info));
    setStyleSheet(QStringLiteral("QLabel { color: white; }"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 12, 8);
    row->setSpacing(10);

    auto* symbol = new PlainLabel(this);
    symbol->setPixmap(makeIcon(Icon::Update, Qt::white, 20).pixmap(20, 20));
    row->addWidget(symbol);

    auto* title = new PlainLabel(ShellText::bannerTitle(info), this);
    title->setObjectName(QStringLiteral("updateTitle"));
    title->setStyleSheet(QStringLiteral("font-weight: 700;"));
    // The version and notes come from the update site: however long, they never widen the window,
    // they are cut off where the strip ends.
    title->setMinimumWidth(1);
    row->addWidget(title);
    auto* notes = new PlainLabel(info.notes.isEmpty() ? QString() : QStringLiteral("—  ") + info.notes, this);
    notes->setObjectName(QStringLiteral("updateNotes"));
    notes->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 0.85); font-weight: 300;"));
    notes->setMinimumWidth(0);
    // Ignored drops the text's own width from the layout's sums; the notes get whatever the
    // stretch of 1 leaves over.
    notes->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(notes, 1);

    // A button is made only for an address that webAddress accepts. Otherwise m_download stays
    // null, which paintEvent has to check.
    if (const std::optional<QUrl> url = LinkRules::webAddress(info.downloadUrl)) {
        m_download = new QPushButton(ShellText::bannerButton(info), this);
        m_download->setObjectName(QStringLiteral("updateDownload"));
        m_download->setCursor(Qt::PointingHandCursor);
        // The address is copied, but urls is held by reference, so the opener must outlive the
        // banner. A failed open is only logged.
        connect(m_download, &QPushButton::clicked, this, [&urls, url = *url] {
            if (!urls.open(url)) appLog(QStringLiteral("[UpdateChecker] could not open %1").arg(url.toDisplayString()));
        });
        row->addWidget(m_download);
    } else {
        auto* refused = new PlainLabel(ShellText::bannerNoDownload(), this);
        refused->setObjectName(QStringLiteral("updateNoDownload"));
        row->addWidget(refused);
    }

    if (ShellText::bannerDismissable(info)) {
        auto* close = new IconButton(Icon::Close, QStringLiteral("Dismiss"), Role::OnAccent, 28, this);
        close->setObjectName(QStringLiteral("updateDismiss"));
        // onDismiss is copied into the handler because the constructor's parameter is gone by the
        // time of a click.
        connect(close, &QAbstractButton::clicked, this, [onDismiss] { onDismiss(); });
        row->addWidget(close);
    }
}

void UpdateBanner::paintEvent(QPaintEvent*) {
    // The strip and its button follow the theme's accent as it changes.
    const QColor accent = themeOf(this).color(Role::Accent);
    QPainter painter(this);
    painter.fillRect(rect(), accent);
    // Setting a style sheet makes the button restyle and repaint, so it is done only when the
    // accent has changed. m_buttonAccent starts as an invalid colour, so the first paint with a
    // valid accent sets it.
    if (!m_download || accent == m_buttonAccent) return;
    m_buttonAccent = accent;
    m_download->setStyleSheet(QStringLiteral("QPushButton { background: white; color: %1; padding: 6px 16px;"
                                             " font-size: 13px; }")
                                  .arg(cssColor(accent)));
}
