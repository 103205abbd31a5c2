#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

// The app's few symbols, drawn as outlined/solid pairs so they take any theme colour.
enum class Icon { Dashboard, Inbox, Radar, Settings, Refresh, Update, Close, DropDown, Logout, Apple };

void paintIcon(QPainter& painter, Icon icon, const QRectF& box, const QColor& color, bool solid = false);

// The symbol as an icon of `size` logical pixels.
QIcon makeIcon(Icon icon, const QColor& color, int size = 22, bool solid = false);
