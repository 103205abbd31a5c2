/*
 * Parses a link, checks that it may be opened and hands it to the opener, with one entry point
 * that reports failure on an optional host widget and another that stays silent.
 */
#include "screens/results/card_context.h"

#include "components/snack_bar.h"
#include "platform/seams.h"
#include "present/link_rules.h"

void launchFromCard(UrlOpener& urls, const QString& link, QWidget* host) {
    const std::optional<QUrl> url = LinkRules::parse(link, true);
    if (!url || !LinkRules::openable(*url)) {
        if (host) SnackBar::show(host, QStringLiteral("Could not open link — URL appears malformed."));
        return;
    }
    if (!urls.open(*url) && host)
        SnackBar::show(host, QStringLiteral("Could not open link: no application opened ") + url->toDisplayString());
}

void launchFromDialog(UrlOpener& urls, const QString& link) {
    const std::optional<QUrl> url = LinkRules::parse(link, false);
    if (!url || !LinkRules::openable(*url)) return;
    if (!urls.open(*url)) urls.open(*url);
}
