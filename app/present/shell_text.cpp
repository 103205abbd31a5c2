/*
 * Turns plain values, such as a page index, the online flag or an update's details, into the
 * wording and colour roles the shell displays. Nothing is stored here, so a text goes stale once
 * its input changes and has to be asked for again.
 */
#include "present/shell_text.h"

namespace ShellText {

QString pageTitle(int index) {
    switch (index) {
        case 0:
            return QStringLiteral("Dashboard");
        case 1:
            return QStringLiteral("Results");
        case 2:
            return QStringLiteral("Scout");
        case 3:
            return QStringLiteral("Settings");
        default:
            // Covers -1 and 4 alike; the result is a null string.
            return {};
    }
}

ServerIndicator serverIndicator(bool online) {
    if (online) return {QStringLiteral("Server online"), Role::Success};
    return {QStringLiteral("Server offline"), Role::Alert};
}

// An empty optional ends the test before `info->critical` is read. A dismissed update that is not
// critical gives true && (false || false), so no banner.
bool bannerShown(const std::optional<UpdateInfo>& info, bool dismissed) {
    return info && (!dismissed || info->critical);
}

QString bannerTitle(const UpdateInfo& info) {
    return QStringLiteral("Quillory %1 is available").arg(info.version);
}

QString bannerButton(const UpdateInfo& info) {
    return info.method == UpdateMethod::Store ? QStringLiteral("Open in Store") : QStringLiteral("Download");
}

QString bannerNoDownload() {
    return QStringLiteral("No valid download link");
}

bool bannerDismissable(const UpdateInfo& info) {
    return !info.critical;
}

QString syncFailureText(const QString& failure) {
    return QStringLiteral(
               "Your scan history, flags and corrections from the cloud could not be brought to this "
               "computer (%1). Nothing here was changed.")
        .arg(failure);
}

QString syncRetryButton() {
    return QStringLiteral("Try Again");
}

}  // namespace ShellText
