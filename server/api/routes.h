#pragma once

#include <functional>
#include <vector>

#include "request.h"
#include "service.h"

namespace quillory::api {

enum class Body { None, Json, Multipart };

struct Route {
    const char* method;
    const char* path;  // template; "{name}" is a path parameter
    Body body;
    const char* summary;
    std::function<Reply(Request&, Service&)> handler;
};

// Every endpoint of the backend, in one table.
const std::vector<Route>& routes();

// The machine-readable description of the table.
json openapi_document();

}  // namespace quillory::api
