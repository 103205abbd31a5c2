#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "service.h"

namespace quillory::api {

// The local JSON API: bound to 127.0.0.1. Several workers read requests, each under one deadline,
// so a slow caller holds one worker for a bounded time and never the others; the handlers run one
// at a time. Before any body is read every request must pass Host, Origin, transfer-encoding,
// bearer-token and Content-Length checks; then one wrapper checks content type, dispatches by the
// route table and maps failures to {"detail": ...}.
class HttpServer {
public:
    // Listens on `service.port`; every request but the open ones must carry
    // "Authorization: Bearer <service.api_token>".
    explicit HttpServer(Service& service);
    ~HttpServer();

    // Binds the port; false when it is taken.
    bool bind();
    // Serves until stop(); call after bind().
    void serve();
    void stop();

    static constexpr size_t kMaxJsonBody = 10 * 1024 * 1024;
    static constexpr size_t kMaxUpload = 25 * 1024 * 1024;
    // A multipart upload's envelope around the file.
    static constexpr size_t kMaxUploadEnvelope = 1024 * 1024;
    static constexpr int kWorkers = 4;
    // For reading a whole request, from its first byte to its body's last.
    static constexpr std::chrono::seconds kRequestDeadline{10};

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace quillory::api
