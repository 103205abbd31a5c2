/*
 * Draws one email as a card that opens and closes on a click, with marks and actions that follow
 * the application state. rebuild replaces the whole content when the email, the expansion or the
 * theme changes, while showMarks updates badges, stripe and chips in place. Both work through
 * m_marks, a set of pointers into the current content that is valid until the next rebuild. Clicks
 * on chips change the state through runAction, and the card shows the result when refresh is
 * called. The status derived from flags and job marks decides the border, the stripe and the
 * badge.
 */
#include "screens/results/email_card.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "components/action_chip.h"
#include "components/framed_rect.h"
#include "components/pill_badge.h"
#include "components/plain_label.h"
#include "screens/results/category_picker.h"
#include "screens/results/flow_layout.h"
#include "screens/results/job_tile.h"
#include "screens/results/text_bits.h"
#include "screens/run_action.h"
#include "services/app_state.h"

namespace {

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setProperty("divider", true);
    line->setFixedHeight(1);
    return line;
}

// The small dot of a card that was opened and closed again.
class SeenDot : public QWidget {
public:
    explicit SeenDot(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("seenDot"));
        setFixedSize(8, 8);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(themeOf(this).color(Role::TextSecondary), 0.4));
        painter.drawEllipse(rect());
    }
};

}  // namespace

// The bar at the card's left edge, in the status colour or else the section's.
class CardStripe : public QWidget {
public:
    explicit CardStripe(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("cardStripe"));
        setFixedSize(4, 34);
    }
    // Called on every update of the marks, so an unchanged colour skips the repaint.
    void setColour(const QColor& colour) {
        if (colour == m_colour) return;
        m_colour = colour;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_colour);
        painter.drawRoundedRect(QRectF(rect()), 2, 2);
    }

private:
    QColor m_colour;
};

// The outer layout is made once and stays; rebuild swaps the single body widget inside it.
EmailCard::EmailCard(const EmailItem& email, Role section, CardContext& context, bool expanded, bool seen,
                     QWidget* parent)
    : QFrame(parent), m_email(email), m_section(section), m_context(context), m_expanded(expanded), m_seen(seen) {
    setObjectName(QStringLiteral("emailCard"));
    setAccessibleName(email.subject);
    setCursor(Qt::PointingHandCursor);
    m_frame = new QVBoxLayout(this);
    m_frame->setContentsMargins(14, 12, 14, 12);
    rebuild();
}

// Derives the status afresh from the state on each call. Only job listings and interview requests
// can get a mark; other categories return the default status.
ResultsText::CardStatus EmailCard::status() const {
    const QString& category = m_email.classification.category;
    const int jobs = static_cast<int>(m_email.classification.jobs.size());
    const QString flag = m_context.state.flags().value(m_email.uid);
    ResultsText::CardStatus s;
    if (category == QLatin1String("JOB_LISTING")) {
        s.applied = m_context.state.hasAnyJobApplied(m_email.uid, jobs);
        // An application outranks a pass: with three jobs, one applied to and one passed on,
        // applied is true and passed is false.
        s.passed = !s.applied && m_context.state.hasAnyJobPassed(m_email.uid, jobs);
        s.appliedCount = m_context.state.appliedJobCount(m_email.uid, jobs);
    }
    if (category == QLatin1String("INTERVIEW_REQUEST")) {
        s.responded = flag == ResultsText::responded;
        s.scheduled = flag == ResultsText::scheduled;
    }
    return s;
}

// Rebuilds only for an email that differs from the one shown. With no email or an equal one, just
// the marks are updated, so the widgets and the expansion stay as they are.
void EmailCard::refresh(const std::optional<EmailItem>& email) {
    if (email && !(*email == m_email)) {
        m_email = *email;
        rebuild();
        return;
    }
    showMarks();
}

void EmailCard::toggle() {
    m_expanded = !m_expanded;
    // Set on opening as well as closing and never reset here; the dot itself waits until the card
    // is closed.
    m_seen = true;
    rebuild();
    // Emitted after the rebuild, so a listener that measures the card finds its new content.
    emit toggled(m_email.uid, m_expanded, m_seen);
}

