/*
 * Lays out one job as a modal dialog, working from a copy taken at construction. The constructor
 * stores that copy and the feedback handler before it calls the three build methods, because they
 * read them, then stacks a header, a scrolling body and a footer. Parts that need an absent value,
 * such as the posting date or the job id, are left out. A feedback button closes the dialog and
 * then hands the id and action to the handler; the close button sends nothing. Colours are worked
 * out once, while the widgets are built.
 */
#include "screens/scout/job_detail_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "components/plain_label.h"
#include "platform/seams.h"
#include "present/scout_view.h"
#include "services/scout/scout_text.h"
#include "theme/theme.h"

namespace {

QLabel* sectionHeader(const QString& text, QWidget* parent) {
    auto* label = new PlainLabel(text, parent);
    label->setObjectName(QStringLiteral("sectionHeader"));
    label->setStyleSheet(QStringLiteral("font-size: 13px; font-weight: 600; margin-top: 8px;"));
    return label;
}

// The colours are written into the style sheet as text here, so a chip keeps the theme it was
// built with.
QLabel* infoChip(const QString& glyph, const QString& text, const Theme& theme, QWidget* parent) {
    auto* chip = new PlainLabel(glyph + QLatin1Char(' ') + text, parent);
    chip->setObjectName(QStringLiteral("infoChip"));
    chip->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 6px; padding: 3px 8px;"
                                       " font-size: 11px;")
                            .arg(cssColor(theme.color(Role::SurfaceAlt)), cssColor(theme.color(Role::TextSecondary))));
    return chip;
}

}  // namespace

// The number and the bar treat the value differently: the label shows it as given, while the bar
// is held to 0–100. A value of 120 reads "120" beside a full bar, and -5 reads "-5" beside an
// empty one.
FitBar::FitBar(const QString& label, qint64 value, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("fitBar"));
    setAccessibleName(QStringLiteral("%1 %2").arg(label).arg(value));
    const QColor colour = ScoutView::fitColour(value);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* top = new QHBoxLayout;
    auto* name = new PlainLabel(label, this);
    name->setProperty("secondary", true);
    name->setStyleSheet(QStringLiteral("font-size: 11px; font-weight: 500;"));
    auto* number = new PlainLabel(QString::number(value), this);
    number->setObjectName(QStringLiteral("fitValue"));
    number->setStyleSheet(QStringLiteral("font-size: 11px; font-weight: 700; color: %1;").arg(cssColor(colour)));
    top->addWidget(name);
    top->addStretch(1);
    top->addWidget(number);
    column->addLayout(top);
    auto* bar = new QProgressBar(this);
    bar->setRange(0, 100);
    // QProgressBar ignores a value outside its range, so an unclamped 120 would leave the bar
    // empty instead of full. Clamping as qint64 before the cast also keeps a very large value from
    // being cut down to a wrong int.
    bar->setValue(static_cast<int>(std::clamp<qint64>(value, 0, 100)));
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    // The track is the fill colour at 15% opacity, so both parts follow the fit colour.
    bar->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 3px; }"
                                      " QProgressBar::chunk { background: %2; border-radius: 3px; }")
                           .arg(cssColor(withOpacity(colour, 0.15)), cssColor(colour)));
    column->addWidget(bar);
}

// `now` is read once, for the age chip in the header, so the age does not advance while the dialog
// is open. Passing a fixed time makes that text repeatable.
JobDetailDialog::JobDetailDialog(const ScoutJob& job, UrlOpener& urls, FeedbackHandler feedback, QWidget* parent,
                                 const QDateTime& now)
    : QDialog(parent), m_job(job), m_feedback(std::move(feedback)) {
    setObjectName(QStringLiteral("jobDetailDialog"));
    // A window of its own does not inherit the themed window's palette.
    if (parent) setPalette(parent->window()->palette());
    setWindowTitle(ScoutText::shownTitle(job.title));
    setModal(true);
    // The dialog deletes itself once it closes, so it has to be created with new, and a caller
    // must not use its pointer after that.
    setAttribute(Qt::WA_DeleteOnClose);
    // The starting width is already the maximum: the dialog can be made narrower but not wider,
    // and can grow by 60 px in height.
    setMaximumSize(600, 700);
    resize(600, 640);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // Without spacing or margins the header's tint reaches the dialog's edges. The body alone has
    // a stretch factor, so it takes the spare height while header and footer stay in view.
    column->setSpacing(0);
    column->addWidget(buildHeader(now));
    column->addWidget(buildBody(), 1);
    column->addWidget(buildFooter(urls));
}

