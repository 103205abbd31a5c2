/*
 * Builds a frameless dialog that covers its host window, dims it and shows one email in a centred
 * panel. The constructor lays out everything once from its own copy of the email: a fixed title
 * bar, then a scrolling column with meta rows, classification, jobs, body and links. The action
 * row is the part that changes later: AppState::changed calls renderActions, which replaces the
 * row when the email's flag differs from the one last drawn. Clicks on the chips go to the state,
 * not to the chips themselves. CardContext is held by reference and must outlive the dialog.
 */
#include "screens/results/email_detail_dialog.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "components/action_chip.h"
#include "components/icon_button.h"
#include "components/pill_badge.h"
#include "components/plain_label.h"
#include "components/snack_bar.h"
#include "platform/seams.h"
#include "present/results_text.h"
#include "screens/dialog_theme.h"
#include "screens/results/body_panel.h"
#include "screens/results/text_bits.h"
#include "screens/run_action.h"
#include "services/app_state.h"

namespace {

// Adds 0.8 pixels between letters on a copy of the label's own font, so its other font settings
// stay as colouredLabel left them.
QLabel* sectionLabel(const QString& text, QWidget* parent) {
    QLabel* label = colouredLabel(text, FixedColors::mint, 11, parent, 600);
    QFont spaced = label->font();
    spaced.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    label->setFont(spaced);
    return label;
}

// The colour is looked up in the parent's theme when the button is made and written into its style
// sheet. buildLinks appends further rules to that sheet, so the string must stay a complete rule
// set.
QPushButton* textButton(const QString& text, Role colour, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: none; padding: 4px 8px; background: transparent; }")
            .arg(cssColor(themeOf(parent).color(colour))));
    return button;
}

// A box on a fill with an outline, for the panels of the dialog.
QFrame* panel(QWidget* parent, const QColor& fill, const QColor& outline, const QString& name) {
    // The name serves both as object name and as style selector, which confines the border to the
    // box. QLabel is itself a QFrame, so a bare QFrame rule would outline every label inside as
    // well. Boxes may share a name, as the job rows do, because each carries its own sheet.
    auto* box = new QFrame(parent);
    box->setObjectName(name);
    box->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: 10px; }")
                           .arg(name, cssColor(fill), cssColor(outline)));
    return box;
}

}  // namespace