void EmailCard::rebuild() {
    // Adding and styling children can send palette changes to the card; this flag keeps
    // changeEvent from starting a second rebuild inside this one.
    m_rebuilding = true;
    // The old content may hold the button whose click led here: it goes when control is back in
    // the event loop.
    if (m_body) {
        m_frame->removeWidget(m_body);
        m_body->hide();
        // Out of the card at once, so nothing finds the old content any more.
        m_body->setParent(nullptr);
        m_body->deleteLater();
    }
    // These pointers lead into the old body, so they are cleared before buildHeader and addDetails
    // fill them again. Those of parts that are not built this time stay null, which the show
    // methods test for.
    m_marks = {};
    // Remembered so that changeEvent can tell a new theme from other palette changes.
    m_builtSurface = themeOf(this).colors.surface;
    auto* body = new QWidget(this);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(buildHeader(body));
    const Theme theme = themeOf(this);
    if (!m_email.classification.summary.isEmpty()) {
        QLabel* summary = colouredLabel(m_email.classification.summary, theme.color(Role::TextSecondary), 13, body);
        summary->setObjectName(QStringLiteral("cardSummary"));
        summary->setWordWrap(true);
        column->addWidget(summary);
    }
    if (m_expanded) addDetails(column, body);
    m_body = body;
    m_frame->addWidget(body);
    // Has to follow the building of header and details: the responded, scheduled and correction
    // chips are created without text and get it here.
    showMarks();
    m_rebuilding = false;
    update();
}

void EmailCard::showMarks() {
    // The status colour is settled first, because showHeaderMarks reads it for the stripe and the
    // dot, and paintEvent for the border.
    const std::optional<Role> colour = ResultsText::statusColour(status());
    if (colour != m_statusColour) {
        m_statusColour = colour;
        update();
    }
    showHeaderMarks();
    showActionMarks();
}

namespace {

// Puts `badge` into the header row at `index` when `wanted` and it is missing, or takes it out.
template <typename Make>
void keepIf(bool wanted, QWidget*& badge, QHBoxLayout* row, int index, Make make) {
    // Does nothing when the badge is already as wanted, so repeated calls neither duplicate nor
    // recreate it.
    if (wanted && !badge) {
        badge = make();
        row->insertWidget(index, badge, 0, Qt::AlignVCenter);
    } else if (!wanted && badge) {
        // Deleting the widget also takes it out of the layout. The caller's pointer becomes null,
        // so a later call can build a new badge.
        delete std::exchange(badge, nullptr);
    }
}

}  // namespace

void EmailCard::showHeaderMarks() {
    QHBoxLayout* row = m_marks.header;
    QWidget* header = row->parentWidget();
    m_marks.stripe->setColour(themeOf(this).color(m_statusColour.value_or(m_section)));
    // The dot marks a closed card that was opened before and has no status; a status colour takes
    // its place.
    keepIf(m_seen && !m_statusColour && !m_expanded, m_marks.seenDot, row, 0, [header] { return new SeenDot(header); });
    // keepIf needs a reference to a QWidget pointer, which a PillBadge pointer cannot bind to, so
    // a local copy goes in and is written back afterwards.
    QWidget* corrected = m_marks.corrected;
    // The position is looked up each time because the dot shifts it: the titles are at index 1
    // without the dot and 2 with it, so the badge goes to 2 or 3.
    keepIf(m_context.state.corrections().contains(m_email.uid), corrected, row, row->indexOf(m_marks.titles) + 1,
           [header] {
               auto* badge = new PillBadge(QStringLiteral("Corrected ✎"), Role::Mint, header);
               badge->setObjectName(QStringLiteral("correctedBadge"));
               return badge;
           });
    m_marks.corrected = static_cast<PillBadge*>(corrected);
    const std::optional<ResultsText::StatusBadge> badge = ResultsText::statusBadge(status());
    QWidget* status = m_marks.status;
    // Inserting at the chevron's index puts the badge directly before it, after a weak match badge
    // if there is one.
    keepIf(badge.has_value(), status, row, row->indexOf(m_marks.chevron), [header] {
        auto* pill = new PillBadge(QString(), Role::TextSecondary, header);
        pill->setObjectName(QStringLiteral("statusBadge"));
        return pill;
    });
    m_marks.status = static_cast<PillBadge*>(status);
    // Text and colour are set on every call, since the status can change while the same badge
    // stays in the row.
    if (badge) {
        m_marks.status->setText(badge->text);
        m_marks.status->setColourRole(badge->colour);
    }
}

