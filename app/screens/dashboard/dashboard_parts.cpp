/*
 * Builds the dashboard's widgets from plain values: tinted boxes for warnings, errors and the
 * auto-scan badge, the table of runs, the first-run card and the reset dialog. The builders hand
 * back a frame owned by the parent they are given and keep no link to the values, so new data or a
 * new theme needs a fresh call. Colours are put into style sheets at build time. Clicks travel
 * back through callbacks copied into the widgets, or, for the dialog, through accept and reject;
 * the code that built them does the work.
 */
#include "screens/dashboard/dashboard_parts.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "components/app_mark.h"
#include "components/icons.h"
#include "components/plain_label.h"
#include "components/spinner.h"
#include "present/cost_text.h"
#include "present/dashboard_text.h"
#include "screens/dialog_theme.h"
#include "screens/results/text_bits.h"
#include "theme/banner_colors.h"
#include "theme/theme.h"

namespace {

// The sheet selects the frame by its object name, so the fill and border stay on this box and do
// not spread to frames or labels inside it. Renaming the box afterwards would drop its look,
// because the selector would no longer match.
QFrame* tintedBox(const QString& name, const QColor& fill, const QColor& outline, QWidget* parent, int radius = 10) {
    auto* box = new QFrame(parent);
    box->setObjectName(name);
    // The first arg call fills %1 to %3 in one pass and the second fills the remaining %4, so a
    // radius of 16 ends up as "border-radius: 16px".
    box->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: %4px; }")
                           .arg(name, cssColor(fill), cssColor(outline))
                           .arg(radius));
    return box;
}

// A row of the history table: a click anywhere on it chooses its run.
class RunRow : public QWidget {
public:
    RunRow(std::function<void()> onClick, QWidget* parent) : QWidget(parent), m_onClick(std::move(onClick)) {
        setObjectName(QStringLiteral("historyRow"));
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // Acts on release, as a button does. Qt sends the release to where the press began, so the
    // rect test drops a press that was dragged off the row before letting go. Child labels have to
    // leave mouse events unaccepted, or a click on their text would not reach the row.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) m_onClick();
    }

private:
    // Called without a check, so it must hold a function; historyTable passes a lambda for each
    // row.
    std::function<void()> m_onClick;
};

// The glowing success-green dot of the auto-scan badge.
class GlowDot : public QWidget {
public:
    explicit GlowDot(QWidget* parent) : QWidget(parent) { setFixedSize(14, 14); }

protected:
    // Paints two circles, the larger first so that the solid one lies on top: a halo at a quarter
    // opacity across the full 14 px, then the dot inset by 4 px on each side, which leaves 14 - 4
    // - 4 = 6 px.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(FixedColors::successGreen, 0.25));
        painter.drawEllipse(rect());
        painter.setBrush(FixedColors::successGreen);
        painter.drawEllipse(QRectF(rect()).adjusted(4, 4, -4, -4));
    }
};

// A label that cuts its text with an ellipsis to the width it gets.
class ElidedLabel : public PlainLabel {
public:
    // The base label starts without text; the visible text is set in resizeEvent, once a width is
    // known. The tooltip and accessible name hold the whole text, so nothing is lost when the
    // label is cut.
    ElidedLabel(const QString& text, QWidget* parent) : PlainLabel(parent), m_full(text) {
        setMinimumWidth(60);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        setAccessibleName(text);
        setToolTip(text);
    }
    const QString& fullText() const { return m_full; }
    // Measures the full text and not the shown one. If it followed the shown text, a label once
    // shortened would ask for the shorter width and not grow back when room returns. The 4 px are
    // slack on top of the measured width.
    QSize sizeHint() const override {
        return {fontMetrics().horizontalAdvance(m_full) + 4, QLabel::sizeHint().height()};
    }
    // Lets a layout squeeze the label down to 60 px however long the text is; the base class would
    // ask for more room for long text.
    QSize minimumSizeHint() const override { return {60, QLabel::minimumSizeHint().height()}; }

protected:
    // Cuts from m_full each time, so widening brings the words back. Setting the text here does
    // not change the width the label asks for, since sizeHint works from m_full, and so the layout
    // settles instead of resizing again and again.
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        setText(fontMetrics().elidedText(m_full, Qt::ElideRight, width()));
    }

