#pragma once

#include <httplib.h>

#include <optional>
#include <string>

#include "engine/text/json_util.h"

namespace quillory::cloud_emulator {

void send_json(httplib::Response& response, int status, const json& body,
               const std::string& content_type = "application/json; charset=utf-8");
// The bearer token of the Authorization header, if any ("" when the header is not a bearer).
std::optional<std::string> bearer_token(const httplib::Request& request);
// The first value of a query parameter, or "".
std::string query_value(const httplib::Request& request, const std::string& key);
std::string url_encode(const std::string& text);

}  // namespace quillory::cloud_emulator
