#pragma once

#include <QString>
#include <optional>

#include "services/update_checker.h"
#include "theme/theme.h"

// The main shell's derived texts and colours.
namespace ShellText {

inline constexpr int pageCount = 4;
// "Dashboard", "Results", "Scout", "Settings" by page index; "" outside 0–3.
QString pageTitle(int index);

struct ServerIndicator {
    QString text;
    Role colour;
};
ServerIndicator serverIndicator(bool online);

// The banner shows while an update is known and it was not dismissed, or when it is critical.
bool bannerShown(const std::optional<UpdateInfo>& info, bool dismissed);
QString bannerTitle(const UpdateInfo& info);
QString bannerButton(const UpdateInfo& info);
// Said instead of the button when the download address is not a web address.
QString bannerNoDownload();
// The banner's close button exists only for an update that is not critical.
bool bannerDismissable(const UpdateInfo& info);

// The red strip shown after a sign-in whose pull of the cloud's rows failed; `failure` is the
// failure's display text.
QString syncFailureText(const QString& failure);
QString syncRetryButton();

}  // namespace ShellText
