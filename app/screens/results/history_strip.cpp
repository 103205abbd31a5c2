/*
 * Shows past scan runs as a horizontally scrolling row of chips, led by one for the latest
 * results. HistoryStrip builds the chips once from the runs and the selected id; a click hands the
 * chip's id to onSelect, with an empty id standing for the latest. RunChip paints itself from the
 * values given to its constructor, and its measuring and painting share the same spacing.
 */
#include "screens/results/history_strip.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "present/results_text.h"
#include "screens/results/text_bits.h"
#include "theme/theme.h"

namespace {
constexpr int chipHeight = 52;
constexpr int pad = 12;
}  // namespace

// The latest chip drops its count even when one is passed. Painting follows m_selected, not the
// button's checked state.
RunChip::RunChip(const QString& label, const QString& sublabel, const QString& count, bool selected, bool latest,
                 QWidget* parent)
    : QAbstractButton(parent),
      m_sublabel(sublabel),
      m_count(latest ? QString() : count),
      m_selected(selected),
      m_latest(latest) {
    setObjectName(latest ? QStringLiteral("latestChip") : QStringLiteral("runChip"));
    setText(label);
    setAccessibleName(label + QLatin1Char(' ') + sublabel);
    setCheckable(true);
    setChecked(selected);
    setCursor(Qt::PointingHandCursor);
    // sizeHint measures the text and the members, so this has to come after setText.
    setFixedSize(sizeHint());
}

// The wider of the two text lines sets the width, plus room for the count pill. With a label of
// 90, a sublabel of 70 and a count of 12 that is 90 + 12 + 20, then 28 for padding and slack: 150.
// The 20 covers the pill's own padding of 12 and a gap of 8, so it must follow any change to the
// pill in paintEvent.
QSize RunChip::sizeHint() const {
    QFont small = font();
    small.setPixelSize(11);
    const QFontMetrics sub(small);
    int width = std::max(fontMetrics().horizontalAdvance(text()), sub.horizontalAdvance(m_sublabel));
    if (!m_count.isEmpty()) width += sub.horizontalAdvance(m_count) + 20;
    return {width + 2 * pad + 4, chipHeight};
}

void RunChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Theme theme = themeOf(this);
    const QColor brand = theme.color(Role::BrandGreen);
    painter.setPen(QPen(m_selected ? withOpacity(brand, 0.6) : theme.color(Role::Border), 1));
    painter.setBrush(m_selected ? withOpacity(brand, 0.1) : theme.color(Role::SurfaceAlt));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    QFont labelFont = font();
    labelFont.setPixelSize(13);
    labelFont.setWeight(m_selected ? QFont::DemiBold : QFont::Normal);
    painter.setFont(labelFont);
    painter.setPen(m_selected ? brand : theme.color(Role::TextPrimary));
    painter.drawText(QRect(pad, 8, width() - 2 * pad, 18), Qt::AlignLeft | Qt::AlignVCenter, text());
    QFont small = font();
    small.setPixelSize(11);
    painter.setFont(small);
    const QColor subInk = m_selected ? withOpacity(brand, 0.75) : withOpacity(theme.color(Role::TextSecondary), 0.75);
    painter.setPen(subInk);
    painter.drawText(QRect(pad, 28, width() - 2 * pad, 16), Qt::AlignLeft | Qt::AlignVCenter, m_sublabel);
    if (m_count.isEmpty()) return;
    const QColor pillInk = m_selected ? brand : theme.color(Role::TextSecondary);
    // The pill is aligned to the right padding: a count 12 wide gives a pill of 24, which in a
    // chip of 150 starts at 114. The font must be the 11 pixel one that sizeHint measured with.
    const int w = QFontMetrics(small).horizontalAdvance(m_count) + 12;
    const QRectF pill(width() - pad - w, 8, w, 16);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(pillInk, m_selected ? 0.2 : 0.12));
    painter.drawRoundedRect(pill, 8, 8);
    painter.setPen(pillInk);
    painter.drawText(pill, Qt::AlignCenter, m_count);
}

HistoryStrip::HistoryStrip(const QList<ScanRun>& runs, std::optional<qint64> selected, OnSelect onSelect,
                           QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("historyStrip"));
    const Theme theme = themeOf(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* header = new QHBoxLayout;
    header->addWidget(colouredLabel(QStringLiteral("⟲"), theme.color(Role::TextSecondary), 14, this));
    QLabel* title = colouredLabel(ResultsText::historyHeader(static_cast<int>(runs.size())),
                                  theme.color(Role::TextSecondary), 13, this, 600);
    title->setObjectName(QStringLiteral("historyHeader"));
    header->addWidget(title);
    header->addWidget(
        colouredLabel(QStringLiteral("scroll  →"), withOpacity(theme.color(Role::TextSecondary), 0.5), 11, this));
    header->addStretch(1);
    column->addLayout(header);

    auto* scroller = new QScrollArea(this);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // 52 for the chips plus 14 below them, where the horizontal scroll bar finds room without
    // covering them.
    scroller->setFixedHeight(chipHeight + 14);
    scroller->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroller->viewport()->setAutoFillBackground(false);
    auto* strip = new QWidget(scroller);
    strip->setObjectName(QStringLiteral("chipRow"));
    strip->setStyleSheet(QStringLiteral("QWidget#chipRow { background: transparent; }"));
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // The handler copies onSelect and id, as both are parameters that are gone by the time of a
    // click.
    const auto add = [&](RunChip* chip, std::optional<qint64> id) {
        QObject::connect(chip, &QAbstractButton::clicked, chip, [onSelect, id] { onSelect(id); });
        row->addWidget(chip);
    };
    // No selected id means the latest results are on show, so this chip is then the highlighted
    // one.
    add(new RunChip(QStringLiteral("Latest"), ResultsText::latestSublabel(runs), {}, !selected, true, strip),
        std::nullopt);
    // Taken once, so that all chips word their dates against the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    for (const ScanRun& run : runs) {
        // The text before the first line break becomes the label and that after the last the
        // sublabel; a text without a break would appear as both. A count below 1 becomes an empty
        // string, which leaves out the pill.
        const QStringList lines = ResultsText::chipDate(run, now).split(QLatin1Char('\n'));
        const qint64 count = ResultsText::runCount(run);
        add(new RunChip(lines.first(), lines.last(), count >= 1 ? QString::number(count) : QString(),
                        selected == run.id, false, strip),
            run.id);
    }
    row->addStretch(1);
    scroller->setWidget(strip);
    column->addWidget(scroller);
}

// The search is recursive, since the chips sit inside the scroll area's row rather than directly
// under the strip. The latest chip is included, so there is one more than there are runs.
QList<RunChip*> HistoryStrip::chips() const {
    return findChildren<RunChip*>();
}
