#pragma once

#include <memory>
#include <string>

#include "service.h"

namespace quillory::api {

// The local JSON API: bound to 127.0.0.1, one request at a time. Before any body is read every
// request must pass Host, Origin, transfer-encoding and bearer-token checks; then one wrapper checks
// size and content type, dispatches by the route table and maps failures to {"detail": ...}.
class HttpServer {
public:
    // `token` is what every request but the open ones must carry as "Authorization: Bearer <token>".
    HttpServer(Service& service, int port, std::string token);
    ~HttpServer();

    // Binds the port; false when it is taken.
    bool bind();
    // Serves until stop(); call after bind().
    void serve();
    void stop();

    static constexpr size_t kMaxJsonBody = 10 * 1024 * 1024;
    static constexpr size_t kMaxUpload = 25 * 1024 * 1024;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace quillory::api