QWidget* JobDetailDialog::buildHeader(const QDateTime& now) {
    // The theme is looked up from the parent, not from the dialog, which is still under
    // construction; the body and the footer do the same.
    const Theme theme = themeOf(parentWidget());
    const QColor colour = ScoutView::cardColour(m_job);
    auto* header = new QFrame(this);
    header->setObjectName(QStringLiteral("jobDetailHeader"));
    // The selector names this frame, so the tint and the rounded corners do not spread to the
    // labels and buttons inside it.
    header->setStyleSheet(QStringLiteral("#jobDetailHeader { background: %1; border-top-left-radius: 16px;"
                                         " border-top-right-radius: 16px; }")
                              .arg(cssColor(withOpacity(colour, 0.08))));
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(20, 18, 14, 14);
    auto* top = new QHBoxLayout;
    // Top alignment keeps the score box and the close button level with the first line when a long
    // title wraps.
    top->addWidget(scoreBox(m_job, 56, 22, ScoutView::dialogVerdict(m_job), header), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    auto* title = new PlainLabel(ScoutText::shownTitle(m_job.title), header);
    title->setObjectName(QStringLiteral("jobDetailTitle"));
    title->setWordWrap(true);
    title->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 700;"));
    texts->addWidget(title);
    auto* place = new PlainLabel(ScoutView::placeLine(m_job), header);
    place->setProperty("secondary", true);
    place->setStyleSheet(QStringLiteral("font-size: 13px;"));
    texts->addWidget(place);
    top->addLayout(texts, 1);
    auto* close = new QToolButton(header);
    close->setObjectName(QStringLiteral("jobDetailClose"));
    close->setText(QStringLiteral("✕"));
    close->setToolTip(QStringLiteral("Close"));
    close->setAccessibleName(close->toolTip());
    // This ends the dialog the same way as the Escape key, with no feedback sent.
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    top->addWidget(close, 0, Qt::AlignTop);
    column->addLayout(top);

    auto* chips = new QHBoxLayout;
    chips->setSpacing(8);
    // Pay and source get a chip for any job. The others depend on their optional value being set,
    // and the employment type must also be non-empty, or its chip would hold just the glyph.
    chips->addWidget(infoChip(QStringLiteral("$"), ScoutView::dialogPayText(m_job), theme, header));
    if (m_job.employmentType && !m_job.employmentType->isEmpty())
        chips->addWidget(infoChip(QStringLiteral("◆"), ScoutView::spaced(*m_job.employmentType), theme, header));
    chips->addWidget(infoChip(QStringLiteral("⌁"), m_job.source.toUpper(), theme, header));
    if (m_job.postedAt)
        chips->addWidget(infoChip(QStringLiteral("◷"), ScoutView::timeSince(*m_job.postedAt, now), theme, header));
    if (m_job.score && m_job.score->resumeVariant)
        chips->addWidget(infoChip(QStringLiteral("▤"), ScoutView::spaced(*m_job.score->resumeVariant), theme, header));
    chips->addStretch(1);
    column->addLayout(chips);
    return header;
}

QWidget* JobDetailDialog::buildBody() {
    const Theme theme = themeOf(parentWidget());
    const QColor text = theme.color(Role::TextSecondary);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    body->setProperty("page", true);
    body->setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 12, 20, 12);
    // The outer test avoids adding an empty row when neither fit is known. With one fit that bar
    // gets the full width; with two they share it.
    if (m_job.score && (m_job.score->fitA || m_job.score->fitB)) {
        auto* fits = new QHBoxLayout;
        fits->setSpacing(16);
        if (m_job.score->fitA) fits->addWidget(new FitBar(QStringLiteral("IT Support Fit"), *m_job.score->fitA, body));
        if (m_job.score->fitB) fits->addWidget(new FitBar(QStringLiteral("AI/Product Fit"), *m_job.score->fitB, body));
        column->addLayout(fits);
    }
    // Adds a header and one line per item, or nothing at all for an empty list, so no header
    // stands alone. Two reasons and no red flags give "Why it matches" with two "+" lines and no
    // "Red flags" header.
    const auto section = [&](const QString& title, const QStringList& items, const QString& bullet,
                             const QColor& colour) {
        if (items.isEmpty()) return;
        column->addWidget(sectionHeader(title, body));
        for (const QString& item : items) {
            QWidget* point = bulletLine(bullet, colour, item, text, QStringLiteral("bulletItem"), body);
            // This relies on bulletLine() returning a widget whose layout is already set; a null
            // layout would crash here.
            point->layout()->setContentsMargins(0, 0, 0, 4);
            column->addWidget(point);
        }
    };
    if (m_job.score) {
        section(QStringLiteral("Why it matches"), m_job.score->reasons, QStringLiteral("+"), FixedColors::successGreen);
        section(QStringLiteral("Red flags"), m_job.score->redFlags, QStringLiteral("-"), FixedColors::alertRed);
        section(QStringLiteral("Tailoring tips"), m_job.score->tailoringTips, QStringLiteral("*"),
                FixedColors::infoBlue);
    }
    if (m_job.description && !m_job.description->isEmpty()) {
        column->addWidget(sectionHeader(QStringLiteral("Job description"), body));
        auto* description = new PlainLabel(body);
        description->setObjectName(QStringLiteral("jobDescription"));
        description->setText(*m_job.description);
        description->setWordWrap(true);
        // These flags replace the label's defaults, so the text can be selected with the mouse for
        // copying, but links in it do not react.
        description->setTextInteractionFlags(Qt::TextSelectableByMouse);
        description->setStyleSheet(QStringLiteral("font-size: 12px; color: %1;").arg(cssColor(text)));
        column->addWidget(description);
    }
    column->addStretch(1);
    // The scroll area takes ownership of the body. Its layout must be in place before this call,
    // or the contents may not show.
    scroll->setWidget(body);
    return scroll;
}

