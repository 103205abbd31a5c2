/*
 * Builds a fixed-width column of mark, destinations and refresh button, and reports clicks as
 * signals without switching pages itself. A clicked destination becomes checked at once and its
 * position in the list is emitted. m_selected changes only in setSelected, so selected() follows a
 * click only once a listener calls that.
 */
#include "components/nav_rail.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "components/app_mark.h"
#include "components/icon_button.h"
#include "components/plain_label.h"
#include "theme/theme.h"

RailDestination::RailDestination(const QString& label, Icon icon, QWidget* parent)
    : QAbstractButton(parent), m_icon(icon) {
    setText(label);
    setAccessibleName(label);
    setCheckable(true);
    // Auto-exclusive buttons under one parent uncheck each other, so setSelected only has to check
    // the new one, and a click on the checked one leaves it checked.
    setAutoExclusive(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(sizeHint());
}

void RailDestination::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Theme theme = themeOf(this);
    const bool selected = isChecked();
    const QColor colour = selected ? theme.color(Role::Accent) : theme.color(Role::TextSecondary);
    // In a width of 80 this pill runs from x 12 to 68 and ends at y 38; the label starts 2 below
    // it and fits the height of 64.
    const QRectF indicator(width() / 2.0 - 28, 6, 56, 32);
    if (selected || hasFocus()) {
        painter.setPen(Qt::NoPen);
        // Focus alone tints at half the strength of a selection, so the two can be told apart.
        painter.setBrush(withOpacity(theme.color(Role::Accent), selected ? 0.20 : 0.10));
        painter.drawRoundedRect(indicator, 16, 16);
    }
    paintIcon(painter, m_icon, QRectF(indicator.center().x() - 11, indicator.center().y() - 11, 22, 22), colour,
              selected);
    QFont font = painter.font();
    font.setPixelSize(TextSize::small);
    font.setWeight(selected ? QFont::DemiBold : QFont::Normal);
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(QRectF(0, indicator.bottom() + 2, width(), 20), Qt::AlignHCenter | Qt::AlignTop, text());
}

NavRail::NavRail(const QList<Destination>& destinations, QWidget* parent) : QWidget(parent) {
    setProperty("rail", true);
    // A QWidget subclass without its own painting draws a style sheet's background only with this
    // attribute.
    setAttribute(Qt::WA_StyledBackground);
    setAccessibleName(tr("Navigation"));
    // Holds a destination 80 wide and the 6-pixel margin on both sides.
    setFixedWidth(92);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 16, 6, 12);
    column->setSpacing(4);

    auto* mark = new AppMark(40, this);
    column->addWidget(mark, 0, Qt::AlignHCenter);
    auto* wordmark = new PlainLabel(QStringLiteral("Quillory"), this);
    wordmark->setObjectName(QStringLiteral("railWordmark"));
    wordmark->setStyleSheet(
        QStringLiteral("color: %1; font-size: 13px; font-weight: 700;").arg(FixedColors::mint.name()));
    column->addWidget(wordmark, 0, Qt::AlignHCenter);
    auto* byline = new PlainLabel(QStringLiteral("by Merrowfield"), this);
    byline->setProperty("secondary", true);
    byline->setStyleSheet(QStringLiteral("font-size: 10px;"));
    column->addWidget(byline, 0, Qt::AlignHCenter);
    column->addSpacing(18);

    for (qsizetype i = 0; i < destinations.size(); ++i) {
        auto* destination = new RailDestination(destinations[i].label, destinations[i].icon, this);
        // The name is built from the label as given, so a changed or translated label changes the
        // object name as well.
        destination->setObjectName(QStringLiteral("rail") + destinations[i].label);
        // The position is captured by value, so each button keeps its own after the loop has moved
        // on.
        connect(destination, &QAbstractButton::clicked, this,
                [this, i] { emit destinationChosen(static_cast<int>(i)); });
        m_destinations.append(destination);
        column->addWidget(destination, 0, Qt::AlignHCenter);
    }
    // The stretch takes the spare height and so holds the refresh button at the bottom.
    column->addStretch(1);
    m_refresh = new IconButton(Icon::Refresh, tr("Refresh status"), Role::TextSecondary, 36, this);
    m_refresh->setObjectName(QStringLiteral("refreshStatus"));
    connect(m_refresh, &QAbstractButton::clicked, this, &NavRail::refreshRequested);
    column->addWidget(m_refresh, 0, Qt::AlignHCenter);
}

void NavRail::setSelected(int index) {
    // An index out of range, -1 included, leaves the current selection as it is.
    if (index < 0 || index >= m_destinations.size()) return;
    m_selected = index;
    // setChecked does not emit `clicked`, so a listener that answers destinationChosen by calling
    // this method cannot start a loop.
    m_destinations[index]->setChecked(true);
}
