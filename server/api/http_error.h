#pragma once

#include <stdexcept>
#include <string>

#include "engine/text/json_util.h"

namespace quillory::api {

// A refusal: answered with `status` and {"detail": detail}. Domain code below the API throws its
// own exceptions; the one wrapper around every handler turns anything else into a 500.
struct HttpError : std::runtime_error {
    HttpError(int status, json detail)
        : std::runtime_error(detail.is_string() ? detail.get<std::string>() : "request refused"),
          status(status),
          detail(std::move(detail)) {}
    int status;
    json detail;
};

}  // namespace quillory::api
