#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>

#include "engine/text/json_util.h"

namespace quillory::api {

struct UploadedFile {
    std::string filename;
    std::string content;
};

// What a handler sees of a request, free of the HTTP library.
struct Request {
    std::map<std::string, std::string> path;    // path parameters by name
    std::map<std::string, std::string> query;   // first value of each query parameter
    std::string raw_query;                      // query string as received, without "?"
    json body;                                  // parsed JSON body; null when there was none
    std::map<std::string, UploadedFile> files;  // multipart form fields that carried a file
};

struct HtmlPage {
    std::string html;
};

// A handler answers 200 with JSON or with an HTML page; refusals are thrown as HttpError.
using Reply = std::variant<json, HtmlPage>;

}  // namespace quillory::api
