/*
 * Places the email's HTML unchanged between a fixed head and tail, whose !important colours
 * outrank the mail's ordinary rules for html and body.
 */
#include "present/mail_html.h"

namespace MailHtml {

QString wrapForLightRendering(const QString& html) {
    static const QString head = QStringLiteral(
        "<!DOCTYPE html>\n"
        "<html>\n"
        "<head>\n"
        "<meta charset=\"utf-8\">\n"
        "<meta name=\"color-scheme\" content=\"light only\">\n"
        "<style>\n"
        "html, body { background: #ffffff !important; color: #1a1a1a !important; color-scheme: light !important; }\n"
        "body { font-family: -apple-system, BlinkMacSystemFont, \"Segoe UI\", Roboto, Arial, sans-serif; "
        "line-height: 1.45; margin: 12px; }\n"
        "a { color: #1976d2; }\n"
        "</style>\n"
        "</head>\n"
        "<body>\n");
    static const QString tail = QStringLiteral("\n</body>\n</html>");
    // Joined with + rather than arg(), so a "%1" inside the mail stays as it is.
    return head + html + tail;
}

}  // namespace MailHtml
