/*
 * Compares account texts without keeping any state, to tell a masked password from a real one and
 * to match two mailboxes.
 */
#include "engine/store/account_rules.h"

#include "engine/text/ascii.h"

namespace quillory::account_rules {

bool is_masked_password(std::string_view text) {
    constexpr std::string_view bullet = "\u2022";
    // A bullet takes three bytes in UTF-8, so 25 bytes cannot be bullets alone; 24 may be eight of
    // them.
    if (text.empty() || text.size() % bullet.size() != 0) return false;
    for (size_t i = 0; i < text.size(); i += bullet.size())
        if (text.substr(i, bullet.size()) != bullet) return false;
    return true;
}

bool same_mailbox(std::string_view address, std::string_view host, std::string_view saved_address,
                  std::string_view saved_host) {
    return ascii::lower(address) == ascii::lower(saved_address) && ascii::lower(host) == ascii::lower(saved_host);
}

}  // namespace quillory::account_rules
