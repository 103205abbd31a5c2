#include "engine/mail/mime_message.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "engine/mail/base64_body.h"
#include "engine/mail/encoded_words.h"
#include "engine/text/charset.h"
#include "engine/text/html_text.h"
#include "engine/text/utf8.h"

namespace quillory::mime {
namespace {

template <typename T>
struct Ref {
    T* object;
    explicit Ref(T* o) : object(o) {}
    ~Ref() {
        if (object) g_object_unref(object);
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
};

void init_gmime_once() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

std::string raw_header(GMimeObject* object, const char* name) {
    GMimeHeaderList* headers = g_mime_object_get_header_list(object);
    GMimeHeader* header = headers ? g_mime_header_list_get_header(headers, name) : nullptr;
    const char* value = header ? g_mime_header_get_raw_value(header) : nullptr;
    return value ? value : "";
}

std::string unfolded_trimmed(std::string_view raw) {
    std::string out;
    for (char c : raw)
        if (c != '\r' && c != '\n') out += c;
    size_t begin = out.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    return utf8::make_valid(out.substr(begin, out.find_last_not_of(" \t") - begin + 1));
}

// Everything a stream holds, from its start.
std::string read_out(GMimeStream* stream) {
    std::string out;
    g_mime_stream_reset(stream);
    if (gint64 length = g_mime_stream_length(stream); length > 0) out.reserve(static_cast<size_t>(length));
    char buffer[4096];
    for (ssize_t n; (n = g_mime_stream_read(stream, buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<size_t>(n));
    return out;
}

// The bytes of a part as they stand in the message, transfer encoding and all: where they lie in the
// message's own bytes when the part's stream is a window on them (as the parser makes it over a
// memory stream), else read out of the stream.
std::string_view encoded_bytes(GMimeStream* stream, std::string& copy) {
    if (GMIME_IS_STREAM_MEM(stream)) {
        GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
        gint64 start = stream->bound_start;
        gint64 end = stream->bound_end < 0 ? static_cast<gint64>(array ? array->len : 0) : stream->bound_end;
        if (array && start >= 0 && start <= end && end <= static_cast<gint64>(array->len))
            return {reinterpret_cast<const char*>(array->data) + start, static_cast<size_t>(end - start)};
    }
    copy = read_out(stream);
    return copy;
}

// A leaf part with its transfer encoding undone, at most `max_bytes` of it, in the charset it names.
std::string decoded_text(GMimePart* part, size_t max_bytes, const std::string& charset) {
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content) return {};
    GMimeStream* encoded = g_mime_data_wrapper_get_stream(content);
    // Base64, the usual encoding of text parts, decoded here a quartet at a time by the same rules
    // as GMime's decoding filter, which takes a character at a time through a chain of streams.
    if (encoded && g_mime_data_wrapper_get_encoding(content) == GMIME_CONTENT_ENCODING_BASE64) {
        std::string copy;
        return charset::to_utf8(base64_body::decode(encoded_bytes(encoded, copy), max_bytes), charset);
    }
    // Decoding never lengthens the content, so an array of the encoded length never has to grow
    // (and be copied) while the decoder writes into it.
    gint64 length = encoded ? g_mime_stream_length(encoded) : -1;
    GByteArray* array = g_byte_array_sized_new(length > 0 && length < G_MAXUINT ? static_cast<guint>(length) : 0);
    Ref<GMimeStream> memory(g_mime_stream_mem_new_with_byte_array(array));  // owns and frees the array
    g_mime_data_wrapper_write_to_stream(content, memory.object);
    std::string_view bytes(reinterpret_cast<const char*>(array->data), std::min<size_t>(array->len, max_bytes));
    return charset::to_utf8(bytes, charset);
}

std::string charset_of(GMimeObject* part) {
    const char* name = g_mime_object_get_content_type_parameter(part, "charset");
    return name ? name : "";
}

bool is_type(GMimeObject* part, const char* type, const char* subtype) {
    GMimeContentType* content_type = g_mime_object_get_content_type(part);
    return content_type && g_mime_content_type_is_type(content_type, type, subtype);
}

// The first `count` characters of text already made valid UTF-8 (counting lead bytes only).
std::string first_characters(std::string text, size_t count) {
    if (text.size() <= count) return text;  // every character takes at least a byte
    size_t characters = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (characters++ == count) {
            text.resize(i);
            break;
        }
    }
    return text;
}

// A cut that keeps every character of the limit, whatever the charset's width (UTF-7 is widest).
size_t bytes_for(size_t characters) {
    return characters * 8 + 16;
}

std::string part_text(GMimePart* part, size_t max_characters) {
    return decoded_text(part, max_characters == std::string::npos ? std::string::npos : bytes_for(max_characters),
                        charset_of(GMIME_OBJECT(part)));
}

// Every leaf part in order, descending into multiparts and attached messages.
void walk(GMimeObject* object, const std::function<void(GMimePart*)>& visit, int depth = 0) {
    if (!object || depth > 64) return;
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        int count = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < count; ++i) walk(g_mime_multipart_get_part(multipart, i), visit, depth + 1);
    } else if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (inner) walk(g_mime_message_get_mime_part(inner), visit, depth + 1);
    } else if (GMIME_IS_PART(object)) {
        visit(GMIME_PART(object));
    }
}

