#pragma once

#include <QColor>
#include <QWidget>
#include <functional>

#include "services/update_checker.h"

class QPushButton;
class UrlOpener;

// The strip under the header that announces a newer version, with its download button and, for an
// update that is not critical, a close button that calls the host's dismiss action.
class UpdateBanner : public QWidget {
    Q_OBJECT

public:
    UpdateBanner(const UpdateInfo& info, UrlOpener& urls, std::function<void()> onDismiss, QWidget* parent = nullptr);
    const UpdateInfo& info() const { return m_info; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    UpdateInfo m_info;
    QPushButton* m_download = nullptr;
    QColor m_buttonAccent;
};
