/*
 * Builds the card of one scouted job, along with bulletLine and scoreBox, which work from their
 * arguments alone and need no card. The constructor stacks the top row, the reasons and red flags
 * of a scored job, and the action row; buildTop and buildActions read m_job, so it has to be set
 * before they run. Clicks leave the card in three ways: the listing button goes to the UrlOpener,
 * a feedback button calls m_feedback with the job's id and an action word, and a left click
 * elsewhere emits opened.
 */
#include "screens/scout/job_card.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "components/plain_label.h"
#include "platform/seams.h"
#include "present/scout_view.h"
#include "services/scout/scout_text.h"
#include "theme/theme.h"

namespace {

// Titles, places and pay come from the job services: shown as typed, never read as markup.
QLabel* line(const QString& text, const QString& style, QWidget* parent) {
    auto* label = new PlainLabel(text, parent);
    label->setWordWrap(true);
    label->setStyleSheet(style);
    return label;
}

QLabel* tag(const QString& text, const QColor& ink, const QColor& fill, QWidget* parent) {
    auto* label = new PlainLabel(text, parent);
    label->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 4px; padding: 2px 6px;"
                                        " font-size: 9px; font-weight: 600;")
                             .arg(cssColor(ink), cssColor(fill)));
    return label;
}

}  // namespace

// `name` becomes the object name of the text label, not of the returned holder, so a lookup by
// that name finds the text itself.
QWidget* bulletLine(const QString& bullet, const QColor& colour, const QString& text, const QColor& textColour,
                    const QString& name, QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto* mark = new PlainLabel(bullet, holder);
    // QColor::name() leaves out the alpha value, so a translucent colour would be drawn opaque
    // here; the other helpers use cssColor.
    mark->setStyleSheet(QStringLiteral("color: %1; font-size: 12px; font-weight: 600;").arg(colour.name()));
    // Top alignment keeps the mark beside the first line when the text wraps.
    row->addWidget(mark, 0, Qt::AlignTop);
    auto* label = new PlainLabel(text, holder);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(textColour.name()));
    row->addWidget(label, 1);
    return holder;
}

// The box is a fixed square and both texts share the job's card colour, with the fill at 0.15 and
// the border at 0.4 opacity. The corner radius is a whole-number division: a size of 48 gives 48 /
// 5 = 9 pixels.
QWidget* scoreBox(const ScoutJob& job, int size, int scoreSize, const QString& verdict, QWidget* parent) {
    const QColor colour = ScoutView::cardColour(job);
    auto* box = new QFrame(parent);
    box->setObjectName(QStringLiteral("scoreBox"));
    box->setFixedSize(size, size);
    // The #scoreBox selector limits the rule to the box. Labels are frames too, and a rule without
    // a selector would give each of them its own border and fill.
    box->setStyleSheet(QStringLiteral("#scoreBox { background: %1; border: 1px solid %2; border-radius: %3px; }")
                           .arg(cssColor(withOpacity(colour, 0.15)), cssColor(withOpacity(colour, 0.4)))
                           .arg(size / 5));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(0);
    // A job without a score shows 0.
    auto* score = new PlainLabel(QString::number(job.score ? job.score->score : 0), box);
    score->setObjectName(QStringLiteral("scoreValue"));
    score->setAlignment(Qt::AlignCenter);
    score->setStyleSheet(
        QStringLiteral("color: %1; font-size: %2px; font-weight: 800;").arg(cssColor(colour)).arg(scoreSize));
    auto* label = new PlainLabel(verdict, box);
    label->setObjectName(QStringLiteral("scoreVerdict"));
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(
        QStringLiteral("color: %1; font-size: 8px; font-weight: 600; letter-spacing: 0.5px;").arg(cssColor(colour)));
    column->addWidget(score);
    column->addWidget(label);
    return box;
}

JobCard::JobCard(const ScoutJob& job, UrlOpener& urls, FeedbackHandler feedback, QWidget* parent)
    : QFrame(parent), m_job(job), m_feedback(std::move(feedback)) {
    setObjectName(QStringLiteral("jobCard"));
    setProperty("card", true);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(ScoutText::shownTitle(job.title));
    const Theme theme = themeOf(parent);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 12);
    column->setSpacing(6);
    column->addWidget(buildTop());

    // An unscored job has neither list, so its action row follows the top row directly.
    if (job.score) {
        // Asks for two reasons but, further down, for only one red flag, which keeps cards short;
        // a non-empty `more` text adds a muted line after its list.
        const ScoutView::Shortened reasons = ScoutView::firstOf(job.score->reasons, 2);
        for (const QString& reason : reasons.items) {
            column->addWidget(bulletLine(QStringLiteral("+"), FixedColors::successGreen, reason,
                                         theme.color(Role::TextSecondary), QStringLiteral("jobReason"), this));
        }
        const QString muted = QStringLiteral("font-size: 11px; font-style: italic; color: %1;")
                                  .arg(cssColor(withOpacity(theme.color(Role::TextSecondary), 0.6)));
        if (!reasons.more.isEmpty()) column->addWidget(line(reasons.more, muted, this));
        const ScoutView::Shortened flags = ScoutView::firstOf(job.score->redFlags, 1);
        for (const QString& flag : flags.items) {
            column->addWidget(bulletLine(QStringLiteral("-"), FixedColors::alertRed, flag,
                                         theme.color(Role::TextSecondary), QStringLiteral("jobRedFlag"), this));
        }
        if (!flags.more.isEmpty()) column->addWidget(line(flags.more, muted, this));
    }
    column->addWidget(buildActions(urls));
    if (ScoutView::isSkip(job)) {
        // Dims the whole card, buttons included, but they still react to clicks. The card owns the
        // effect.
        auto* faded = new QGraphicsOpacityEffect(this);
        faded->setOpacity(0.6);
        setGraphicsEffect(faded);
    }
}

