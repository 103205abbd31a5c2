/*
 * Copies the body structure libetpan parsed into a BodyPart tree that holds its own strings and no
 * libetpan pointers. The public function handles multiparts by recursion and leaves single parts
 * to a helper. The result is all or nothing: one node that is incomplete, of unknown kind or too
 * deep makes the whole structure absent.
 */
#include "engine/mail/body_structure.h"

#include <libetpan/libetpan.h>

#include <algorithm>
#include <cctype>

namespace quillory::imap {
namespace {

std::string lower(const char* text) {
    // A null string from libetpan becomes an empty one.
    std::string out = text ? text : "";
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string basic_type_name(const mailimap_media_basic* media) {
    switch (media->med_type) {
        case MAILIMAP_MEDIA_BASIC_APPLICATION:
            return "application";
        case MAILIMAP_MEDIA_BASIC_AUDIO:
            return "audio";
        case MAILIMAP_MEDIA_BASIC_IMAGE:
            return "image";
        case MAILIMAP_MEDIA_BASIC_MESSAGE:
            return "message";
        case MAILIMAP_MEDIA_BASIC_VIDEO:
            return "video";
        default:
            // Types outside the enumerated ones carry their name as text.
            return lower(media->med_basic_type);
    }
}

std::string boundary_of(const mailimap_body_type_mpart* multipart) {
    // The parameters belong to the optional extension data, so a server may leave them out; the
    // boundary is then empty and the structure still counts.
    if (!multipart->bd_ext_mpart || !multipart->bd_ext_mpart->bd_parameter) return {};
    for (clistiter* it = clist_begin(multipart->bd_ext_mpart->bd_parameter->pa_list); it; it = clist_next(it)) {
        auto* parameter = static_cast<mailimap_single_body_fld_param*>(clist_content(it));
        // Parameter names ignore case, but a boundary is case-sensitive, so its value is returned
        // untouched.
        if (parameter->pa_name && parameter->pa_value && lower(parameter->pa_name) == "boundary")
            return parameter->pa_value;
    }
    return {};
}

std::optional<BodyPart> single_part_of(const mailimap_body_type_1part* single) {
    BodyPart part;
    switch (single->bd_type) {
        case MAILIMAP_BODY_TYPE_1PART_TEXT:
            if (!single->bd_data.bd_type_text) return std::nullopt;
            part.type = "text";
            part.subtype = lower(single->bd_data.bd_type_text->bd_media_text);
            return part;
        case MAILIMAP_BODY_TYPE_1PART_MSG:
            // An attached message is a leaf here: its own inner structure is not descended into,
            // and parts stays empty.
            part.type = "message";
            part.subtype = "rfc822";
            return part;
        case MAILIMAP_BODY_TYPE_1PART_BASIC:
            if (!single->bd_data.bd_type_basic || !single->bd_data.bd_type_basic->bd_media_basic) return std::nullopt;
            part.type = basic_type_name(single->bd_data.bd_type_basic->bd_media_basic);
            part.subtype = lower(single->bd_data.bd_type_basic->bd_media_basic->med_subtype);
            return part;
        default:
            return std::nullopt;
    }
}

}  // namespace

std::optional<BodyPart> body_part_of(const mailimap_body* body, int max_depth) {
    // Each level passes on one less. With a limit of 1, a multipart of plain parts succeeds, while
    // a part inside a nested multipart arrives with -1 and the whole result is absent.
    if (!body || max_depth < 0) return std::nullopt;
    if (body->bd_type == MAILIMAP_BODY_1PART)
        return body->bd_data.bd_body_1part ? single_part_of(body->bd_data.bd_body_1part) : std::nullopt;
    // The data is a union, so this pointer means something only once the type test below has
    // confirmed a multipart; that test comes before any use of it.
    const mailimap_body_type_mpart* multipart = body->bd_data.bd_body_mpart;
    if (body->bd_type != MAILIMAP_BODY_MPART || !multipart || !multipart->bd_list) return std::nullopt;
    BodyPart part;
    part.type = "multipart";
    part.subtype = lower(multipart->bd_media_subtype);
    part.boundary = boundary_of(multipart);
    for (clistiter* it = clist_begin(multipart->bd_list); it; it = clist_next(it)) {
        auto child = body_part_of(static_cast<const mailimap_body*>(clist_content(it)), max_depth - 1);
        // Leaving out just the unreadable child would shift the positions of the parts after it,
        // and IMAP section numbers count by position.
        if (!child) return std::nullopt;
        part.parts.push_back(std::move(*child));
    }
    return part;
}

}  // namespace quillory::imap
