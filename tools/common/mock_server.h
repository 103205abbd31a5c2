#pragma once

// Start-up and shut-down shared by the project's HTTP stand-ins (mock-anthropic, mock-jobs).

#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

namespace quillory::tools {

// Stop signals go to one waiting thread, not to whichever thread runs; call before any thread starts.
inline sigset_t block_stop_signals() {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return stop_signals;
}

// Binds `host:port` (0 picks a free port), prints "port=<n>" for the test that started it, and
// serves until a stop signal; `shut_down` releases answers held back on purpose. Returns the exit code.
inline int serve_until_stopped(httplib::Server& server, const char* name, const std::string& host, int wanted_port,
                               const sigset_t& stop_signals, const std::function<void()>& shut_down) {
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(1);
    int port = wanted_port == 0 ? server.bind_to_any_port(host) : wanted_port;
    if (port < 0 || (wanted_port != 0 && !server.bind_to_port(host, wanted_port))) {
        std::cerr << name << ": cannot listen on " << host << ":" << wanted_port << "\n";
        return 1;
    }
    std::thread stopper([&] {
        int received = 0;
        sigwait(&stop_signals, &received);
        shut_down();
        server.stop();
    });
    std::printf("port=%d\n", port);
    std::fflush(stdout);
    std::cerr << name << " listening on http://" << host << ":" << port << "\n";
    server.listen_after_bind();
    shut_down();
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    return 0;
}

}  // namespace quillory::tools
