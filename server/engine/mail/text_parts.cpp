/*
 * Picks the sections of a multipart message worth fetching and later joins them into a smaller
 * message with the same tree of parts. sections_to_fetch walks the structure through collect and
 * reassemble walks it again through rebuild, so both have to take section names from child_path.
 * Headers are checked against the structure on the way, because delimiters are written from the
 * structure while a reader of the result goes by the headers. A mismatch or a gap gives an empty
 * optional, not a partial message.
 */
#include "engine/mail/text_parts.h"

#include <algorithm>
#include <cctype>

namespace quillory::text_parts {
namespace {

// The top multipart counts as depth 0, so nesting down to depth 32 is accepted; one level more
// makes collect give up, which also bounds its recursion.
constexpr int kMaxDepth = 32;

bool is_read(const imap::BodyPart& part) {
    return part.type == "text" && (part.subtype == "plain" || part.subtype == "html");
}

// Section numbers start at 1 while the index starts at 0: index 1 under "2" gives "2.2", and index
// 0 under the empty top path gives "1".
std::string child_path(const std::string& parent, size_t index) {
    std::string number = std::to_string(index + 1);
    return parent.empty() ? number : parent + "." + number;
}

// A mixed message holding an alternative of plain and html, then a PDF, yields 1.MIME, 1.1.MIME,
// 1.1, 1.2.MIME, 1.2, 2.MIME. On false, `out` may already hold entries, so the caller has to drop
// it.
bool collect(const imap::BodyPart& multipart, const std::string& path, int depth, std::vector<std::string>& out) {
    if (depth > kMaxDepth || multipart.boundary.empty() || multipart.parts.empty()) return false;
    for (size_t i = 0; i < multipart.parts.size(); ++i) {
        const imap::BodyPart& child = multipart.parts[i];
        std::string child_at = child_path(path, i);
        if (child.type == "message") return false;
        out.push_back(child_at + ".MIME");
        if (child.type == "multipart") {
            if (!collect(child, child_at, depth + 1, out)) return false;
        } else if (is_read(child)) {
            out.push_back(child_at);
        }
    }
    return true;
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The values of every Content-Type field of a header block, unfolded.
std::vector<std::string> content_types(std::string_view header) {
    std::vector<std::string> values;
    size_t at = 0;
    // True only after a value was added, so back() below has an element to extend.
    bool in_content_type = false;
    while (at < header.size()) {
        size_t end = header.find('\n', at);
        if (end == std::string_view::npos) end = header.size();
        std::string_view line = header.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) break;
        if (line[0] == ' ' || line[0] == '\t') {
            // The continuation keeps its leading blank, which boundary_parameter skips after the
            // semicolon.
            if (in_content_type) values.back() += line;
            continue;
        }
        in_content_type = line.size() >= 13 && lower(line.substr(0, 13)) == "content-type:";
        if (in_content_type) values.emplace_back(line.substr(13));
    }
    return values;
}

// "boundary" of a Content-Type value: none when absent, given twice, encoded or quoted with escapes.
std::optional<std::string> boundary_parameter(std::string_view value) {
    std::optional<std::string> boundary;
    size_t at = value.find(';');
    while (at != std::string_view::npos && at < value.size()) {
        ++at;
        while (at < value.size() && is_blank(value[at])) ++at;
        size_t equals = value.find('=', at);
        if (equals == std::string_view::npos) break;
        std::string name = lower(value.substr(at, equals - at));
        while (!name.empty() && is_blank(name.back())) name.pop_back();
        at = equals + 1;
        while (at < value.size() && is_blank(value[at])) ++at;
        std::string parameter;
        // A quoted value may hold semicolons: for boundary="a;b" the search for the next parameter
        // starts after the closing quote, so a;b stays whole.
        if (at < value.size() && value[at] == '"') {
            size_t close = value.find('"', at + 1);
            if (close == std::string_view::npos) return std::nullopt;
            parameter = value.substr(at + 1, close - at - 1);
            if (parameter.find('\\') != std::string::npos) return std::nullopt;
            at = close + 1;
        } else {
            size_t end = at;
            while (end < value.size() && value[end] != ';' && !is_blank(value[end])) ++end;
            parameter = value.substr(at, end - at);
            at = end;
        }
        // Catches names such as boundary* and boundary*0, whose values would have to be decoded or
        // joined first.
        if (name.find('*') != std::string::npos && name.rfind("boundary", 0) == 0) return std::nullopt;
        if (name == "boundary") {
            // Readers may differ on which of two boundaries counts, so neither is used.
            if (boundary) return std::nullopt;
            boundary = parameter;
        }
        at = value.find(';', at);
    }
    return boundary;
}

// The header block of a part without fields is just the blank line, hence the two exact matches.
// Without that blank line, whatever is appended next would be read as more header.
bool ends_header_block(std::string_view mime) {
    return mime == "\r\n" || mime == "\n" || mime.ends_with("\r\n\r\n") || mime.ends_with("\n\n");
}

bool rebuild(const imap::BodyPart& multipart, const std::string& path,
             const std::map<std::string, std::string>& sections, std::string& out) {
    for (size_t i = 0; i < multipart.parts.size(); ++i) {
        const imap::BodyPart& child = multipart.parts[i];
        std::string child_at = child_path(path, i);
        auto mime = sections.find(child_at + ".MIME");
        if (mime == sections.end() || !ends_header_block(mime->second)) return false;
        out += "--" + multipart.boundary + "\r\n" + mime->second;
        if (child.type == "multipart") {
            if (!content_type_agrees(mime->second, child) || !rebuild(child, child_at, sections, out)) return false;
        } else if (is_read(child)) {
            auto content = sections.find(child_at);
            if (content == sections.end()) return false;
            out += content->second;
        } else if (!content_type_agrees(mime->second, child)) {
            return false;  // a parser might read it as text after all
        }
        // This line break belongs to the delimiter that follows, not to the content, so it is
        // written after an empty leaf too.
        out += "\r\n";
    }
    out += "--" + multipart.boundary + "--\r\n";
    return true;
}

}  // namespace

bool content_type_agrees(std::string_view header, const imap::BodyPart& part) {
    std::vector<std::string> values = content_types(header);
    if (values.size() != 1) return false;
    std::string_view value = values[0];
    size_t begin = 0;
    while (begin < value.size() && is_blank(value[begin])) ++begin;
    size_t end = begin;
    while (end < value.size() && value[end] != ';' && !is_blank(value[end])) ++end;
    // Only the header's side is lowered; the structure's type and subtype have to be in lower case
    // already.
    if (lower(value.substr(begin, end - begin)) != part.type + "/" + part.subtype) return false;
    if (part.type != "multipart") return true;
    auto boundary = boundary_parameter(value);
    return boundary && *boundary == part.boundary;
}

std::optional<std::vector<std::string>> sections_to_fetch(const imap::BodyPart& top) {
    if (top.type != "multipart") return std::nullopt;
    std::vector<std::string> sections;
    if (!collect(top, "", 0, sections)) return std::nullopt;
    return sections;
}

std::optional<std::string> reassemble(const imap::MessageOutline& outline,
                                      const std::map<std::string, std::string>& sections) {
    if (!ends_header_block(outline.header) || !content_type_agrees(outline.header, outline.structure))
        return std::nullopt;
    std::string message = outline.header;
    if (!rebuild(outline.structure, "", sections, message)) return std::nullopt;
    return message;
}

}  // namespace quillory::text_parts
