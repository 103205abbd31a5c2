#include "screens/results/job_tile.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "components/action_chip.h"
#include "components/match_score_dots.h"
#include "present/results_text.h"
#include "screens/results/flow_layout.h"
#include "screens/results/text_bits.h"
#include "screens/run_action.h"
#include "services/app_state.h"

JobTile::JobTile(const QString& uid, int index, const JobItem& job, CardContext& context, QWidget* parent)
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
            pill->setStyleSheet(pill->styleSheet() +
                                QStringLiteral("background: %1; border: 1px solid %2; "
                                               "border-radius: 8px; padding: 1px 6px;")
                                    .arg(cssColor(theme.color(Role::Background)), cssColor(theme.color(Role::Border))));
            pills->addWidget(pill);
        }
        column->addLayout(pills);
    }
    if (const std::optional<QString> link = ResultsText::tileApplyLink(job)) {
        auto* apply = new QPushButton(QStringLiteral("Apply →"), this);
        apply->setObjectName(QStringLiteral("applyLink_%1").arg(index));
        apply->setFlat(true);
        apply->setCursor(Qt::PointingHandCursor);
        apply->setStyleSheet(
            QStringLiteral("color: %1; text-decoration: underline; border: none; padding: 0; background: transparent; "
                           "text-align: left;")
                .arg(cssColor(theme.color(Role::BrandGreen))));
        connect(apply, &QPushButton::clicked, this,
                [this, target = *link] { launchFromCard(m_context.urls, target, window()); });
        column->addWidget(apply, 0, Qt::AlignLeft);
    }
    addMarks(column);
    if (m_flag == ResultsText::notInterested) {
        auto* fade = new QGraphicsOpacityEffect(this);
        fade->setOpacity(0.45);
        setGraphicsEffect(fade);
    }
}

void JobTile::addMarks(QVBoxLayout* column) {
    auto* divider = new QFrame(this);
    divider->setProperty("divider", true);
    divider->setFixedHeight(1);
    column->addWidget(divider);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    const bool applied = m_flag == ResultsText::applied;
    const bool passed = m_flag == ResultsText::notInterested;
    auto* apply = new ActionChip(applied ? QStringLiteral("Applied ✓") : QStringLiteral("Mark Applied"), Role::Success,
                                 applied, 0.3, this);
    apply->setObjectName(QStringLiteral("jobApplied_%1").arg(m_index));
    auto* pass =
        new ActionChip(passed ? QStringLiteral("Passed") : QStringLiteral("Pass"), Role::Alert, passed, 0.3, this);
    pass->setObjectName(QStringLiteral("jobPass_%1").arg(m_index));
    const auto mark = [this](bool active, const QString& flag) {
        AppState& state = m_context.state;
        runAction(&state, active ? state.removeJobFlag(m_uid, m_index) : state.setJobFlag(m_uid, m_index, flag),
                  [](const QString&) {});
    };
    connect(apply, &QAbstractButton::clicked, this, [mark, applied] { mark(applied, ResultsText::applied); });
    connect(pass, &QAbstractButton::clicked, this, [mark, passed] { mark(passed, ResultsText::notInterested); });
    row->addWidget(apply);
    row->addWidget(pass);
    row->addStretch(1);
    column->addLayout(row);
}

void JobTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Theme theme = themeOf(this);
    QColor outline = theme.color(Role::Border);
    if (m_flag == ResultsText::applied)
        outline = withOpacity(theme.color(Role::Success), 0.45);
    else if (m_job.jdFetched)
        outline = withOpacity(theme.color(Role::BrandGreen), 0.35);
    painter.setPen(QPen(outline, 1));
    painter.setBrush(theme.color(Role::SurfaceAlt));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}
