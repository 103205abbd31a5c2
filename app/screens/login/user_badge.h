#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QMenu>
#include <QPointer>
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
    // The menu as it opens: built afresh each time.
    QMenu* buildMenu();
    QSize sizeHint() const override;

Q_SIGNALS:
    // "Sign out" was chosen; with a receiver connected, the receiver signs out instead of the badge.
    void signOutChosen();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void openMenu();
    void loadPicture();

    CloudAuth* m_auth;
    QString m_name;
    QString m_pictureUrl;
    QImage m_picture;
    QPointer<QMenu> m_menu;
    std::unique_ptr<QNetworkAccessManager> m_network;
};
