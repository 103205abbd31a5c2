#include "screens/shell/update_banner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "components/icon_button.h"
#include "platform/seams.h"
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

    auto* symbol = new QLabel(this);
    symbol->setPixmap(makeIcon(Icon::Update, Qt::white, 20).pixmap(20, 20));
    row->addWidget(symbol);

    QString text = QStringLiteral("<b>%1</b>").arg(ShellText::bannerTitle(info).toHtmlEscaped());
    if (!info.notes.isEmpty())
        text += QStringLiteral("<span style=\"opacity:0.85; font-weight:300\">  —  %1</span>")
                    .arg(info.notes.toHtmlEscaped());
    auto* title = new QLabel(text, this);
    title->setObjectName(QStringLiteral("updateTitle"));
    title->setTextFormat(Qt::RichText);
    title->setAccessibleName(info.notes.isEmpty()
                                 ? ShellText::bannerTitle(info)
                                 : ShellText::bannerTitle(info) + QStringLiteral("  —  ") + info.notes);
    title->setMinimumWidth(0);
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(title, 1);

    m_download = new QPushButton(ShellText::bannerButton(info), this);
    auto* download = m_download;
    download->setObjectName(QStringLiteral("updateDownload"));
    download->setCursor(Qt::PointingHandCursor);
    connect(download, &QPushButton::clicked, this, [&urls, url = info.downloadUrl] {
        if (!urls.open(QUrl(url))) appLog(QStringLiteral("[UpdateChecker] could not open %1").arg(url));
    });
    row->addWidget(download);

    if (ShellText::bannerDismissable(info)) {
        auto* close = new IconButton(Icon::Close, QStringLiteral("Dismiss"), Role::OnAccent, 28, this);
        close->setObjectName(QStringLiteral("updateDismiss"));
        connect(close, &QAbstractButton::clicked, this, [onDismiss] { onDismiss(); });
        row->addWidget(close);
    }
}

void UpdateBanner::paintEvent(QPaintEvent*) {
    // The strip and its button follow the theme's accent as it changes.
    const QColor accent = themeOf(this).color(Role::Accent);
    QPainter painter(this);
    painter.fillRect(rect(), accent);
    if (accent == m_buttonAccent) return;
    m_buttonAccent = accent;
    m_download->setStyleSheet(QStringLiteral("QPushButton { background: white; color: %1; padding: 6px 16px;"
                                             " font-size: 13px; }")
                                  .arg(cssColor(accent)));
}
