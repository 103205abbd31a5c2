/*
 * Draws an account button by hand and opens a menu below it. The constructor settles the name and
 * picture address once, then starts a download if there is an address to load; until a picture has
 * been decoded, painting falls back to the initial. The measurements in sizeHint and paintEvent
 * describe the same row and must change together.
 */
#include "screens/login/user_badge.h"

#include <QMetaMethod>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>

#include "components/icons.h"
#include "present/account_text.h"
#include "screens/run_action.h"
#include "services/cloud/cloud_auth.h"
#include "theme/theme.h"

namespace {

constexpr int avatarDiameter = 26;
constexpr int maxNameWidth = 160;

QCoro::Task<void> signOut(CloudAuth& auth) {
    co_await auth.signOut();
}

}  // namespace

// Tells apart no auth service, a known user, and a service without a current user, which gets a
// neutral name. The name and picture address must be set before setText and loadPicture read them.
UserBadge::UserBadge(CloudAuth* auth, QWidget* parent) : QAbstractButton(parent), m_auth(auth) {
    setObjectName(QStringLiteral("userBadge"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setToolTip(QStringLiteral("Account"));
    if (!auth) {
        m_name = AccountText::localProfile;
    } else if (const std::optional<CloudUser> user = auth->currentUser()) {
        m_name = AccountText::displayName(*user);
        m_pictureUrl = AccountText::pictureUrl(*user).value_or(QString());
    } else {
        m_name = QStringLiteral("Account");
    }
    setText(m_name);
    setAccessibleName(m_name);
    setAccessibleDescription(QStringLiteral("Account"));
    connect(this, &QAbstractButton::clicked, this, &UserBadge::openMenu);
    loadPicture();
}

// Defined here because the header only forward-declares the network manager, and destroying its
// unique_ptr needs the complete type.
UserBadge::~UserBadge() = default;

QString UserBadge::initial() const {
    return AccountText::initial(m_name);
}

QSize UserBadge::sizeHint() const {
    // Caps long names at 160 pixels; paintEvent elides them to the same limit. A name of 100
    // pixels gives 8 + 26 + 8 + 100 + 4 + 16 + 6 = 168, and the widest badge is 228.
    const int nameWidth = std::min(maxNameWidth, fontMetrics().horizontalAdvance(m_name));
    return {8 + avatarDiameter + 8 + nameWidth + 4 + 16 + 6, 34};
}

// The menu deletes itself on closing, so a caller must not keep a plain pointer to it past that.
// Its first entry is a disabled one that just shows the name.
QMenu* UserBadge::buildMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("userMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* who = menu->addAction(m_name);
    who->setEnabled(false);
    if (m_auth) {
        menu->addSeparator();
        QAction* signOutAction = menu->addAction(makeIcon(Icon::Logout, themeOf(this).color(Role::TextSecondary), 16),
                                                 QStringLiteral("Sign out"));
        signOutAction->setObjectName(QStringLiteral("signOut"));
        connect(signOutAction, &QAction::triggered, this, [this] {
            // Checked at the moment of the click, so a receiver connected after the menu was built
            // still takes over the sign-out.
            if (isSignalConnected(QMetaMethod::fromSignal(&UserBadge::signOutChosen))) {
                emit signOutChosen();
                return;
            }
            runAction(this, signOut(*m_auth), [](const QString&) {});
        });
    }
    return menu;
}

void UserBadge::openMenu() {
    // The guarded pointer turns null once a closed menu is deleted, so this touches only a menu
    // that still exists.
    if (m_menu) m_menu->close();
    m_menu = buildMenu();
    m_menu->popup(mapToGlobal(QPoint(0, height() + 2)));
}

// An empty address or a scheme other than http and https leaves the initial in place, and no
// network manager is created.
void UserBadge::loadPicture() {
    const QUrl url(m_pictureUrl);
    if (url.isEmpty() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) return;
    m_network = std::make_unique<QNetworkAccessManager>();
    QNetworkRequest request(url);
    request.setTransferTimeout(15'000);
    QNetworkReply* reply = m_network->get(request);
    // The picture is outside data: its size is bounded before it is decoded.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        // A picture of exactly the limit passes. Aborting still emits finished, with an error set,
        // so the handler below releases the reply and keeps the initial.
        if (received > maxPictureBytes) reply->abort();
    });
    // The badge is the context object, so the handler is disconnected when the badge goes away.
    // The reply is released first, before the early returns for a failed download or undecodable
    // data.
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) return;
        QImage image;
        if (!image.loadFromData(reply->read(maxPictureBytes))) return;
        // Keeps a reduced copy, based on 2 * 26 = 52 pixels, rather than the full picture; the
        // extra detail serves high-density screens.
        m_picture = image.scaled(avatarDiameter * 2, avatarDiameter * 2, Qt::KeepAspectRatioByExpanding,
                                 Qt::SmoothTransformation);
        update();
    });
}

void UserBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Theme theme = themeOf(this);
    if (underMouse() || hasFocus()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme.color(Role::SurfaceAlt));
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    // At the hinted height of 34 the avatar starts at (34 - 26) / 2 = 4 from the top.
    const QRectF avatar(8, (height() - avatarDiameter) / 2.0, avatarDiameter, avatarDiameter);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(theme.color(Role::BrandGreen), 0.18));
    painter.drawEllipse(avatar);
    if (!m_picture.isNull()) {
        QPainterPath clip;
        clip.addEllipse(avatar);
        // The circular clip is limited to the picture by save and restore; otherwise it would also
        // cut off the name and arrow drawn later.
        painter.save();
        painter.setClipPath(clip);
        painter.drawImage(avatar, m_picture);
        painter.restore();
    } else {
        QFont font = painter.font();
        font.setWeight(QFont::Bold);
        font.setPixelSize(TextSize::small);
        painter.setFont(font);
        painter.setPen(theme.color(Role::BrandGreen));
        painter.drawText(avatar, Qt::AlignCenter, initial());
        // The name is measured with the widget's own font, so the bold font of the initial must be
        // undone before the name is drawn.
        painter.setFont(this->font());
    }
    const int nameLeft = static_cast<int>(avatar.right()) + 8;
    const QString elided = fontMetrics().elidedText(m_name, Qt::ElideRight, maxNameWidth);
    painter.setPen(theme.color(Role::TextPrimary));
    // The box is as wide as the elided text, which puts the arrow right behind a short name
    // instead of at the far edge.
    const QRect nameBox(nameLeft, 0, fontMetrics().horizontalAdvance(elided), height());
    painter.drawText(nameBox, Qt::AlignVCenter | Qt::AlignLeft, elided);
    paintIcon(painter, Icon::DropDown, QRectF(nameBox.right() + 4, (height() - 16) / 2.0, 16, 16),
              theme.color(Role::TextSecondary));
}
