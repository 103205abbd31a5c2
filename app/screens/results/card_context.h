#pragma once

#include <functional>

#include "models/email_item.h"
#include "theme/theme.h"

class AppState;
class Clipboard;
class QWidget;
class UrlOpener;

// What a card and the detail dialog need besides the email: the state they read and change, the
// system services, and how to open the full email.
struct CardContext {
    AppState& state;
    UrlOpener& urls;
    Clipboard& clipboard;
    std::function<void(const EmailItem&, Role colour, QWidget* over)> openDetail;
};

// The card's link opener: parses (retrying percent-encoded), opens web and mail addresses only,
// and tells the user on a snack bar over `host` when it cannot.
void launchFromCard(UrlOpener& urls, const QString& link, QWidget* host);
// The dialog's: a link that does not parse does nothing; a refused open is asked once more.
void launchFromDialog(UrlOpener& urls, const QString& link);