// The two halves are independent: the listing button needs an address, the feedback buttons need a
// job id. A job with neither gets an empty footer.
QWidget* JobDetailDialog::buildFooter(UrlOpener& urls) {
    const Theme theme = themeOf(parentWidget());
    auto* footer = new QFrame(this);
    footer->setObjectName(QStringLiteral("jobDetailFooter"));
    footer->setStyleSheet(QStringLiteral("#jobDetailFooter { border-top: 1px solid %1; }")
                              .arg(cssColor(withOpacity(theme.color(Role::TextSecondary), 0.15))));
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(20, 12, 20, 14);
    if (const std::optional<QUrl> url = ScoutView::listingAddress(m_job)) {
        auto* view = new QPushButton(QStringLiteral("↗ View Listing"), footer);
        view->setObjectName(QStringLiteral("jobDetailViewListing"));
        // The address is captured by value, but the opener by reference, so the opener must
        // outlive the dialog. Opening the listing leaves the dialog up.
        connect(view, &QPushButton::clicked, this, [&urls, url = *url] { urls.open(url); });
        row->addWidget(view, 1);
    }
    // The handler identifies a job by its id, so without one there is nothing to send feedback on.
    if (m_job.id) {
        const qint64 id = *m_job.id;
        const auto outlined = [&](const QString& text, const QString& name, const QColor& colour,
                                  const QString& action) {
            auto* button = new QPushButton(text, footer);
            button->setObjectName(name);
            button->setProperty("oauth", true);
            button->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(colour)));
            // The inner lambda runs after buildFooter() has returned, so it captures the id and
            // action by value, unlike the outer one, which is used on the spot.
            connect(button, &QPushButton::clicked, this, [this, id, action] {
                // The outcome shows on the page; the dialog does not wait for it.
                FeedbackHandler feedback = m_feedback;
                // The dialog closes before the handler runs. The handler was copied to a local
                // first, so the call does not depend on a member of a dialog that is going away.
                accept();
                feedback(id, action);
            });
            row->addWidget(button);
        };
        outlined(QStringLiteral("✓ Mark Applied"), QStringLiteral("jobDetailApplied"), FixedColors::successGreen,
                 QStringLiteral("applied"));
        outlined(QStringLiteral("↷ Not a Fit"), QStringLiteral("jobDetailSkip"), theme.color(Role::TextSecondary),
                 QStringLiteral("skip"));
    }
    return footer;
}