// Builds the parts of the header that depend on the email and the expansion, and records the row,
// stripe, titles and chevron as anchors for showHeaderMarks.
QWidget* EmailCard::buildHeader(QWidget* parent) {
    const Theme theme = themeOf(this);
    auto* header = new QWidget(parent);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    m_marks.header = row;
    m_marks.stripe = new CardStripe(header);
    row->addWidget(m_marks.stripe);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    const QString subject = m_email.subject.isEmpty() ? QStringLiteral("(no subject)") : m_email.subject;
    QLabel* subjectLabel = colouredLabel(subject, theme.color(Role::TextPrimary), 14, header, 600);
    subjectLabel->setObjectName(QStringLiteral("cardSubject"));
    subjectLabel->setWordWrap(true);
    // Caps the wrapped subject at two lines plus 4 pixels: a line spacing of 18 gives 40. Longer
    // subjects are cut off.
    subjectLabel->setMaximumHeight(subjectLabel->fontMetrics().lineSpacing() * 2 + 4);
    titles->addWidget(subjectLabel);
    QLabel* sender = colouredLabel(m_email.sender, theme.color(Role::TextSecondary), 12, header);
    sender->setObjectName(QStringLiteral("cardSender"));
    // An explicit minimum replaces the label's own, so a long sender can shrink instead of forcing
    // the card wider.
    sender->setMinimumWidth(40);
    titles->addWidget(sender);
    row->addLayout(titles, 1);
    m_marks.titles = titles;

    if (!m_email.classification.resumeMatch) {
        auto* weak = new PillBadge(QStringLiteral("Weak match"), Role::Amber, header);
        weak->setObjectName(QStringLiteral("weakMatch"));
        row->addWidget(weak);
    }
    QLabel* chevron = colouredLabel(m_expanded ? QStringLiteral("⌃") : QStringLiteral("⌄"),
                                    theme.color(Role::TextSecondary), 16, header);
    chevron->setObjectName(QStringLiteral("chevron"));
    chevron->setAccessibleName(m_expanded ? QStringLiteral("Collapse") : QStringLiteral("Expand"));
    row->addWidget(chevron);
    m_marks.chevron = chevron;
    return header;
}

// Adds one line of glyph, label and value. The name becomes the value label's object name, and the
// value wraps up to three lines; with a line spacing of 16 the cap is 52 pixels.
void EmailCard::addRow(QVBoxLayout* column, QWidget* parent, const QString& name, const QString& glyph,
                       const QString& label, const QString& value, Role colour) {
    const Theme theme = themeOf(this);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    row->addWidget(colouredLabel(glyph, theme.color(Role::TextSecondary), 12, parent), 0, Qt::AlignTop);
    row->addWidget(colouredLabel(label + QStringLiteral(": "), theme.color(Role::TextSecondary), 12, parent), 0,
                   Qt::AlignTop);
    QLabel* shown = colouredLabel(value, theme.color(colour), 12, parent);
    shown->setObjectName(name);
    shown->setWordWrap(true);
    shown->setMaximumHeight(shown->fontMetrics().lineSpacing() * 3 + 4);
    row->addWidget(shown, 1);
    column->addLayout(row);
}

// Adds the part seen only on an expanded card. Empty fields get no row, and the list of links
// appears only for an email without jobs; otherwise each job tile is given the links.
void EmailCard::addDetails(QVBoxLayout* column, QWidget* parent) {
    const Classification& c = m_email.classification;
    const Theme theme = themeOf(this);
    column->addWidget(divider(parent));
    if (!c.action.isEmpty()) addRow(column, parent, "rowAction", "⚡", "Action", c.action, Role::Mint);
    if (const QString role = ResultsText::roleText(c); !role.isEmpty())
        addRow(column, parent, "rowRole", "⌂", "Role", role, Role::TextPrimary);
    if (!m_email.date.isEmpty()) addRow(column, parent, "rowDate", "◷", "Date", m_email.date, Role::TextSecondary);
    if (!c.jobs.isEmpty()) {
        column->addWidget(
            colouredLabel(QStringLiteral("Job listings in this email:"), theme.color(Role::Mint), 12, parent, 600));
        for (int i = 0; i < c.jobs.size(); ++i) {
            // A job is identified by the email's uid and its index in the list, so the order of
            // the tiles has to match the order of the jobs.
            m_marks.tiles << new JobTile(m_email.uid, i, c.jobs[i], m_email.links, m_context, parent);
            column->addWidget(m_marks.tiles.last());
        }
    } else if (!m_email.links.isEmpty()) {
        column->addWidget(
            colouredLabel(QStringLiteral("Links extracted:"), theme.color(Role::TextSecondary), 12, parent));
        auto* chips = new FlowLayout(6, 6);
        // Shows at most the first five links; a shorter list is taken whole.
        for (const QString& link : m_email.links.mid(0, 5)) {
            auto* chip = new QPushButton(ResultsText::linkChipText(link), parent);
            chip->setObjectName(QStringLiteral("linkChip"));
            chip->setFlat(true);
            chip->setCursor(Qt::PointingHandCursor);
            chip->setToolTip(plainToolTip(link));
            chip->setStyleSheet(
                QStringLiteral(
                    "color: %1; text-decoration: underline; border: none; padding: 2px; background: transparent;")
                    .arg(cssColor(theme.color(Role::BrandGreen))));
            // The link is captured by value, because the loop runs over a temporary list that is
            // gone by the time of a click.
            connect(chip, &QPushButton::clicked, this,
                    [this, link] { launchFromCard(m_context.urls, link, window()); });
            chips->addWidget(chip);
        }
        column->addLayout(chips);
    }
    column->addWidget(divider(parent));
    column->addWidget(buildActionBar(parent));
}

