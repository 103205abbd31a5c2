#pragma once

#include <QObject>
#include <QUrl>
#include <optional>

// Delivers the links of the app's URL scheme: the one the app was launched with and every later
// one (forwarded by a second launch on Linux, QEvent::FileOpen on macOS). It passes on whatever
// arrives; the receiver decides which links it handles.
class DeepLinks : public QObject {
    Q_OBJECT

public:
    explicit DeepLinks(QObject* parent = nullptr);
    ~DeepLinks() override;

    const std::optional<QUrl>& initialLink() const { return m_initial; }
    void setInitialLink(const QUrl& link) { m_initial = link; }
    void deliver(const QUrl& link);

    // The first argument that parses as a URL with a scheme, skipping the program name.
    static std::optional<QUrl> linkInArguments(const QStringList& arguments);

Q_SIGNALS:
    void received(const QUrl& link);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::optional<QUrl> m_initial;
};
