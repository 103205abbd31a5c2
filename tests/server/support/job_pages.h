#pragma once

#include <httplib.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillory::testing {

// Job posting pages on loopback (/job/<n>), long enough to count as descriptions; every request's
// path and query is recorded, so a test can show an address was never asked for.
class JobPages {
public:
    JobPages() {
        m_server.set_logger([this](const httplib::Request& req, const httplib::Response&) {
            std::lock_guard lock(m_mutex);
            m_targets.push_back(req.target);
        });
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

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    std::string url(int n) const { return base_url() + "/job/" + std::to_string(n); }
    std::vector<std::string> targets() const {
        std::lock_guard lock(m_mutex);
        return m_targets;
    }

private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_targets;
};

}  // namespace quillory::testing
