/*
 * Draws the two kinds of row that stand between the email cards: a section's header and the
 * progress of fetched job descriptions. Both take their theme colours for text once, in the
 * constructor, and later accept only new numbers through setCount or setCounts. JdFetchBar hands
 * its counts on to JdTrack, which repaints itself from them.
 */
#include "screens/results/section_parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "components/pill_badge.h"
#include "screens/results/text_bits.h"

namespace {

// The symbol follows the section's colour role, not its title; every role other than the two named
// gets the last one.
QString glyphOf(Role colour) {
    switch (colour) {
        case Role::Success:
            return QStringLiteral("✆");
        case Role::Amber:
            return QStringLiteral("▣");
        default:
            return QStringLiteral("⊘");
    }
}

}  // namespace

class JdTrack : public QWidget {
public:
    explicit JdTrack(QWidget* parent) : QWidget(parent) { setFixedSize(200, 6); }
    void setCounts(const ResultsText::JdCounts& counts) {
        m_counts = counts;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const Theme theme = themeOf(this);
        painter.setPen(Qt::NoPen);
        painter.setBrush(theme.color(Role::Border));
        painter.drawRoundedRect(QRectF(rect()), 3, 3);
        // A total of 0 gives an empty bar instead of a division by zero. Example: 50 of 200 is
        // 0.25, so 50 of the 200 pixels are filled, in BrandGreen; Success appears only when both
        // counts are equal.
        const double fraction = m_counts.total == 0 ? 0.0 : double(m_counts.enriched) / m_counts.total;
        const bool all = m_counts.enriched == m_counts.total;
        painter.setBrush(theme.color(all ? Role::Success : Role::BrandGreen));
        painter.drawRoundedRect(QRectF(0, 0, width() * fraction, height()), 3, 3);
    }

private:
    ResultsText::JdCounts m_counts;
};

SectionHeader::SectionHeader(const QString& title, Role colour, int count, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("sectionHeader"));
    setAccessibleName(title);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 8, 0, 0);
    row->setSpacing(8);
    const QColor ink = themeOf(this).color(colour);
    row->addWidget(colouredLabel(glyphOf(colour), ink, 16, this));
    row->addWidget(colouredLabel(title, ink, 15, this, 600));
    m_count = new PillBadge(QString::number(count), colour, this);
    m_count->setObjectName(QStringLiteral("sectionCount"));
    row->addWidget(m_count);
    row->addStretch(1);
}

void SectionHeader::setCount(int count) {
    m_count->setText(QString::number(count));
}

JdFetchBar::JdFetchBar(const ResultsText::JdCounts& counts, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("jdFetchBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    m_track = new JdTrack(this);
    row->addWidget(m_track);
    // Starts empty; the setCounts call at the end of the constructor fills it, which is why that
    // call must follow the creation of all three child widgets.
    m_text = colouredLabel({}, themeOf(this).color(Role::TextSecondary), 12, this);
    m_text->setObjectName(QStringLiteral("jdFetchText"));
    row->addWidget(m_text);
    m_info = colouredLabel(QStringLiteral("ℹ"), withOpacity(themeOf(this).color(Role::TextSecondary), 0.6), 12, this);
    m_info->setObjectName(QStringLiteral("jdFetchInfo"));
    row->addWidget(m_info);
    row->addStretch(1);
    setCounts(counts);
}

void JdFetchBar::setCounts(const ResultsText::JdCounts& counts) {
    m_counts = counts;
    m_track->setCounts(counts);
    m_text->setText(ResultsText::jdFetchText(counts));
    const QString tip = ResultsText::jdFetchTooltip(counts);
    m_info->setToolTip(tip);
    m_info->setAccessibleName(tip);
    // The info sign disappears when there is nothing to explain.
    m_info->setVisible(!tip.isEmpty());
}
