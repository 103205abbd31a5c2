#pragma once

#include <httplib.h>

#include <string>
#include <thread>

namespace quillory::testing {

// Job posting pages on loopback (/job/<n>), long enough to count as descriptions.
class JobPages {
public:
    JobPages() {
        m_server.Get(R"(/job/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            std::string text = "<html><body><main><h1>Posting " + req.matches[1].str() + "</h1><p>";
            for (int i = 0; i < 40; ++i) text += "We build reliable desktop software in modern C++ and Qt. ";
            res.set_content(text + "</p></main></body></html>", "text/html; charset=utf-8");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~JobPages() {
        m_server.stop();
        m_thread.join();
    }
    JobPages(const JobPages&) = delete;
    JobPages& operator=(const JobPages&) = delete;

    std::string url(int n) const { return "http://127.0.0.1:" + std::to_string(m_port) + "/job/" + std::to_string(n); }

private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
};

}  // namespace quillory::testing