// Three columns: the score box, then title, place and pay, then the tags. Place and pay get a
// label only when they have text, so a missing one leaves no gap.
QWidget* JobCard::buildTop() {
    const Theme theme = themeOf(parentWidget());
    auto* top = new QWidget(this);
    auto* row = new QHBoxLayout(top);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(scoreBox(m_job, 48, 18, ScoutView::verdictLabel(m_job), top), 0, Qt::AlignTop);

    auto* middle = new QVBoxLayout;
    middle->setSpacing(2);
    auto* title = line(ScoutText::shownTitle(m_job.title), QStringLiteral("font-size: 14px; font-weight: 600;"), top);
    title->setObjectName(QStringLiteral("jobTitle"));
    middle->addWidget(title);
    const QString place = ScoutView::placeLine(m_job);
    if (!place.isEmpty()) {
        auto* placeLabel = line(
            place, QStringLiteral("font-size: 12px; color: %1;").arg(cssColor(theme.color(Role::TextSecondary))), top);
        placeLabel->setObjectName(QStringLiteral("jobPlace"));
        middle->addWidget(placeLabel);
    }
    const QString pay = ScoutView::payText(m_job);
    if (!pay.isEmpty()) {
        auto* payLabel = line(
            pay,
            QStringLiteral("font-size: 12px; font-weight: 600; color: %1;").arg(cssColor(FixedColors::successGreen)),
            top);
        payLabel->setObjectName(QStringLiteral("jobPay"));
        middle->addWidget(payLabel);
    }
    // The stretch gives the spare width to the middle column, where the title can wrap, while the
    // score box and tags keep their own size.
    row->addLayout(middle, 1);

    auto* right = new QVBoxLayout;
    right->setSpacing(4);
    right->addWidget(tag(m_job.source.toUpper(), theme.color(Role::TextSecondary), theme.color(Role::SurfaceAlt), top),
                     0, Qt::AlignRight);
    // The score is tested first because the variant lives inside it; either one missing means no
    // second tag.
    if (m_job.score && m_job.score->resumeVariant) {
        QLabel* variant = tag(ScoutView::spaced(*m_job.score->resumeVariant), FixedColors::brandGreen,
                              withOpacity(FixedColors::brandGreen, 0.1), top);
        variant->setObjectName(QStringLiteral("jobVariant"));
        right->addWidget(variant, 0, Qt::AlignRight);
    }
    right->addStretch(1);
    row->addLayout(right);
    return top;
}

QWidget* JobCard::buildActions(UrlOpener& urls) {
    const Theme theme = themeOf(parentWidget());
    auto* actions = new QWidget(this);
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 4, 0, 0);
    // The button exists only if the job yields an address to open.
    if (const std::optional<QUrl> url = ScoutView::listingAddress(m_job)) {
        auto* view = new QPushButton(QStringLiteral("↗ View Listing"), actions);
        view->setObjectName(QStringLiteral("jobViewListing"));
        view->setProperty("textButton", true);
        view->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(FixedColors::successGreen)));
        // The address is copied into the lambda, but the opener is held by reference and must
        // outlive the card.
        connect(view, &QPushButton::clicked, this, [&urls, url = *url] { urls.open(url); });
        row->addWidget(view);
    }
    row->addStretch(1);
    auto* hint = new PlainLabel(QStringLiteral("Tap for details"), actions);
    hint->setStyleSheet(QStringLiteral("font-size: 10px; color: %1;")
                            .arg(cssColor(withOpacity(theme.color(Role::TextSecondary), 0.5))));
    row->addWidget(hint);
    // Feedback is reported by id, so a job without one gets the listing button and the hint but no
    // feedback buttons.
    if (!m_job.id) return actions;
    const qint64 id = *m_job.id;
    // The action word does two jobs: it is what m_feedback receives, and it completes the object
    // name, as in "feedback:applied". Changing it changes both. The glyphs and tooltips go through
    // fromUtf8 because some hold characters outside Latin-1.
    const struct {
        const char* glyph;
        const char* tooltip;
        const char* action;
    } buttons[] = {
        {"✓", "Mark applied", "applied"}, {"↷", "Not a fit", "skip"}, {"✗", "Bad match — train Scout", "bad_match"}};
    for (const auto& button : buttons) {
        auto* feedback = new QToolButton(actions);
        feedback->setText(QString::fromUtf8(button.glyph));
        feedback->setToolTip(QString::fromUtf8(button.tooltip));
        feedback->setAccessibleName(feedback->toolTip());
        feedback->setObjectName(QStringLiteral("feedback:") + QString::fromLatin1(button.action));
        const QString action = QString::fromLatin1(button.action);
        // Captures copies of the id and the action, since the loop's variables are gone by the
        // time of a click. The handler is called without a check, so a job with an id needs one.
        connect(feedback, &QToolButton::clicked, this, [this, id, action] { m_feedback(id, action); });
        row->addWidget(feedback);
    }
    return actions;
}

void JobCard::mouseReleaseEvent(QMouseEvent* event) {
    // Moving off the card before letting go cancels the click. Buttons accept their own mouse
    // events, so using one does not also open the details. The card is still used after the emit,
    // so a directly connected slot must not delete it on the spot.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit opened(m_job);
    QFrame::mouseReleaseEvent(event);
}
