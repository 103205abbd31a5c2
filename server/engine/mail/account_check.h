#pragma once

#include <string>

namespace quillory::account_check {

// Whether a refused login's text says the provider wants an app-specific password or a browser
// login (Gmail, iCloud and Yahoo word it differently; Gmail points at its help pages).
bool needs_app_password(const std::string& refusal);

}  // namespace quillory::account_check
