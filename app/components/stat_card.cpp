/*
 * Builds a framed column with a large coloured figure above a secondary caption. The figure's text
 * lives in its label, which value() reads back, while its colour is looked up from the theme by
 * role.
 */
#include "components/stat_card.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "components/plain_label.h"

StatCard::StatCard(const QString& label, const QString& value, Role colour, QWidget* parent)
    : QFrame(parent), m_label(label), m_colour(colour) {
    setProperty("card", true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(2);
    m_value = new PlainLabel(value, this);
    m_value->setObjectName(QStringLiteral("statValue"));
    auto* caption = new PlainLabel(label, this);
    caption->setProperty("secondary", true);
    column->addWidget(m_value);
    column->addWidget(caption);
    paintValue();
    // The label already has its text; this call is needed for the accessible name.
    setValue(value);
}

void StatCard::setValue(const QString& value) {
    m_value->setText(value);
    setAccessibleName(m_label + QStringLiteral(": ") + value);
}

QString StatCard::value() const {
    return m_value->text();
}

void StatCard::changeEvent(QEvent* event) {
    // The style sheet holds a fixed colour string, so a palette change has to rebuild it.
    if (event->type() == QEvent::PaletteChange) paintValue();
    QFrame::changeEvent(event);
}

void StatCard::paintValue() {
    m_value->setStyleSheet(
        QStringLiteral("color: %1; font-size: 26px; font-weight: 700;").arg(cssColor(themeOf(this).color(m_colour))));
}
