#include "screens/results/email_card.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "components/action_chip.h"
#include "components/pill_badge.h"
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

ResultsText::CardStatus EmailCard::status() const {
    const QString& category = m_email.classification.category;
    const int jobs = static_cast<int>(m_email.classification.jobs.size());
    const QString flag = m_context.state.flags().value(m_email.uid);
    ResultsText::CardStatus s;
    if (category == QLatin1String("JOB_LISTING")) {
        s.applied = m_context.state.hasAnyJobApplied(m_email.uid, jobs);
        s.passed = !s.applied && m_context.state.hasAnyJobPassed(m_email.uid, jobs);
        s.appliedCount = m_context.state.appliedJobCount(m_email.uid, jobs);
    }
    if (category == QLatin1String("INTERVIEW_REQUEST")) {
        s.responded = flag == ResultsText::responded;
        s.scheduled = flag == ResultsText::scheduled;
    }
    return s;
}

void EmailCard::refresh(const std::optional<EmailItem>& email) {
    if (email) m_email = *email;
    rebuild();
}

void EmailCard::toggle() {
    m_expanded = !m_expanded;
    m_seen = true;
    rebuild();
    emit toggled(m_email.uid, m_expanded, m_seen);
}

void EmailCard::rebuild() {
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
    m_statusColour = ResultsText::statusColour(status());
    m_builtSurface = themeOf(this).colors.surface;
    auto* body = new QWidget(this);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(buildHeader(body, m_statusColour));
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
    m_rebuilding = false;
    update();
}

QWidget* EmailCard::buildHeader(QWidget* parent, const std::optional<Role>& statusColour) {
    const Theme theme = themeOf(this);
    auto* header = new QWidget(parent);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    if (m_seen && !statusColour && !m_expanded) row->addWidget(new SeenDot(header), 0, Qt::AlignVCenter);
    auto* stripe = new QFrame(header);
    stripe->setObjectName(QStringLiteral("cardStripe"));
    stripe->setFixedSize(4, 34);
    stripe->setStyleSheet(QStringLiteral("background: %1; border-radius: 2px;")
                              .arg(cssColor(theme.color(statusColour.value_or(m_section)))));
    row->addWidget(stripe);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    const QString subject = m_email.subject.isEmpty() ? QStringLiteral("(no subject)") : m_email.subject;
    QLabel* subjectLabel = colouredLabel(subject, theme.color(Role::TextPrimary), 14, header, 600);
    subjectLabel->setObjectName(QStringLiteral("cardSubject"));
    subjectLabel->setWordWrap(true);
    subjectLabel->setMaximumHeight(subjectLabel->fontMetrics().lineSpacing() * 2 + 4);
    titles->addWidget(subjectLabel);
    QLabel* sender = colouredLabel(m_email.sender, theme.color(Role::TextSecondary), 12, header);
    sender->setObjectName(QStringLiteral("cardSender"));
    sender->setMinimumWidth(40);
    titles->addWidget(sender);
    row->addLayout(titles, 1);

    if (m_context.state.corrections().contains(m_email.uid)) {
        auto* corrected = new PillBadge(QStringLiteral("Corrected ✎"), Role::Mint, header);
        corrected->setObjectName(QStringLiteral("correctedBadge"));
        row->addWidget(corrected);
    }
    if (!m_email.classification.resumeMatch) {
        auto* weak = new PillBadge(QStringLiteral("Weak match"), Role::Amber, header);
        weak->setObjectName(QStringLiteral("weakMatch"));
        row->addWidget(weak);
    }
    if (const std::optional<ResultsText::StatusBadge> badge = ResultsText::statusBadge(status())) {
        auto* pill = new PillBadge(badge->text, badge->colour, header);
        pill->setObjectName(QStringLiteral("statusBadge"));
        row->addWidget(pill);
    }
    QLabel* chevron = colouredLabel(m_expanded ? QStringLiteral("⌃") : QStringLiteral("⌄"),
                                    theme.color(Role::TextSecondary), 16, header);
    chevron->setObjectName(QStringLiteral("chevron"));
    chevron->setAccessibleName(m_expanded ? QStringLiteral("Collapse") : QStringLiteral("Expand"));
    row->addWidget(chevron);
    return header;
}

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
        for (int i = 0; i < c.jobs.size(); ++i)
            column->addWidget(new JobTile(m_email.uid, i, c.jobs[i], m_context, parent));
    } else if (!m_email.links.isEmpty()) {
        column->addWidget(
            colouredLabel(QStringLiteral("Links extracted:"), theme.color(Role::TextSecondary), 12, parent));
        auto* chips = new FlowLayout(6, 6);
        for (const QString& link : m_email.links.mid(0, 5)) {
            auto* chip = new QPushButton(ResultsText::linkChipText(link), parent);
            chip->setObjectName(QStringLiteral("linkChip"));
            chip->setFlat(true);
            chip->setCursor(Qt::PointingHandCursor);
            chip->setToolTip(link);
            chip->setStyleSheet(
                QStringLiteral(
                    "color: %1; text-decoration: underline; border: none; padding: 2px; background: transparent;")
                    .arg(cssColor(theme.color(Role::BrandGreen))));
            connect(chip, &QPushButton::clicked, this,
                    [this, link] { launchFromCard(m_context.urls, link, window()); });
            chips->addWidget(chip);
        }
        column->addLayout(chips);
    }
    column->addWidget(divider(parent));
    column->addWidget(buildActionBar(parent));
}

