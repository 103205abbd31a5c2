#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "engine/text/json_util.h"

namespace quillory::config_manager {

// Eight U+2022 bullets: shown instead of a stored secret, and taken back to mean "unchanged".
inline constexpr const char* kMaskedPlaceholder = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

// <QUILLORY_DATA_DIR>/config.json, or config.json in the install folder.
std::filesystem::path config_path();

// The document a missing file stands for.
json defaults();

// What a caller needs of the secrets: their values (may ask the user to unlock the credential store)
// or only whether each is set (never asks; a secret that stays locked reads as the masked
// placeholder).
enum class SecretUse { values, presence };

// Set to true in a loaded document whose secrets could not all be read. Such a document is for
// reading only: save() refuses it, so a locked or unreachable store never turns into deleted
// secrets.
inline constexpr const char* kSecretsUnreadKey = "$secrets_unread";

// In a loaded document, the secrets the environment supplied (ANTHROPIC_API_KEY at the top level,
// <LABEL>_PW in an account), each as its key and the SHA-256 of the value it was given. save()
// leaves a secret that still holds that value to the environment, whatever the account's label has
// become since; a value typed over it is the user's and is stored.
inline constexpr const char* kFromEnvironmentKey = "$from_environment";

// Removes the bookkeeping keys above (at the top level and in each account): they never reach the
// file or an answer.
void drop_bookkeeping(json& configuration);

// The refusal to save a document loaded without its secrets.
class SecretsUnavailable : public std::runtime_error {
public:
    SecretsUnavailable();
};

// Never fails: a missing, unreadable or malformed file yields the defaults. Secrets come from the
// credential store (a plain value left in an old file is used when the store has none), then the
// environment overrides apply.
json load(SecretUse use = SecretUse::values);

// Writes the whole document atomically, secrets to the credential store and not into the file.
// A secret that still holds the value the environment supplied at load (kFromEnvironmentKey) is
// left to the environment and not stored. Throws SecretsUnavailable for a document marked with
// kSecretsUnreadKey, and throws when the file or the store cannot be written.
void save(const json& configuration);

// Accounts whose `enabled` is not false, in file order.
json get_enabled_accounts(const json& configuration);

// Path of the first active resume; `resume_pdf_path` only when there is no `resumes` key at all.
std::string get_active_resume_path(const json& configuration);

// The secret keys at the top level of the document.
inline constexpr const char* kSecretKeys[] = {"anthropic_api_key", "jsearch_api_key", "adzuna_app_key"};

}  // namespace quillory::config_manager
