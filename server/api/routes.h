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
    // Query parameters the endpoint requires, for the description.
    std::vector<const char*> required_query = {};
};

// Every endpoint of the backend, in one table.
const std::vector<Route>& routes();

// The routes that answer without the API token: the browser's sign-in redirect cannot carry it, the
// description holds no data, and the proof is how a client checks the backend before it sends the
// token.
bool is_open_route(const Route& route);

// The machine-readable description of the table.
json openapi_document();

}  // namespace quillory::api
