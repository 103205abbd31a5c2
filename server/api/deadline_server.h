#pragma once

#include <httplib.h>

#include <chrono>

namespace quillory::api {

// An httplib::Server that serves one request per connection and reads it, request line, headers
// and body together, under one deadline counted from the moment the worker takes the connection.
// The library's own read time-out restarts with every byte, so a client trickling a byte every few
// seconds would hold a worker for as long as it likes; here it is cut when the deadline passes.
class DeadlineServer : public httplib::Server {
public:
    explicit DeadlineServer(std::chrono::milliseconds request_deadline) : m_request_deadline(request_deadline) {}

private:
    bool process_and_close_socket(socket_t sock) override;

    std::chrono::milliseconds m_request_deadline;
};

}  // namespace quillory::api
