#pragma once

#include "engine/text/json_util.h"
#include "validation.h"

namespace quillory::api {

// Records a 422 entry for every known key of a POST /config body whose type is wrong, so a bad
// value never reaches the file where it would break the next scan.
void validate_config_body(const json& body, Validator& validator);

// The configuration after POST /config: `current` (as loaded) with the body's changes applied.
// Accounts are matched to stored ones by identity (address, case-insensitive, and IMAP host), so
// a masked password keeps the password of the account it stands for, never a neighbour's.
json apply_config_update(const json& current, const json& body);

// The configuration as GET /config shows it: every secret masked or empty.
json masked_config(const json& config);

}  // namespace quillory::api