// The email is copied, so the caller's item may go away while the dialog is open. The build
// methods read m_email, m_colour and m_context, which the initialiser list has set before the body
// runs.
EmailDetailDialog::EmailDetailDialog(const EmailItem& email, Role colour, CardContext& context, QWidget* parent)
    : QDialog(parent), m_email(email), m_colour(colour), m_context(context) {
    setObjectName(QStringLiteral("emailDetail"));
    setWindowTitle(email.subject.isEmpty() ? QStringLiteral("(no subject)") : email.subject);
    // Needed for the half-transparent fill in paintEvent: without it the window beneath would not
    // show through the dimmed area.
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlag(Qt::FramelessWindowHint);
    adoptTheme(this, parent);
    // With a host the dialog takes the size of its whole window, so that the dimming covers it.
    // Without one it keeps its default size and the panel gets its full 780 pixels.
    const QWidget* host = parent ? parent->window() : nullptr;
    if (host) resize(host->size());
    const int room = host ? host->width() - 48 : 780;

    const Theme theme = themeOf(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 32, 24, 32);
    m_panel = new QWidget(this);
    m_panel->setObjectName(QStringLiteral("detailPanel"));
    // The 48 taken off above are the two side margins of 24. A host 1000 wide leaves 952, clamped
    // to 780; one 700 wide leaves 652, used as it is; below 548 the panel stays at 500.
    m_panel->setFixedWidth(std::clamp(room, 500, 780));
    outer->addWidget(m_panel, 1, Qt::AlignHCenter);
    auto* frame = new QVBoxLayout(m_panel);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->setSpacing(0);
    // The title bar sits in the panel's frame, outside the scroll area, so the subject and close
    // button stay in view while the rest scrolls. It is created as a child of m_panel, which
    // therefore has to exist by now.
    frame->addWidget(buildTitleBar());
    auto* scroll = new QScrollArea(m_panel);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto* inner = new QWidget(scroll);
    inner->setObjectName(QStringLiteral("detailColumn"));
    inner->setStyleSheet(QStringLiteral("QWidget#detailColumn { background: transparent; }"));
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(10);

    const QColor secondary = theme.color(Role::TextSecondary);
    const std::pair<QString, QString> meta[] = {
        {QStringLiteral("☺"), email.sender}, {QStringLiteral("◷"), email.date}, {QStringLiteral("✉"), email.account}};
    // Empty values get no row, but the object names keep their position in the list: an email
    // without a date shows meta1 and meta3, never a renumbered meta2.
    for (int i = 0; i < 3; ++i) {
        if (meta[i].second.isEmpty()) continue;
        QLabel* row = colouredLabel(meta[i].first + QStringLiteral("  ") + meta[i].second, secondary, 12, inner);
        row->setObjectName(QStringLiteral("meta%1").arg(i + 1));
        column->addWidget(row);
    }
    column->addWidget(buildClassification(inner));
    const QList<JobItem>& jobs = email.classification.jobs;
    if (!jobs.isEmpty()) {
        column->addWidget(sectionLabel(QStringLiteral("Job Listings Extracted  (%1)").arg(jobs.size()), inner));
        for (const JobItem& job : jobs) column->addWidget(buildJob(job, inner));
    }
    column->addWidget(sectionLabel(QStringLiteral("Email Body"), inner));
    // The body section is added even for an email with no content, unlike the jobs and links,
    // whose headings appear only with at least one entry. m_body is therefore set for the life of
    // the dialog, and body() can dereference it.
    m_body = new BodyPanel(email.body, email.bodyHtml, context.urls, inner);
    column->addWidget(m_body);
    if (!email.links.isEmpty()) {
        column->addWidget(sectionLabel(QStringLiteral("Extracted Links  (%1)").arg(email.links.size()), inner));
        column->addWidget(buildLinks(inner));
    }
    auto* line = new QFrame(inner);
    line->setProperty("divider", true);
    line->setFixedHeight(1);
    column->addWidget(line);
    // An empty layout that marks the place of the action row. renderActions swaps the widget
    // inside it, so the row stays between the divider and the stretch however often it is rebuilt.
    m_actionHolder = new QVBoxLayout;
    column->addLayout(m_actionHolder);
    column->addStretch(1);
    scroll->setWidget(inner);
    frame->addWidget(scroll, 1);

    // The signal only reports later changes, so the first row needs the direct call below. That
    // call must follow the creation of m_actionHolder, into which the row is put.
    connect(&context.state, &AppState::changed, this, &EmailDetailDialog::renderActions);
    renderActions();
}

// The dialog is parented to the window of `over`, not to `over` itself, since the constructor
// takes its size from there. It deletes itself on closing, so the returned pointer is good only
// until then and the caller must not delete it.
EmailDetailDialog* EmailDetailDialog::show(const EmailItem& email, Role colour, CardContext& context, QWidget* over) {
    QWidget* host = over ? over->window() : nullptr;
    auto* dialog = new EmailDetailDialog(email, colour, context, host);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // The dialog is a window of its own and is placed in global coordinates; the host's top left
    // corner is mapped so that the dimming lies exactly over it.
    if (host) dialog->move(host->mapToGlobal(QPoint(0, 0)));
    dialog->open();
    return dialog;
}

