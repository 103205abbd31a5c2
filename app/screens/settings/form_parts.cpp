/*
 * Creates the styled widgets the settings sections are assembled from, and shows short notices.
 * Looks come partly from style sheets set here and partly from dynamic properties such as "card"
 * or "secondary", which a Qt style sheet can select on. The widgets are owned by the parent passed
 * in; apart from field(), which fills the given rows, the caller does the placing.
 */
#include "screens/settings/form_parts.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "components/plain_label.h"
#include "components/snack_bar.h"
#include "theme/theme.h"

namespace FormParts {

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new PlainLabel(text, parent);
    label->setStyleSheet(QStringLiteral("font-size: %1px; font-weight: 600;").arg(TextSize::titleMedium));
    return label;
}

// `rows` is written without a check, so it must point to a real pointer. Rows added to that layout
// become children of the frame.
QFrame* card(QWidget* parent, QVBoxLayout** rows) {
    auto* frame = new QFrame(parent);
    frame->setProperty("card", true);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(20, 18, 20, 18);
    layout->setSpacing(8);
    *rows = layout;
    return frame;
}

QLabel* note(const QString& text, QWidget* parent) {
    auto* label = new PlainLabel(text, parent);
    label->setProperty("secondary", true);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("font-size: %1px;").arg(TextSize::small));
    return label;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setProperty("divider", true);
    return line;
}

// Adds caption and edit to `rows` in that order. `name` is the object name for lookups, while the
// visible label doubles as the accessible name.
QLineEdit* field(const QString& label, const QString& name, QWidget* parent, QVBoxLayout* rows, bool hidden) {
    auto* caption = new PlainLabel(label, parent);
    caption->setProperty("secondary", true);
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setAccessibleName(label);
    if (hidden) {
        edit->setEchoMode(QLineEdit::Password);
        // 8226 is the code point of "•".
        edit->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
    }
    caption->setBuddy(edit);
    rows->addWidget(caption);
    rows->addWidget(edit);
    return edit;
}

QPushButton* outlinedButton(const QString& text, const QString& name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setProperty("oauth", true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

void notice(QWidget* anchor, const QString& text, const QColor& background, std::chrono::milliseconds duration) {
    // The bar is attached to the whole window, so it is not tied to the place of `anchor`.
    QWidget* host = anchor->window();
    SnackBar* bar = SnackBar::show(host, text, duration);
    // The name has to match the selector in the style sheet below, or the colours would not apply.
    bar->setObjectName(QStringLiteral("snackBar"));
    bar->setStyleSheet(
        QStringLiteral("#snackBar { background: %1; color: white; border-radius: 8px; }").arg(cssColor(background)));
}

}  // namespace FormParts
