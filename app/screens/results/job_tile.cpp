/*
 * Builds the tile for one job once, in the constructor, and afterwards changes only what depends
 * on the job's flag. The flag belongs to AppState; m_flag is the tile's copy, read at construction
 * and again in refresh(). A click on a mark asks AppState to set or clear the flag and leaves the
 * chips alone; they, the fade and the outline follow once refresh() finds a different value.
 * addMarks() has to run before showMarks(), which uses the two chips it creates.
 */
#include "screens/results/job_tile.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "components/action_chip.h"
#include "components/framed_rect.h"
#include "components/match_score_dots.h"
#include "present/results_text.h"
#include "screens/results/flow_layout.h"
#include "screens/results/text_bits.h"
#include "screens/run_action.h"
#include "services/app_state.h"

JobTile::JobTile(const QString& uid, int index, const JobItem& job, const QStringList& emailLinks, CardContext& context,
                 QWidget* parent)
    : QFrame(parent), m_uid(uid), m_index(index), m_job(job), m_context(context) {
    setObjectName(QStringLiteral("jobTile_%1").arg(index));
    m_flag = context.state.jobFlag(uid, index);
    const Theme theme = themeOf(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(4);

    auto* top = new QHBoxLayout;
    QLabel* title = colouredLabel(job.title, theme.color(Role::TextPrimary), 14, this, 600);
    title->setWordWrap(true);
    top->addWidget(title, 1);
    // Score, notes and requirements wait for jdFetched even when the job already carries them. The
    // stretch on the title gives it the spare width, and the top alignment keeps the dots at its
    // first line when it wraps.
    if (job.jdFetched && job.matchScore) top->addWidget(new MatchScoreDots(*job.matchScore, this), 0, Qt::AlignTop);
    column->addLayout(top);
    column->addWidget(colouredLabel(ResultsText::jobPlace(job), theme.color(Role::TextSecondary), 12, this));
    if (job.salary) column->addWidget(colouredLabel(*job.salary, theme.color(Role::Success), 12, this));
    if (job.jdFetched && job.matchNotes) {
        QLabel* notes = colouredLabel(*job.matchNotes, theme.color(Role::Mint), 12, this, 400, true);
        notes->setWordWrap(true);
        column->addWidget(notes);
    }
    if (job.jdFetched && !job.keyRequirements.isEmpty()) {
        auto* pills = new FlowLayout(6, 4);
        for (const QString& requirement : job.keyRequirements) {
            QLabel* pill = colouredLabel(requirement, theme.color(Role::TextSecondary), 11, this);
            pill->setObjectName(QStringLiteral("requirement"));
            // Appended to the label's own sheet, because setStyleSheet() replaces the whole text
            // and would drop what colouredLabel() had put there.
            pill->setStyleSheet(pill->styleSheet() +
                                QStringLiteral("background: %1; border: 1px solid %2; "
                                               "border-radius: 8px; padding: 1px 6px;")
                                    .arg(cssColor(theme.color(Role::Background)), cssColor(theme.color(Role::Border))));
            pills->addWidget(pill);
        }
        column->addLayout(pills);
    }
    if (const std::optional<QString> link = ResultsText::tileApplyLink(job, emailLinks)) {
        auto* apply = new QPushButton(QStringLiteral("Apply →"), this);
        apply->setObjectName(QStringLiteral("applyLink_%1").arg(index));
        apply->setFlat(true);
        apply->setCursor(Qt::PointingHandCursor);
        apply->setStyleSheet(
            QStringLiteral("color: %1; text-decoration: underline; border: none; padding: 0; background: transparent; "
                           "text-align: left;")
                .arg(cssColor(theme.color(Role::BrandGreen))));
        // The lambda keeps its own copy of the link, since the optional ends with this block.
        // window() is asked at the click, so it is the window the tile is in by then.
        connect(apply, &QPushButton::clicked, this,
                [this, target = *link] { launchFromCard(m_context.urls, target, window()); });
        column->addWidget(apply, 0, Qt::AlignLeft);
    }
    addMarks(column);
    showMarks();
}

void JobTile::refresh() {
    const std::optional<QString> flag = m_context.state.jobFlag(m_uid, m_index);
    if (flag == m_flag) return;
    // Stored first: showMarks() and the repaint both read m_flag, not the state.
    m_flag = flag;
    showMarks();
    update();  // the outline
}

// Derives both chips from the one flag, so they cannot disagree with it. An empty m_flag equals
// neither constant, which leaves both chips inactive with the texts "Mark Applied" and "Pass".
void JobTile::showMarks() {
    const bool applied = m_flag == ResultsText::applied;
    const bool passed = m_flag == ResultsText::notInterested;
    const auto show = [](ActionChip* chip, bool active, const QString& text) {
        chip->setActive(active);
        chip->setText(text);
        chip->setAccessibleName(text);
    };
    show(m_applied, applied, applied ? QStringLiteral("Applied ✓") : QStringLiteral("Mark Applied"));
    show(m_pass, passed, passed ? QStringLiteral("Passed") : QStringLiteral("Pass"));
    // The installed effect itself records that the tile is faded, so a repeated call makes no
    // second one. The widget owns its effect, and setting nullptr deletes it.
    if (passed && !graphicsEffect()) {
        auto* fade = new QGraphicsOpacityEffect(this);
        fade->setOpacity(0.45);
        setGraphicsEffect(fade);
    } else if (!passed && graphicsEffect()) {
        setGraphicsEffect(nullptr);
    }
}

void JobTile::addMarks(QVBoxLayout* column) {
    auto* divider = new QFrame(this);
    divider->setProperty("divider", true);
    divider->setFixedHeight(1);
    column->addWidget(divider);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    // Both chips start without text; showMarks() supplies it along with the active state.
    m_applied = new ActionChip(QString(), Role::Success, false, 0.3, this);
    m_applied->setObjectName(QStringLiteral("jobApplied_%1").arg(m_index));
    m_pass = new ActionChip(QString(), Role::Alert, false, 0.3, this);
    m_pass->setObjectName(QStringLiteral("jobPass_%1").arg(m_index));
    // A click acts on the mark its chip shows: an active chip clears the job's flag.
    const auto mark = [this](ActionChip* chip, const QString& flag) {
        AppState& state = m_context.state;
        // With Applied active, a click on it removes the flag, while a click on Pass asks for
        // notInterested straight away, with no removal first.
        runAction(&state, chip->active() ? state.removeJobFlag(m_uid, m_index) : state.setJobFlag(m_uid, m_index, flag),
                  [](const QString&) {});
    };
    // The local lambda is gone by the time a click arrives, so each connection holds a copy of it.
    connect(m_applied, &QAbstractButton::clicked, this, [this, mark] { mark(m_applied, ResultsText::applied); });
    connect(m_pass, &QAbstractButton::clicked, this, [this, mark] { mark(m_pass, ResultsText::notInterested); });
    row->addWidget(m_applied);
    row->addWidget(m_pass);
    row->addStretch(1);
    column->addLayout(row);
}

void JobTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Theme theme = themeOf(this);
    QColor outline = theme.color(Role::Border);
    // Applied is tested first, so a fetched job that is also applied gets the Success outline. A
    // passed job has no outline of its own; the fade sets it apart.
    if (m_flag == ResultsText::applied)
        outline = withOpacity(theme.color(Role::Success), 0.45);
    else if (m_job.jdFetched)
        outline = withOpacity(theme.color(Role::BrandGreen), 0.35);
    const QColor fill = theme.color(Role::SurfaceAlt);
    // The half-pixel inset centres a one-pixel line on whole pixels instead of across two: a tile
    // 200 wide is framed from 0.5 to 199.5.
    paintFramedRect(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 1, over(outline, fill), fill);
}
