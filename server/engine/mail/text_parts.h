#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/mail/body_structure.h"

namespace quillory::text_parts {

// What the email record reads of a multipart message, as sections to fetch: the MIME header of every
// part ("1.2.MIME") and the content of every text/plain and text/html leaf ("1.2"). None when the
// whole message has to be read: a single part, an attached message, a multipart without boundary.
std::optional<std::vector<std::string>> sections_to_fetch(const imap::BodyPart& top);

// The message rebuilt from its header block and the fetched sections: every part where it was, the
// leaves that are not read left empty. It reads as the whole message does. None when a section is
// missing or a header does not say what the structure says (then the whole message is read).
std::optional<std::string> reassemble(const imap::MessageOutline& outline,
                                      const std::map<std::string, std::string>& sections);

// Whether a header block has exactly one Content-Type, of `part`'s type, with `part`'s boundary for
// a multipart.
bool content_type_agrees(std::string_view header, const imap::BodyPart& part);

}  // namespace quillory::text_parts