// Works as a toggle: an active chip removes the email's flag, an inactive one sets the given flag.
// The callback handed to runAction is empty, so this card shows no message from it.
void EmailCard::setEmailFlag(bool active, const QString& flag) {
    AppState& state = m_context.state;
    runAction(&state, active ? state.removeFlag(m_email.uid) : state.setFlag(m_email.uid, flag), [](const QString&) {});
}

namespace {

void showChip(ActionChip* chip, bool active, const QString& text, const QString& tip) {
    chip->setActive(active);
    chip->setText(text);
    chip->setAccessibleName(text);
    chip->setToolTip(tip);
}

}  // namespace

// Brings tiles and chips in line with the state. On a collapsed card there are no tiles and the
// chip pointers are null, so nothing happens.
void EmailCard::showActionMarks() {
    for (JobTile* tile : std::as_const(m_marks.tiles)) tile->refresh();
    const QString flag = m_context.state.flags().value(m_email.uid);
    if (m_marks.responded) {
        // Scheduled implies responded in the text but not in the active state. With the scheduled
        // flag set, the first chip reads "Responded ✓" yet is inactive, so a click on it sets the
        // responded flag instead of clearing the mark.
        const bool responded = flag == ResultsText::responded, scheduled = flag == ResultsText::scheduled;
        showChip(m_marks.responded, responded,
                 responded || scheduled ? QStringLiteral("Responded ✓") : QStringLiteral("Responded"),
                 responded ? QStringLiteral("Tap to clear Responded mark")
                           : QStringLiteral("Mark as Responded to recruiter"));
        m_marks.responded->setGlyph(responded || scheduled ? QStringLiteral("◀") : QStringLiteral("◁"));
        showChip(
            m_marks.scheduled, scheduled, scheduled ? QStringLiteral("Scheduled ✓") : QStringLiteral("Scheduled"),
            scheduled ? QStringLiteral("Tap to clear Scheduled mark") : QStringLiteral("Mark interview as Scheduled"));
        m_marks.scheduled->setGlyph(scheduled ? QStringLiteral("▣") : QStringLiteral("□"));
    }
    if (m_marks.correct) {
        const bool corrected = m_context.state.corrections().contains(m_email.uid);
        showChip(m_marks.correct, corrected, corrected ? QStringLiteral("Corrected ✎") : QStringLiteral("Correct ✎"),
                 corrected ? QStringLiteral("Tap to change or undo correction")
                           : QStringLiteral("Tell Claude the correct category for this email"));
    }
}

