/*
 * Shows a selectable, wrapped message on a tinted rounded box. The box paints its own background
 * and border with the theme's current colour, while the text colour goes through the label's style
 * sheet, which has to be renewed when the palette changes.
 */
#include "components/warning_box.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "components/plain_label.h"

WarningBox::WarningBox(const QString& text, Role tone, QWidget* parent) : QFrame(parent), m_tone(tone) {
    setObjectName(QStringLiteral("warningBox"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    m_text = new PlainLabel(this);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(m_text, 1);
    setText(text);
    applyTone();
}

void WarningBox::setText(const QString& text) {
    m_text->setText(text);
    setAccessibleName(text);
}

QString WarningBox::text() const {
    return m_text->text();
}

void WarningBox::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) applyTone();
    QFrame::changeEvent(event);
}

void WarningBox::paintEvent(QPaintEvent*) {
    const QColor tone = themeOf(this).color(m_tone);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(withOpacity(tone, 0.4), 1));
    painter.setBrush(withOpacity(tone, 0.12));
    // The half-pixel inset centres the 1-pixel border on pixel centres, so the outline stays
    // inside the widget and is not cut off at its edges.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

void WarningBox::applyTone() {
    // Only the label's style changes here: a style sheet on the box itself would change its palette
    // and call back into this.
    const QColor tone = themeOf(this).color(m_tone);
    // m_applied starts as an invalid colour, so the constructor's call gets past this check; later
    // palette changes that leave the tone alone stop here.
    if (tone == m_applied) return;
    m_applied = tone;
    m_text->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(cssColor(tone)));
}