// Parser findings that mean the parts of a multipart were not where its headers said: no boundary,
// a boundary that never appears, part headers running into the text. Mail readers then show the
// body's own text, and so do we, rather than an empty body.
bool loses_parts(GMimeParserWarning warning) {
    switch (warning) {
        case GMIME_WARN_MALFORMED_MULTIPART:
        case GMIME_WARN_TRUNCATED_MESSAGE:
        case GMIME_WARN_MALFORMED_MESSAGE:
        case GMIME_CRIT_INVALID_HEADER_NAME:
        case GMIME_CRIT_MULTIPART_WITHOUT_BOUNDARY:
        case GMIME_WARN_PART_WITHOUT_CONTENT:
            return true;
        default:
            return false;
    }
}

void note_warning(gint64, GMimeParserWarning warning, const gchar*, gpointer seen) {
    if (loses_parts(warning)) *static_cast<bool*>(seen) = true;
}

// Everything after the message's header block (its first empty line).
std::string_view body_of(std::string_view raw) {
    size_t line = 0;
    while (line < raw.size()) {
        size_t end = raw.find('\n', line);
        if (end == std::string_view::npos) return {};
        std::string_view text = raw.substr(line, end - line);
        if (text.empty() || text == "\r") return raw.substr(end + 1);
        line = end + 1;
    }
    return {};
}

void read_bodies(GMimeObject* top, MessageContent& content) {
    std::optional<std::string> plain;
    std::optional<std::string> html_as_text;
    bool multipart = top && (GMIME_IS_MULTIPART(top) || GMIME_IS_MESSAGE_PART(top));
    walk(top, [&](GMimePart* part) {
        GMimeObject* object = GMIME_OBJECT(part);
        if (is_type(object, "text", "plain") && !plain) {
            if (std::string text = part_text(part, kBodyLimit); !text.empty()) plain = std::move(text);
        } else if (is_type(object, "text", "html")) {
            std::string html = part_text(part, std::string::npos);
            if (html.empty()) return;
            if (content.body_html.empty()) content.body_html = first_characters(html, kHtmlLimit);
            if (!html_as_text) html_as_text = html_text::replace_tags(html);
            if (!content.all_html.empty()) content.all_html += '\n';
            content.all_html += html;
        }
    });
    if (!multipart && top && GMIME_IS_PART(top)) {
        // A lone HTML part still gives a plain-text body, as an HTML-only multipart does.
        content.body = html_as_text ? *html_as_text : part_text(GMIME_PART(top), kBodyLimit);
    } else {
        content.body = plain ? *plain : html_as_text.value_or("");
    }
    content.body = first_characters(std::move(content.body), kBodyLimit);
}

// The message's own bytes as GMime's memory stream, without a copy: the stream reads them where they
// are and never owns or frees them. Parsing only reads; the bytes outlive the stream and every part
// that refers into it, since all of them are released before `raw`'s owner gets control back.
class BorrowedBytes {
public:
    explicit BorrowedBytes(std::string_view raw)
        : m_array(g_byte_array_new_take(reinterpret_cast<guint8*>(const_cast<char*>(raw.data())), raw.size())) {}
    ~BorrowedBytes() { g_byte_array_free(m_array, FALSE); }  // the array record only, not the bytes
    BorrowedBytes(const BorrowedBytes&) = delete;
    BorrowedBytes& operator=(const BorrowedBytes&) = delete;

    GMimeStream* new_stream() const {
        GMimeStream* stream = g_mime_stream_mem_new_with_byte_array(m_array);
        g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream), FALSE);
        return stream;
    }

private:
    GByteArray* m_array;
};

}  // namespace

MessageContent parse_message(std::string_view raw) {
    init_gmime_once();
    if (raw.size() > G_MAXUINT) throw MalformedMessage("too large");
    BorrowedBytes bytes(raw);
    Ref<GMimeStream> stream(bytes.new_stream());
    Ref<GMimeParser> parser(g_mime_parser_new_with_stream(stream.object));
    bool parts_lost = false;
    std::unique_ptr<GMimeParserOptions, void (*)(GMimeParserOptions*)> options(g_mime_parser_options_new(),
                                                                               g_mime_parser_options_free);
    g_mime_parser_options_set_warning_callback(options.get(), note_warning, &parts_lost);
    Ref<GMimeMessage> message(g_mime_parser_construct_message(parser.object, options.get()));
    if (!message.object) throw MalformedMessage("not a message");

    GMimeObject* object = GMIME_OBJECT(message.object);
    MessageContent content;
    content.sender = encoded_words::decode(raw_header(object, "From"));
    content.subject = encoded_words::decode(raw_header(object, "Subject"));
    content.date = unfolded_trimmed(raw_header(object, "Date"));
    GMimeObject* top = g_mime_message_get_mime_part(message.object);
    read_bodies(top, content);
    if (content.body.empty() && parts_lost && top && GMIME_IS_MULTIPART(top)) {
        std::string_view text = body_of(raw);
        text = text.substr(0, bytes_for(kBodyLimit));
        content.body = first_characters(charset::to_utf8(text, charset_of(top)), kBodyLimit);
    }
    return content;
}

}  // namespace quillory::mime
