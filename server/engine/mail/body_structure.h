#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

struct mailimap_body;

namespace quillory::imap {

// One node of a message's MIME structure as the server describes it (BODYSTRUCTURE).
struct BodyPart {
    std::string type;             // lower case: "text", "multipart", "message", ...
    std::string subtype;          // lower case
    std::string boundary;         // the boundary parameter of a multipart, as given
    std::vector<BodyPart> parts;  // the parts of a multipart, in order
};

// A message's size and, when the server described it, its structure.
struct MessageShape {
    size_t size = 0;  // RFC822.SIZE
    std::optional<BodyPart> structure;
};

// A message's header block and structure: what its parts are put back together in.
struct MessageOutline {
    std::string header;  // BODY[HEADER]: every header line and the empty line after them
    BodyPart structure;
};

// The structure libetpan parsed; none past `max_depth` levels of nesting.
std::optional<BodyPart> body_part_of(const mailimap_body* body, int max_depth = 32);

}  // namespace quillory::imap
