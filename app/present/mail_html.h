#pragma once

#include <QString>

namespace MailHtml {

// A complete page around an email's HTML that renders it light whatever the app's theme.
QString wrapForLightRendering(const QString& html);

}  // namespace MailHtml
