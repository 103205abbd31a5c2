#pragma once

#include <QLabel>

// A label that shows its text exactly as given. A plain QLabel guesses: any text whose first line
// holds something tag-like (a subject "Re: <b>Offer</b>", a server's "<img src=x>") is drawn as
// rich text. Every label of the app is one of these, so text from mail, the backend, job services,
// the cloud or the update site is never read as markup, whichever label it ends up in.
class PlainLabel : public QLabel {
public:
    explicit PlainLabel(QWidget* parent = nullptr);
    explicit PlainLabel(const QString& text, QWidget* parent = nullptr);
};

// `text` made fit for a tooltip, which is always read as rich text when it looks like markup: a
// text that would be is escaped, so it shows as typed; any other comes back unchanged.
QString plainToolTip(const QString& text);