// Chooses the chips by category: hiding for job listings, the two progress marks for interview
// requests. The correction and view chips come last for every category, pushed to the right by the
// stretch.
QWidget* EmailCard::buildActionBar(QWidget* parent) {
    auto* bar = new QWidget(parent);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    const QString& category = m_email.classification.category;
    // The marks the chips show are set by showActionMarks; a click acts on what its chip shows.
    if (category == QLatin1String("JOB_LISTING")) {
        auto* hide = new ActionChip(QStringLiteral("Not Interested"), Role::Alert, false, 0.35, bar);
        hide->setObjectName(QStringLiteral("notInterested"));
        hide->setGlyph(QStringLiteral("⊖"));
        hide->setToolTip(QStringLiteral("Hide this entire email from results"));
        // Passing false means a click always sets the flag; this chip has no way to clear it.
        connect(hide, &QAbstractButton::clicked, this, [this] { setEmailFlag(false, ResultsText::notInterested); });
        row->addWidget(hide);
    } else if (category == QLatin1String("INTERVIEW_REQUEST")) {
        m_marks.responded = new ActionChip(QString(), Role::BrandGreen, false, 0.35, bar);
        m_marks.responded->setObjectName(QStringLiteral("responded"));
        // The chip's active state is read at the time of the click, so it reflects the latest
        // showActionMarks.
        connect(m_marks.responded, &QAbstractButton::clicked, this,
                [this, chip = m_marks.responded] { setEmailFlag(chip->active(), ResultsText::responded); });
        m_marks.scheduled = new ActionChip(QString(), Role::Success, false, 0.35, bar);
        m_marks.scheduled->setObjectName(QStringLiteral("scheduled"));
        connect(m_marks.scheduled, &QAbstractButton::clicked, this,
                [this, chip = m_marks.scheduled] { setEmailFlag(chip->active(), ResultsText::scheduled); });
        row->addWidget(m_marks.responded);
        row->addWidget(m_marks.scheduled);
    }
    row->addStretch(1);
    m_marks.correct = new ActionChip(QString(), Role::Mint, false, 0.35, bar);
    m_marks.correct->setObjectName(QStringLiteral("correct"));
    connect(m_marks.correct, &QAbstractButton::clicked, this, &EmailCard::openPicker);
    auto* view = new ActionChip(QStringLiteral("View Email"), Role::TextSecondary, false, 0.35, bar);
    view->setObjectName(QStringLiteral("viewEmail"));
    view->setGlyph(QStringLiteral("⧉"));
    view->setToolTip(QStringLiteral("View full email body and details"));
    connect(view, &QAbstractButton::clicked, this, [this] {
        // The callback is optional; calling an empty std::function would throw.
        if (m_context.openDetail) m_context.openDetail(m_email, m_section, window());
    });
    row->addWidget(m_marks.correct);
    row->addWidget(view);
    return bar;
}

// Opens the dialog without blocking and acts when it finishes. An existing correction is shown as
// the current category in place of the original classification.
void EmailCard::openPicker() {
    const std::optional<QString> correction =
        m_context.state.corrections().contains(m_email.uid)
            ? std::optional<QString>(m_context.state.corrections().value(m_email.uid))
            : std::nullopt;
    // The window is the parent, so the dialog can outlive this card if the card is removed in the
    // meantime.
    auto* picker =
        new CategoryPicker(correction.value_or(m_email.classification.category), correction.has_value(), window());
    picker->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<EmailCard> card(this);
    const EmailItem email = m_email;
    AppState& state = m_context.state;
    // The handler holds copies of the email and the correction as they were at opening, and does
    // not touch the card. The dialog is its context object, so the connection ends with it; the
    // state is held by reference and must outlive the dialog.
    connect(picker, &QDialog::finished, picker, [picker, email, correction, &state] {
        const PickerOutcome outcome = pickerOutcome(picker->choice(), email.classification.category, correction);
        // A failed correction leaves the corrections as they were and shows nothing.
        if (outcome.kind == PickerOutcome::Undo)
            runAction(&state, state.undoCorrection(email.uid), [](const QString&) {});
        if (outcome.kind == PickerOutcome::Record)
            runAction(&state, state.addCorrection(email, outcome.code), [](const QString&) {});
    });
    picker->open();
}

void EmailCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Theme theme = themeOf(this);
    const QColor surface = theme.color(Role::Surface);
    // The inset is half of the wider 1.5 frame, which leaves room for the stroke inside the
    // widget.
    const QRectF outline = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    if (m_statusColour) {
        const QColor status = theme.color(*m_statusColour);
        // The tint is mixed with the surface first, and the border then with that fill, so the
        // border matches what it is drawn on.
        const QColor fill = over(withOpacity(status, 0.14), surface);
        paintFramedRect(painter, outline, 12, 1.5, over(withOpacity(status, 0.6), fill), fill);
    } else {
        paintFramedRect(painter, outline, 12, 1, over(theme.color(Role::Border), surface), surface);
    }
}

void EmailCard::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing outside the card cancels the click. Buttons inside the card take their own mouse
    // events, so using a chip does not also toggle it.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) toggle();
    QFrame::mouseReleaseEvent(event);
}

void EmailCard::changeEvent(QEvent* event) {
    // A palette change can arrive before the first content exists or during a rebuild; both are
    // ignored.
    QFrame::changeEvent(event);
    // Polishing sends palette changes too; only a new theme needs new content.
    if (event->type() != QEvent::PaletteChange || m_rebuilding || !m_body) return;
    // Labels and link chips get their colours when they are built, so they need new content to
    // follow a theme. The surface colour stands for the whole theme in this comparison.
    if (themeOf(this).colors.surface != m_builtSurface) rebuild();
}
