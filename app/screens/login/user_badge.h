#pragma once

#include <qcoro/qcorotask.h>
#include <QAbstractButton>
#include <QImage>
#include <QMenu>
#include <QPointer>
#include <functional>
#include <memory>

class CloudAuth;
class QNetworkAccessManager;

// Who is signed in, in the shell's header: a round avatar (picture or initial), the name and a
// drop-down arrow; its menu offers sign-out. Without a cloud project it reads "Local profile" and
// offers no sign-out.
class UserBadge : public QAbstractButton {
    Q_OBJECT

public:
    // Largest avatar picture accepted from the network.
    static constexpr qint64 maxPictureBytes = 2 * 1024 * 1024;

    explicit UserBadge(CloudAuth* auth, QWidget* parent = nullptr);
    ~UserBadge() override;

    const QString& displayName() const { return m_name; }
    QString initial() const;
    bool hasPicture() const { return !m_picture.isNull(); }
    const QString& pictureUrl() const { return m_pictureUrl; }
    // What "Sign out" runs; by default the cloud client's sign-out.
    void setSignOut(std::function<QCoro::Task<void>()> signOut) { m_signOut = std::move(signOut); }
    // The menu as it opens: built afresh each time.
    QMenu* buildMenu();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void openMenu();
    void loadPicture();

    CloudAuth* m_auth;
    std::function<QCoro::Task<void>()> m_signOut;
    QString m_name;
    QString m_pictureUrl;
    QImage m_picture;
    QPointer<QMenu> m_menu;
    std::unique_ptr<QNetworkAccessManager> m_network;
};