private:
    QString m_full;
};

QPushButton* raisedButton(const QString& text, const QString& name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setProperty("raised", true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

// The message label takes the spare width and wraps, while the sign stays level with the first
// line. The text is also the box's accessible name, so the panel reads as one thing.
QFrame* warningPanel(const QString& text, QWidget* parent) {
    QFrame* box = tintedBox(QStringLiteral("warningPanel"), BannerColors::warningFill,
                            withOpacity(FixedColors::amber, 0.4), parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(14, 10, 14, 10);
    row->addWidget(colouredLabel(QStringLiteral("⚠"), FixedColors::amber, 15, box), 0, Qt::AlignTop);
    QLabel* message = colouredLabel(text, FixedColors::amber, 13, box);
    message->setObjectName(QStringLiteral("warningText"));
    message->setWordWrap(true);
    row->addWidget(message, 1);
    box->setAccessibleName(text);
    return box;
}

// One test on the error text picks the ink, fill and sign together, so the amber and red looks
// cannot mix. The title comes from the same text through DashboardText::errorTitle, which has to
// agree with creditsExhausted on what counts as exhausted credit.
QFrame* errorBanner(const QString& error, QWidget* parent) {
    const bool credits = DashboardText::creditsExhausted(error);
    const QColor ink = credits ? FixedColors::amber : FixedColors::alertRed;
    QFrame* box =
        tintedBox(QStringLiteral("errorBanner"), credits ? BannerColors::creditsFill : BannerColors::errorFill,
                  withOpacity(ink, 0.5), parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    row->addWidget(colouredLabel(credits ? QStringLiteral("▤") : QStringLiteral("⊗"), ink, 20, box), 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    QLabel* title = colouredLabel(DashboardText::errorTitle(error), ink, 14, box, 600);
    title->setObjectName(QStringLiteral("errorTitle"));
    column->addWidget(title);
    QLabel* text = colouredLabel(error, withOpacity(ink, 0.85), 12, box);
    text->setObjectName(QStringLiteral("errorText"));
    text->setWordWrap(true);
    // Lets the user mark the error with the mouse and copy it.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(text);
    row->addLayout(column, 1);
    return box;
}

// Draws a pill that is as wide as its text and no wider. When the page is narrower than that, the
// box shrinks and the ElidedLabel inside shortens the text.
QFrame* autoScanBadge(const QString& text, QWidget* parent) {
    QFrame* box = tintedBox(QStringLiteral("autoScanBadge"), withOpacity(FixedColors::brandGreen, 0.08),
                            withOpacity(FixedColors::brandGreen, 0.25), parent, 16);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(12, 6, 14, 6);
    row->setSpacing(8);
    row->addWidget(new GlowDot(box));
    auto* label = new ElidedLabel(text, box);
    label->setObjectName(QStringLiteral("autoScanText"));
    label->setStyleSheet(QStringLiteral("color: %1; font-size: 12px; background: transparent; border: none;")
                             .arg(cssColor(FixedColors::mint)));
    row->addWidget(label, 1);
    // Maximum makes the size hint the upper limit for the width, so spare room in the page does
    // not stretch the pill.
    box->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return box;
}

// Each row is a widget with its own layout, not a cell range in a shared grid, so that the whole
// row can take the click. The columns line up because header and rows share the same weights and
// margins. An empty list gives a card with just the header and the rule. `onRun` must be callable,
// as rows call it unchecked.
QFrame* historyTable(const QList<ScanRun>& runs, const PriceTable& prices, std::function<void(qint64)> onRun,
                     QWidget* parent) {
    const Theme theme = themeOf(parent);
    auto* card = new QFrame(parent);
    card->setObjectName(QStringLiteral("historyTable"));
    card->setProperty("card", true);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 12, 16, 8);
    column->setSpacing(0);
    // Column weights in the order of the titles. They add up to 10, so the date gets about three
    // tenths of the width and the cost about two tenths. A new column needs a weight here, a title
    // and a cell in each row.
    const int stretch[] = {3, 2, 1, 1, 1, 2};
    // Lays one row's cells out with the shared weights. The cell's position indexes `stretch`, so
    // a list may hold at most six cells.
    const auto line = [&](QWidget* holder, const QList<QLabel*>& cells) {
        auto* row = new QHBoxLayout(holder);
        row->setContentsMargins(0, 8, 0, 8);
        for (int i = 0; i < cells.size(); ++i) row->addWidget(cells[i], stretch[i]);
    };
    const QColor secondary = theme.color(Role::TextSecondary);
    auto* header = new QWidget(card);
    QList<QLabel*> titles;
    // The order must match the cells handed to `line` for each run below; nothing else ties a
    // title to its figure.
    for (const char* title : {"Date", "Scanned", "Interviews", "Listings", "Rejections", "Cost"})
        titles << colouredLabel(QString::fromUtf8(title), secondary, 12, header, 600);
    line(header, titles);
    column->addWidget(header);
    auto* rule = new QFrame(card);
    rule->setProperty("divider", true);
    rule->setFixedHeight(1);
    column->addWidget(rule);
    for (const ScanRun& run : runs) {
        // Copies the id and the callback into the row, since `run` refers to an element of the
        // caller's list, which may be gone by the time of the click.
        auto* row = new RunRow([onRun, id = run.id] { onRun(id); }, card);
        QLabel* date = colouredLabel(DashboardText::historyDate(run.runAt), theme.color(Role::TextPrimary), 13, row);
        date->setObjectName(QStringLiteral("historyDate"));
        // The cell and its tooltip are worked out from the same usage and prices, so the short
        // cost and its detail agree.
        QLabel* cost = colouredLabel(CostText::runCost(run.usage, prices), secondary, 13, row);
        cost->setObjectName(QStringLiteral("historyCost"));
        cost->setToolTip(CostText::runCostDetail(run.usage, prices));
        line(row, {date, colouredLabel(QString::number(run.emailsScanned), secondary, 13, row),
                   colouredLabel(QString::number(run.interviews), FixedColors::successGreen, 13, row),
                   colouredLabel(QString::number(run.jobListings), FixedColors::amber, 13, row),
                   colouredLabel(QString::number(run.rejections), FixedColors::alertRed, 13, row), cost});
        column->addWidget(row);
    }
    return card;
}

namespace {

// Builds one line of the checklist. A done step swaps its number for a tick, turns the circle
// green and strikes the title through in normal weight; an open one keeps its number and a bold
// title. The wording comes from DashboardText::step, which is also told whether the step is done.
QWidget* stepRow(int number, bool done, QWidget* parent) {
    const Theme theme = themeOf(parent);
    const DashboardText::Step step = DashboardText::step(number, done);
    auto* holder = new QWidget(parent);
    holder->setObjectName(QStringLiteral("step%1").arg(number));
    holder->setProperty("done", done);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 6, 0, 6);
    row->setSpacing(14);
    auto* circle = new PlainLabel(done ? QStringLiteral("✓") : QString::number(number), holder);
    circle->setAlignment(Qt::AlignCenter);
    // A fixed 30 px square with the 15 px radius from the sheets below gives a true circle; change
    // both together.
    circle->setFixedSize(30, 30);
    const QColor success = FixedColors::successGreen;
    circle->setStyleSheet(
        done ? QStringLiteral("color: %1; background: %2; border: 1px solid %3; border-radius: 15px; font-weight: 700;")
                   .arg(cssColor(success), cssColor(withOpacity(success, 0.15)), cssColor(withOpacity(success, 0.6)))
             : QStringLiteral("color: %1; background: %2; border: 1px solid %3; border-radius: 15px; font-weight: 600;")
                   .arg(cssColor(theme.color(Role::TextPrimary)), cssColor(theme.color(Role::Background)),
                        cssColor(theme.color(Role::Border))));
    row->addWidget(circle, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel* title = colouredLabel(step.title, theme.color(done ? Role::TextSecondary : Role::TextPrimary), 14, holder,
                                  done ? 400 : 600);
    title->setObjectName(QStringLiteral("stepTitle"));
    // Appended, because setStyleSheet replaces the whole sheet and would throw away what
    // colouredLabel had put there.
    if (done) title->setStyleSheet(title->styleSheet() + QStringLiteral("text-decoration: line-through;"));
    texts->addWidget(title);
    QLabel* description = colouredLabel(step.description, theme.color(Role::TextSecondary), 12, holder);
    description->setObjectName(QStringLiteral("stepDescription"));
    description->setWordWrap(true);
    texts->addWidget(description);
    row->addLayout(texts, 1);
    return holder;
}

}  // namespace

// The header and the three steps are there in each state; the footer shows one of three things:
// the way to Settings while a step is open, the progress of a running scan, or the scan button
// with any last error.
QFrame* gettingStartedCard(const GettingStarted& v, QWidget* parent) {
    const Theme theme = themeOf(parent);
    auto* card = new QFrame(parent);
    card->setObjectName(QStringLiteral("gettingStarted"));
    card->setProperty("card", true);
    auto* column = new QVBoxLayout(card);
    // Margins of 1 px let the header's tint run almost to the card's edges. The header, steps and
    // footer bring their own 20 px side margins.
    column->setContentsMargins(1, 1, 1, 16);
    column->setSpacing(0);

    auto* header = new QFrame(card);
    header->setObjectName(QStringLiteral("welcomeHeader"));
    header->setStyleSheet(QStringLiteral("QFrame#welcomeHeader { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, "
                                         "stop:0 %1, stop:1 %2); border-top-left-radius: 12px; "
                                         "border-top-right-radius: 12px; }")
                              .arg(cssColor(withOpacity(FixedColors::brandGreen, 0.12)),
                                   cssColor(withOpacity(FixedColors::brandGreen, 0.04))));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(20, 18, 20, 18);
    headerRow->setSpacing(14);
    headerRow->addWidget(new AppMark(44, header));
    auto* words = new QVBoxLayout;
    words->addWidget(
        colouredLabel(QStringLiteral("Welcome to Quillory"), theme.color(Role::TextPrimary), 18, header, 700));
    words->addWidget(colouredLabel(QStringLiteral("Complete three steps to run your first scan"),
                                   theme.color(Role::TextSecondary), 13, header));
    headerRow->addLayout(words, 1);
    column->addWidget(header);

    auto* steps = new QVBoxLayout;
    steps->setContentsMargins(20, 14, 20, 8);
    steps->addWidget(stepRow(1, v.apiKeySet, card));
    steps->addWidget(stepRow(2, v.accountsConfigured, card));
    steps->addWidget(stepRow(3, v.resumeReady, card));
    column->addLayout(steps);

    auto* footer = new QVBoxLayout;
    footer->setContentsMargins(20, 6, 20, 0);
    footer->setSpacing(8);
    // An open step is tested before a running scan. With the API key missing and `scanning` true,
    // the footer still offers Settings and shows no progress.
    const bool allDone = v.apiKeySet && v.accountsConfigured && v.resumeReady;
    if (!allDone) {
        auto* open = new QPushButton(QStringLiteral("Open Settings to get started"), card);
        open->setObjectName(QStringLiteral("openSettings"));
        open->setIcon(makeIcon(Icon::Settings, FixedColors::mint, 16));
        open->setCursor(Qt::PointingHandCursor);
        open->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: 1px solid %2; border-radius: 8px; "
                                           "padding: 8px 16px; background: transparent; }")
                                .arg(cssColor(FixedColors::mint), cssColor(withOpacity(FixedColors::mint, 0.5))));
        // The function is copied into the connection, so the card does not need `v` later. It is
        // called unchecked, so the caller must set it whenever a step can be open.
        QObject::connect(open, &QPushButton::clicked, card, [f = v.openSettings] { f(); });
        footer->addWidget(open, 0, Qt::AlignLeft);
    } else if (v.scanning) {
        auto* row = new QHBoxLayout;
        row->addWidget(new Spinner(20, card));
        // Falls back to a general text until the scan has progress to report, so the spinner does
        // not stand alone.
        QLabel* progress = colouredLabel(v.scanProgress.isEmpty() ? QStringLiteral("Scanning…") : v.scanProgress,
                                         theme.color(Role::TextSecondary), 13, card);
        progress->setObjectName(QStringLiteral("scanProgress"));
        row->addWidget(progress, 1);
        footer->addLayout(row);
    } else {
        QPushButton* scan = raisedButton(QStringLiteral("Scan Inbox Now"), QStringLiteral("scanNow"), card);
        scan->setIcon(makeIcon(Icon::Radar, Qt::white, 18));
        // An empty `scan` is how the caller says that a scan cannot run: the button is still
        // shown, but greyed out.
        scan->setEnabled(static_cast<bool>(v.scan));
        QObject::connect(scan, &QPushButton::clicked, card, [f = v.scan] {
            if (f) f();
        });
        footer->addWidget(scan, 0, Qt::AlignLeft);
        footer->addWidget(
            colouredLabel(QStringLiteral("All set! Your first scan will classify emails from the last 48 hours."),
                          theme.color(Role::TextSecondary), 12, card));
        // Reached when the setup is complete and no scan is running, so an old error disappears as
        // soon as a new scan starts.
        if (v.scanError) {
            QLabel* error = colouredLabel(*v.scanError, FixedColors::alertRed, 12, card);
            error->setObjectName(QStringLiteral("firstScanError"));
            error->setWordWrap(true);
            footer->addWidget(error);
        }
    }
    column->addLayout(footer);
    return card;
}

// The dialog just asks. Its buttons close it with accept or reject, and whoever opened it does the
// clearing on acceptance.
ResetConfirmation::ResetConfirmation(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("resetConfirmation"));
    setWindowTitle(QStringLiteral("Reset Seen Emails?"));
    // Comes before themeOf(this) and before the sheet is extended, so that both steps work on the
    // dialog as adoptTheme leaves it.
    adoptTheme(this, parent);
    const Theme theme = themeOf(this);
    // Adds to the sheet the dialog already has instead of replacing it. The selector names this
    // dialog, so the surface colour is not forced on its buttons and labels.
    setStyleSheet(
        styleSheet() +
        QStringLiteral("\nQDialog#resetConfirmation { background: %1; }").arg(cssColor(theme.color(Role::Surface))));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 18);
    column->setSpacing(12);
    column->addWidget(
        colouredLabel(QStringLiteral("Reset Seen Emails?"), theme.color(Role::TextPrimary), 18, this, 600));
    QLabel* text =
        colouredLabel(QStringLiteral("This clears the scanner's memory of which emails it has already processed.\n\n"
                                     "The next scan will re-fetch and re-classify all emails in your inbox.\n\n"
                                     "Your scan history and results are not affected."),
                      theme.color(Role::TextSecondary), 13, this);
    text->setWordWrap(true);
    column->addWidget(text);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("resetCancel"));
    cancel->setProperty("textButton", true);
    QPushButton* reset = raisedButton(QStringLiteral("Reset"), QStringLiteral("resetConfirm"), this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(reset, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(cancel);
    buttons->addWidget(reset);
    column->addLayout(buttons);
    setMinimumWidth(420);
}