void EmailCard::setEmailFlag(bool active, const QString& flag) {
    AppState& state = m_context.state;
    runAction(&state, active ? state.removeFlag(m_email.uid) : state.setFlag(m_email.uid, flag), [](const QString&) {});
}

QWidget* EmailCard::buildActionBar(QWidget* parent) {
    auto* bar = new QWidget(parent);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    const QString& category = m_email.classification.category;
    const QString flag = m_context.state.flags().value(m_email.uid);
    if (category == QLatin1String("JOB_LISTING")) {
        auto* hide = new ActionChip(QStringLiteral("Not Interested"), Role::Alert, false, 0.35, bar);
        hide->setObjectName(QStringLiteral("notInterested"));
        hide->setGlyph(QStringLiteral("⊖"));
        hide->setToolTip(QStringLiteral("Hide this entire email from results"));
        connect(hide, &QAbstractButton::clicked, this, [this] { setEmailFlag(false, ResultsText::notInterested); });
        row->addWidget(hide);
    } else if (category == QLatin1String("INTERVIEW_REQUEST")) {
        const bool responded = flag == ResultsText::responded, scheduled = flag == ResultsText::scheduled;
        auto* reply =
            new ActionChip(responded || scheduled ? QStringLiteral("Responded ✓") : QStringLiteral("Responded"),
                           Role::BrandGreen, responded, 0.35, bar);
        reply->setObjectName(QStringLiteral("responded"));
        reply->setGlyph(responded || scheduled ? QStringLiteral("◀") : QStringLiteral("◁"));
        reply->setToolTip(responded ? QStringLiteral("Tap to clear Responded mark")
                                    : QStringLiteral("Mark as Responded to recruiter"));
        connect(reply, &QAbstractButton::clicked, this,
                [this, responded] { setEmailFlag(responded, ResultsText::responded); });
        auto* plan = new ActionChip(scheduled ? QStringLiteral("Scheduled ✓") : QStringLiteral("Scheduled"),
                                    Role::Success, scheduled, 0.35, bar);
        plan->setObjectName(QStringLiteral("scheduled"));
        plan->setGlyph(scheduled ? QStringLiteral("▣") : QStringLiteral("□"));
        plan->setToolTip(scheduled ? QStringLiteral("Tap to clear Scheduled mark")
                                   : QStringLiteral("Mark interview as Scheduled"));
        connect(plan, &QAbstractButton::clicked, this,
                [this, scheduled] { setEmailFlag(scheduled, ResultsText::scheduled); });
        row->addWidget(reply);
        row->addWidget(plan);
    }
    row->addStretch(1);
    const bool corrected = m_context.state.corrections().contains(m_email.uid);
    auto* correct = new ActionChip(corrected ? QStringLiteral("Corrected ✎") : QStringLiteral("Correct ✎"), Role::Mint,
                                   corrected, 0.35, bar);
    correct->setObjectName(QStringLiteral("correct"));
    correct->setToolTip(corrected ? QStringLiteral("Tap to change or undo correction")
                                  : QStringLiteral("Tell Claude the correct category for this email"));
    connect(correct, &QAbstractButton::clicked, this, &EmailCard::openPicker);
    auto* view = new ActionChip(QStringLiteral("View Email"), Role::TextSecondary, false, 0.35, bar);
    view->setObjectName(QStringLiteral("viewEmail"));
    view->setGlyph(QStringLiteral("⧉"));
    view->setToolTip(QStringLiteral("View full email body and details"));
    connect(view, &QAbstractButton::clicked, this, [this] {
        if (m_context.openDetail) m_context.openDetail(m_email, m_section, window());
    });
    row->addWidget(correct);
    row->addWidget(view);
    return bar;
}

void EmailCard::openPicker() {
    const std::optional<QString> correction =
        m_context.state.corrections().contains(m_email.uid)
            ? std::optional<QString>(m_context.state.corrections().value(m_email.uid))
            : std::nullopt;
    auto* picker =
        new CategoryPicker(correction.value_or(m_email.classification.category), correction.has_value(), window());
    picker->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<EmailCard> card(this);
    const EmailItem email = m_email;
    AppState& state = m_context.state;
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
    if (m_statusColour) {
        const QColor tint = withOpacity(theme.color(*m_statusColour), 0.14);
        painter.setBrush(surface);
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 12, 12);
        painter.setBrush(tint);
        painter.setPen(QPen(withOpacity(theme.color(*m_statusColour), 0.6), 1.5));
    } else {
        painter.setBrush(surface);
        painter.setPen(QPen(theme.color(Role::Border), 1));
    }
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 12, 12);
}

void EmailCard::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) toggle();
    QFrame::mouseReleaseEvent(event);
}

void EmailCard::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    // Polishing sends palette changes too; only a new theme needs new content.
    if (event->type() != QEvent::PaletteChange || m_rebuilding || !m_body) return;
    if (themeOf(this).colors.surface != m_builtSurface) rebuild();
}
