#pragma once

#include <string_view>

// Rules about saved mailbox accounts that both the settings save and the connection test apply.
namespace quillory::account_rules {

// A password field that holds only U+2022 bullets is the masked stored password sent back
// unchanged, never a password of its own.
bool is_masked_password(std::string_view text);

// Whether two (address, host) pairs name the same mailbox: both compared without regard to case.
// A saved password may only ever be used for its own mailbox.
bool same_mailbox(std::string_view address, std::string_view host, std::string_view saved_address,
                  std::string_view saved_host);

}  // namespace quillory::account_rules
