#pragma once

#include <QAbstractButton>
#include <QList>
#include <QWidget>

#include "components/icons.h"

class IconButton;
class RailDestination;

// The navigation rail: the app mark and wordmark on top, one destination per page (icon with its
// label under it, solid when selected), a refresh button at the bottom.
class NavRail : public QWidget {
    Q_OBJECT

public:
    struct Destination {
        QString label;
        Icon icon;
    };

    explicit NavRail(const QList<Destination>& destinations, QWidget* parent = nullptr);

    void setSelected(int index);
    int selected() const { return m_selected; }
    IconButton& refreshButton() { return *m_refresh; }

Q_SIGNALS:
    void destinationChosen(int index);
    void refreshRequested();

private:
    QList<RailDestination*> m_destinations;
    IconButton* m_refresh = nullptr;
    int m_selected = -1;
};

// One destination of the rail: a checkable button painted as icon and label.
class RailDestination : public QAbstractButton {
public:
    RailDestination(const QString& label, Icon icon, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {80, 64}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Icon m_icon;
};
