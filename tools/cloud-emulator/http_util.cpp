/*
 * Small helpers over httplib for sending JSON, reading a bearer token or a query value, and
 * percent-encoding text.
 */
#include "http_util.h"

namespace quillory::cloud_emulator {

void send_json(httplib::Response& response, int status, const json& body, const std::string& content_type) {
    response.status = status;
    response.set_content(json_util::dump_compact(body), content_type.c_str());
}

std::optional<std::string> bearer_token(const httplib::Request& request) {
    if (!request.has_header("Authorization")) return std::nullopt;
    std::string value = request.get_header_value("Authorization");
    // Another scheme gives an empty string, not nullopt, so caller_of answers it with 401 instead
    // of treating the request as anonymous.
    if (value.size() < 7 || strncasecmp(value.c_str(), "Bearer ", 7) != 0) return std::string();
    return value.substr(7);
}

std::string query_value(const httplib::Request& request, const std::string& key) {
    return request.has_param(key.c_str()) ? request.get_param_value(key.c_str()) : std::string();
}

std::string url_encode(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Bytes are read as unsigned so that values above 127 stay valid for isalnum and as indexes
    // into kHex: 0xC3 becomes %C3.
    for (unsigned char c : text) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

}  // namespace quillory::cloud_emulator
