#include "services/cloud/cloud_config.h"

#include <QtGlobal>

namespace {

QString settingOf(const char* variable, const char* buildValue) {
    if (qEnvironmentVariableIsSet(variable)) return qEnvironmentVariable(variable).trimmed();
    return QString::fromUtf8(buildValue).trimmed();
}

}  // namespace

CloudConfig CloudConfig::standard() {
    CloudConfig config;
    const QString url = settingOf("QUILLORY_SUPABASE_URL", QUILLORY_SUPABASE_URL);
    // A trailing slash would double up with the /auth/v1 and /rest/v1 paths.
    config.projectUrl = url.isEmpty() ? QUrl() : QUrl(url.endsWith(u'/') ? url.chopped(1) : url);
    config.publishableKey = settingOf("QUILLORY_SUPABASE_KEY", QUILLORY_SUPABASE_KEY);
    return config;
}