// Dims the whole dialog at about half opacity (128 of 255), then draws the panel's background and
// outline where m_panel lies; child widgets paint on top. The half-pixel inset centres the
// one-pixel pen on whole pixels. The radius of 14 is repeated in the title bar's upper corners, so
// change both together.
void EmailDetailDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Theme theme = themeOf(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 128));
    painter.setPen(QPen(theme.color(Role::Border), 1));
    painter.setBrush(theme.color(Role::Surface));
    painter.drawRoundedRect(QRectF(m_panel->geometry()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
}

// Presses that a child ignores, such as one on a plain label, travel up to here with their
// position mapped to the dialog. The geometry test keeps those from closing it.
void EmailDetailDialog::mousePressEvent(QMouseEvent* event) {
    // A click on the dimmed window around the panel closes the dialog.
    if (!m_panel->geometry().contains(event->position().toPoint())) reject();
    QDialog::mousePressEvent(event);
}

QWidget* EmailDetailDialog::buildTitleBar() {
    const Theme theme = themeOf(this);
    auto* bar = new QFrame(m_panel);
    bar->setObjectName(QStringLiteral("detailTitleBar"));
    // The selector keeps the bottom border and rounded corners on the bar; the subject label
    // inside is a QFrame too and would otherwise pick them up.
    bar->setStyleSheet(QStringLiteral("QFrame#detailTitleBar { background: %1; border-bottom: 1px solid %2; "
                                      "border-top-left-radius: 14px; border-top-right-radius: 14px; }")
                           .arg(cssColor(theme.color(Role::SurfaceAlt)), cssColor(theme.color(Role::Border))));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(14, 12, 10, 12);
    row->setSpacing(12);
    auto* stripe = new QFrame(bar);
    stripe->setFixedSize(4, 28);
    stripe->setStyleSheet(
        QStringLiteral("background: %1; border-radius: 2px; border: none;").arg(cssColor(theme.color(m_colour))));
    row->addWidget(stripe);
    QLabel* subject = colouredLabel(m_email.subject.isEmpty() ? QStringLiteral("(no subject)") : m_email.subject,
                                    theme.color(Role::TextPrimary), 15, bar, 600);
    subject->setObjectName(QStringLiteral("detailSubject"));
    subject->setWordWrap(true);
    row->addWidget(subject, 1);
    auto* close = new IconButton(Icon::Close, QStringLiteral("Close"), Role::TextSecondary, 30, bar);
    close->setObjectName(QStringLiteral("detailClose"));
    connect(close, &QAbstractButton::clicked, this, &QDialog::reject);
    row->addWidget(close);
    return bar;
}

// The category and priority badges are shown for every email, the others depend on the result.
// With priority 2, no resume match and a salary that is mentioned and sufficient, the row reads
// category, P2, Weak match, Salary OK. Summary and action each bring their own heading and leave
// no gap when empty.
QWidget* EmailDetailDialog::buildClassification(QWidget* parent) {
    const Classification& c = m_email.classification;
    const Theme theme = themeOf(this);
    const Role categoryColour = categoryRole(c.category);
    QFrame* box = panel(parent, theme.color(Role::SurfaceAlt), withOpacity(theme.color(categoryColour), 0.3),
                        QStringLiteral("classificationPanel"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(6);
    auto* badges = new QHBoxLayout;
    badges->setSpacing(6);
    // Captures by reference are fine here because the lambda is called only within this method;
    // the signal handlers elsewhere copy their values instead.
    const auto badge = [&](const QString& text, Role colour, const QString& name) {
        auto* pill = new PillBadge(text, colour, box);
        pill->setObjectName(name);
        badges->addWidget(pill);
    };
    badge(ResultsText::categoryBadge(c.category), categoryColour, QStringLiteral("categoryBadge"));
    badge(QStringLiteral("P%1").arg(c.priority), Role::TextSecondary, QStringLiteral("priorityBadge"));
    if (!c.resumeMatch) badge(QStringLiteral("Weak match"), Role::Amber, QStringLiteral("weakMatch"));
    // salaryOk counts only when a salary was mentioned, so an email without one gets neither
    // badge. Both outcomes share the name salaryBadge, as at most one of them exists.
    if (c.salaryMentioned) {
        if (c.salaryOk)
            badge(QStringLiteral("Salary OK"), Role::Success, QStringLiteral("salaryBadge"));
        else
            badge(QStringLiteral("Below minimum"), Role::Alert, QStringLiteral("salaryBadge"));
    }
    badges->addStretch(1);
    column->addLayout(badges);
    if (!c.summary.isEmpty()) {
        column->addWidget(colouredLabel(QStringLiteral("AI Summary"), theme.color(Role::TextSecondary), 11, box, 600));
        QLabel* summary = colouredLabel(c.summary, theme.color(Role::TextPrimary), 13, box);
        summary->setWordWrap(true);
        column->addWidget(summary);
    }
    if (!c.action.isEmpty()) {
        column->addWidget(
            colouredLabel(QStringLiteral("Suggested Action"), theme.color(Role::TextSecondary), 11, box, 600));
        QLabel* action = colouredLabel(c.action, theme.color(Role::Mint), 13, box);
        action->setWordWrap(true);
        column->addWidget(action);
    }
    return box;
}

// jdFetched governs much of the box: it turns the outline green, and score, notes and requirements
// stay hidden without it even when those fields hold values. Title, place, salary and the apply
// button do not depend on it.
QWidget* EmailDetailDialog::buildJob(const JobItem& job, QWidget* parent) {
    const Theme theme = themeOf(this);
    const QColor outline = job.jdFetched ? withOpacity(theme.color(Role::BrandGreen), 0.35) : theme.color(Role::Border);
    QFrame* box = panel(parent, theme.color(Role::Background), outline, QStringLiteral("jobRow"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(4);
    auto* top = new QHBoxLayout;
    QLabel* title = colouredLabel(job.title, theme.color(Role::TextPrimary), 14, box, 600);
    title->setWordWrap(true);
    top->addWidget(title, 1);
    // matchScore is optional and is dereferenced only after this test. The badge's colour is
    // chosen from the clamped score, while scoreText receives the raw one.
    if (job.jdFetched && job.matchScore) {
        auto* score = new PillBadge(ResultsText::scoreText(*job.matchScore),
                                    scoreRole(ResultsText::clampScore(*job.matchScore)), box);
        score->setObjectName(QStringLiteral("scoreBadge"));
        top->addWidget(score, 0, Qt::AlignTop);
    }
    if (const std::optional<QString> link = ResultsText::ownLink(job, m_email.links)) {
        QPushButton* apply = textButton(QStringLiteral("Apply →"), Role::BrandGreen, box);
        apply->setObjectName(QStringLiteral("detailApply"));
        // The link is copied into the handler, because the optional it comes from ends with this
        // if block, long before a click.
        connect(apply, &QPushButton::clicked, this, [this, link = *link] { launchFromDialog(m_context.urls, link); });
        top->addWidget(apply, 0, Qt::AlignTop);
    }
    column->addLayout(top);
    column->addWidget(colouredLabel(ResultsText::jobPlace(job), theme.color(Role::TextSecondary), 12, box));
    if (job.salary) column->addWidget(colouredLabel(*job.salary, theme.color(Role::Success), 12, box));
    if (job.jdFetched && job.matchNotes) {
        QLabel* notes = colouredLabel(*job.matchNotes, theme.color(Role::Mint), 12, box, 400, true);
        notes->setWordWrap(true);
        column->addWidget(notes);
    }
    if (job.jdFetched && !job.keyRequirements.isEmpty()) {
        column->addWidget(
            colouredLabel(QStringLiteral("Key requirements:"), theme.color(Role::TextSecondary), 12, box, 600));
        for (const QString& requirement : job.keyRequirements) {
            QLabel* line = colouredLabel(QStringLiteral("• ") + requirement, theme.color(Role::TextSecondary), 12, box);
            line->setWordWrap(true);
            column->addWidget(line);
        }
    }
    return box;
}

// Numbers on screen start at 1 but object names at 0: the first link reads "1." and has the
// buttons link_0 and copy_0. Both handlers hold their own copy of the link, so they don't rely on
// the loop or the index.
QWidget* EmailDetailDialog::buildLinks(QWidget* parent) {
    const Theme theme = themeOf(this);
    QFrame* box = panel(parent, theme.color(Role::Background), theme.color(Role::Border), QStringLiteral("linksPanel"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(2);
    for (int i = 0; i < m_email.links.size(); ++i) {
        const QString link = m_email.links[i];
        auto* row = new QHBoxLayout;
        row->addWidget(colouredLabel(QStringLiteral("%1.").arg(i + 1), theme.color(Role::TextSecondary), 12, box));
        QPushButton* open = textButton(link, Role::BrandGreen, box);
        open->setObjectName(QStringLiteral("link_%1").arg(i));
        // Setting a style sheet replaces the previous one, so the sheet from textButton is put in
        // front to keep its colour and padding.
        open->setStyleSheet(open->styleSheet() +
                            QStringLiteral("QPushButton { text-decoration: underline; text-align: left; }"));
        open->setToolTip(plainToolTip(link));
        open->setMinimumWidth(40);
        // Ignoring the width hint stops a long URL from forcing the column wider than the panel.
        // The button takes the space left over, at least 40 pixels, and the tooltip carries the
        // link in full.
        open->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        connect(open, &QPushButton::clicked, this, [this, link] { launchFromDialog(m_context.urls, link); });
        row->addWidget(open, 1);
        auto* copy = new QPushButton(QStringLiteral("⧉"), box);
        copy->setObjectName(QStringLiteral("copy_%1").arg(i));
        copy->setProperty("textButton", true);
        copy->setToolTip(QStringLiteral("Copy URL"));
        copy->setAccessibleName(QStringLiteral("Copy URL"));
        copy->setCursor(Qt::PointingHandCursor);
        connect(copy, &QPushButton::clicked, this, [this, link] {
            m_context.clipboard.setText(link);
            SnackBar::show(window(), QStringLiteral("URL copied to clipboard"), std::chrono::seconds(2));
        });
        row->addWidget(copy);
        column->addLayout(row);
    }
    return box;
}

// An email without a flag yields an empty string, which equals the initial m_shownFlag. The test
// on m_actions is what lets the first call build the row all the same; later calls return early
// unless this email's flag changed, so changes to other emails cost nothing here.
void EmailDetailDialog::renderActions() {
    const QString flag = m_context.state.flags().value(m_email.uid);
    if (m_actions && flag == m_shownFlag) return;
    m_shownFlag = flag;
    if (m_actions) {
        // The old row leaves the layout and the dialog at once, so a search by object name finds
        // only the new chips. Its deletion waits for the event loop, because the change may arrive
        // while one of its own chips is still handling a click.
        m_actionHolder->removeWidget(m_actions);
        m_actions->hide();
        m_actions->setParent(nullptr);
        m_actions->deleteLater();
    }
    m_actions = new QWidget(this);
    auto* row = new QHBoxLayout(m_actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    const bool applied = flag == ResultsText::applied;
    auto* apply = new ActionChip(applied ? QStringLiteral("Applied ✓") : QStringLiteral("Mark Applied"), Role::Success,
                                 applied, 0.35, m_actions);
    apply->setObjectName(QStringLiteral("detailApplied"));
    apply->setGlyph(applied ? QStringLiteral("✔") : QStringLiteral("✓"));
    apply->setToolTip(applied ? QStringLiteral("Tap to remove Applied mark") : QStringLiteral("Mark as Applied"));
    AppState& state = m_context.state;
    const QString uid = m_email.uid;
    // `applied` is the value at build time, and the rebuild on a changed flag keeps it in step
    // with the text shown. An applied email loses its flag on a click; one with no flag or a
    // different one is set to applied. The label changes only once the state notifies.
    connect(apply, &QAbstractButton::clicked, this, [&state, uid, applied] {
        runAction(&state, applied ? state.removeFlag(uid) : state.setFlag(uid, ResultsText::applied),
                  [](const QString&) {});
    });
    auto* hide = new ActionChip(QStringLiteral("Not Interested"), Role::Alert, false, 0.35, m_actions);
    hide->setObjectName(QStringLiteral("detailNotInterested"));
    hide->setGlyph(QStringLiteral("⊖"));
    hide->setToolTip(QStringLiteral("Hide this email from results"));
    // This is the one path that ends in accept(); the close buttons and a press beside the panel
    // end in reject(). The uid is copied, while the state is used by reference and must still
    // exist at the click.
    connect(hide, &QAbstractButton::clicked, this, [this, &state, uid] {
        runAction(&state, state.setFlag(uid, ResultsText::notInterested), [](const QString&) {});
        accept();
    });
    row->addWidget(apply);
    row->addWidget(hide);
    row->addStretch(1);
    QPushButton* close = textButton(QStringLiteral("Close"), Role::TextButton, m_actions);
    close->setObjectName(QStringLiteral("detailCloseButton"));
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    row->addWidget(close);
    m_actionHolder->addWidget(m_actions);
}
