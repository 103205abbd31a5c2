/*
 * Judges a refused login from its message text alone, by searching a lower-cased copy for known
 * phrases and help page addresses.
 */
#include "engine/mail/account_check.h"

#include <algorithm>
#include <cctype>

namespace quillory::account_check {

bool needs_app_password(const std::string& refusal) {
    // Entries must be lower case to match. One is enough: "Application-specific password required"
    // is recognised by the third.
    static const char* kMarkers[] = {
        "web login",
        "please log in via your web browser",
        "application-specific password",
        "weblogin",
        "https://support.google.com/mail/",      // Gmail help pages
        "https://support.google.com/accounts/",  // Google account help pages
        "https://accounts.google.com/",          // Google account pages
    };
    std::string lower = refusal;
    // Taking unsigned char keeps bytes above 127 valid for tolower.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return std::any_of(std::begin(kMarkers), std::end(kMarkers),
                       [&](const char* marker) { return lower.find(marker) != std::string::npos; });
}

}  // namespace quillory::account_check
