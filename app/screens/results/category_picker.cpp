/*
 * Shows a modal list of categories and turns the user's pick into an action on an email. The
 * dialog builds one button per entry of a fixed list, and each click goes through choose, which
 * stores the value and closes the dialog. Closing it in another way leaves the choice empty.
 * pickerOutcome is separate from the widget: the caller passes it the choice with the email's
 * category and held correction, and learns whether to do nothing, undo or record.
 */
#include "screens/results/category_picker.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "components/plain_label.h"
#include "screens/dialog_theme.h"
#include "theme/theme.h"

namespace {

struct Option {
    QString code;
    QString label;
    QString glyph;
    Role colour;
};

// Built once on first use; the list order is the order of the buttons in the dialog.
const QList<Option>& options() {
    static const QList<Option> all{
        {QStringLiteral("INTERVIEW_REQUEST"), QStringLiteral("Interview Request"), QStringLiteral("✆"), Role::Success},
        {QStringLiteral("JOB_LISTING"), QStringLiteral("Job Listing"), QStringLiteral("▣"), Role::Amber},
        {QStringLiteral("REJECTION"), QStringLiteral("Rejection"), QStringLiteral("⊘"), Role::Alert},
        {QStringLiteral("IRRELEVANT"), QStringLiteral("Irrelevant"), QStringLiteral("∅"), Role::TextSecondary},
    };
    return all;
}

// One category to pick: filled and checked when it is the current one.
class OptionButton : public QPushButton {
public:
    OptionButton(const Option& option, bool current, QWidget* parent)
        : QPushButton(parent), m_option(option), m_current(current) {
        setObjectName(QStringLiteral("pick_") + option.code);
        // paintEvent draws the label itself without calling the base class, but the text set here
        // still feeds the button's size hint.
        setText(option.label);
        setAccessibleName(option.label);
        setCursor(Qt::PointingHandCursor);
        setMinimumHeight(40);
        setFlat(true);
    }
    bool current() const { return m_current; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const Theme theme = themeOf(this);
        const QColor colour = theme.color(m_option.colour);
        painter.setPen(QPen(m_current ? withOpacity(colour, 0.4) : theme.color(Role::Border), 1));
        painter.setBrush(m_current ? withOpacity(colour, 0.12) : QColor(Qt::transparent));
        // The half-pixel inset centres the one-pixel pen inside the widget, so the border is not
        // cut off at the edges.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        painter.setPen(colour);
        painter.drawText(rect().adjusted(14, 0, -14, 0), Qt::AlignVCenter | Qt::AlignLeft,
                         m_option.glyph + QStringLiteral("   ") + m_option.label);
        if (m_current) painter.drawText(rect().adjusted(14, 0, -14, 0), Qt::AlignVCenter | Qt::AlignRight, "✓");
    }

private:
    Option m_option;
    bool m_current;
};

}  // namespace

CategoryPicker::CategoryPicker(const QString& current, bool corrected, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("categoryPicker"));
    setWindowTitle(QStringLiteral("Correct Classification"));
    setAttribute(Qt::WA_StyledBackground);
    // Without a parent the dialog takes the background colour from its own theme.
    adoptTheme(this, parent,
               QStringLiteral("QDialog#categoryPicker { background: %1; }")
                   .arg(cssColor(themeOf(parent ? parent : this).color(Role::SurfaceAlt))));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 20, 22, 18);
    column->setSpacing(10);
    auto* title = new PlainLabel(QStringLiteral("Correct Classification"), this);
    title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 600;"));
    column->addWidget(title);
    auto* now = new PlainLabel(QStringLiteral("Currently classified as:  ") + current, this);
    now->setObjectName(QStringLiteral("pickerCurrent"));
    now->setProperty("secondary", true);
    column->addWidget(now);
    column->addWidget(new PlainLabel(QStringLiteral("Set correct category:"), this));
    for (const Option& option : options()) {
        // Matching is by code, so a current value that is not in the list leaves every button
        // unmarked.
        auto* button = new OptionButton(option, option.code == current, this);
        connect(button, &QPushButton::clicked, this, [this, code = option.code] { choose(code); });
        column->addWidget(button);
    }
    if (corrected) {
        auto* undoButton = new QPushButton(QStringLiteral("↶  Undo correction"), this);
        undoButton->setObjectName(QStringLiteral("pickerUndo"));
        undoButton->setFlat(true);
        undoButton->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none; padding: 6px;")
                                      .arg(cssColor(FixedColors::alertRed)));
        connect(undoButton, &QPushButton::clicked, this, [this] { choose(undo); });
        column->addWidget(undoButton, 0, Qt::AlignLeft);
    }
    setMinimumWidth(360);
}

void CategoryPicker::choose(const QString& value) {
    // Stored before accept, because accept emits the finished signal and a handler of it reads
    // choice().
    m_choice = value;
    accept();
}

// An empty choice means the dialog was closed without a pick, and gives the default outcome,
// Nothing.
PickerOutcome pickerOutcome(const std::optional<QString>& choice, const QString& category,
                            const std::optional<QString>& correction) {
    if (!choice) return {};
    if (*choice == CategoryPicker::undo) return {PickerOutcome::Undo, {}};
    // Picking the category the email already has matters only when a correction is held. For an
    // email classified REJECTION, picking REJECTION does nothing; if it is held as corrected to
    // JOB_LISTING, the same pick is recorded and replaces that correction.
    if (*choice == category && !correction) return {};
    return {PickerOutcome::Record, *choice};
}
