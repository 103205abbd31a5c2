#pragma once

#include <QColor>
#include <QString>
#include <chrono>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QWidget;

// The small building blocks the settings sections share, so that every section looks alike.
namespace FormParts {

// A section title over the cards.
QLabel* heading(const QString& text, QWidget* parent);
// A card with padded rows; the layout is the card's.
QFrame* card(QWidget* parent, QVBoxLayout** rows);
QLabel* note(const QString& text, QWidget* parent);
QFrame* divider(QWidget* parent);
// A labelled single-line field; `hidden` shows "•" for each character.
QLineEdit* field(const QString& label, const QString& name, QWidget* parent, QVBoxLayout* rows, bool hidden = false);
// A flat button in the secondary style.
QPushButton* outlinedButton(const QString& text, const QString& name, QWidget* parent);
// A notice at the bottom of the window holding `anchor`, on `background`.
void notice(QWidget* anchor, const QString& text, const QColor& background,
            std::chrono::milliseconds duration = std::chrono::milliseconds(4000));
inline const QColor noticeRed{0xC5, 0x30, 0x30};
inline const QColor noticeDarkRed{0x74, 0x1A, 0x1A};

}  // namespace FormParts
