// quillory-cloud-emulator: a local stand-in for the hosted Supabase project (auth and tables) over a
// PostgreSQL prepared by tools/cloud-emulator/start. The signing secret comes from the environment
// (QUILLORY_CLOUD_JWT_SECRET), never from the command line, where every user could read it.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "emulator.h"

using namespace quillory::cloud_emulator;

namespace {

void usage() {
    std::cerr << "usage: quillory-cloud-emulator --pg-host <socket folder or host> [--pg-port 5432] [--port 0]\n"
                 "  [--ready-file <path>] [--access-token-ttl <s>] [--flow-state-ttl <s>] [--no-autoconfirm]\n"
                 "  [--oauth-email <address>] [--site-url <url>] [--allow-redirect <prefix>]...\n"
                 "  [--max-rows <n>] (rows a read answers at most; default 1000)\n"
                 "environment: QUILLORY_CLOUD_JWT_SECRET (at least 32 characters)\n";
}

// Writes to a temporary name beside the target and renames it, so a process waiting for the file
// does not find it half written. An earlier file at that path is replaced.
bool write_ready_file(const std::string& path, const Settings& settings) {
    std::string temporary = path + ".tmp";
    {
        // The inner block closes the stream, and so flushes it, before the rename.
        std::ofstream out(temporary);
        out << "QUILLORY_SUPABASE_URL=" << settings.base_url << "\n"
            << "QUILLORY_SUPABASE_KEY=" << settings.publishable_key << "\n";
        if (!out) return false;
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    return !error;
}

}  // namespace

int main(int argc, char** argv) {
    DatabaseAddress database;
    Settings settings;
    int port = 0;
    std::string ready_file;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the value after an option and moves i past it, which works because i is captured
        // by reference. An option at the end of the line with no value prints the usage and exits
        // with 2.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--pg-host")
            database.host = next();
        else if (arg == "--pg-port")
            database.port = next();
        else if (arg == "--port")
            port = std::stoi(next());
        else if (arg == "--ready-file")
            ready_file = next();
        else if (arg == "--access-token-ttl")
            settings.access_token_ttl = std::chrono::seconds(std::stoll(next()));
        else if (arg == "--flow-state-ttl")
            settings.flow_state_ttl = std::chrono::seconds(std::stoll(next()));
        else if (arg == "--no-autoconfirm")
            settings.autoconfirm = false;
        else if (arg == "--oauth-email")
            settings.oauth_email = next();
        else if (arg == "--site-url")
            settings.site_url = next();
        else if (arg == "--allow-redirect")
            settings.allowed_redirects.push_back(next());
        else if (arg == "--max-rows")
            settings.max_rows = std::stoll(next());
        else {
            usage();
            return 2;
        }
    }
    const char* secret = std::getenv("QUILLORY_CLOUD_JWT_SECRET");
    // With max_rows below 1 a read could return no rows. Bad options or a bad environment exit
    // with 2, failures while starting or running with 1.
    if (database.host.empty() || settings.max_rows < 1 || secret == nullptr || std::string(secret).size() < 32) {
        usage();
        return 2;
    }
    settings.jwt_secret = secret;

    // Signals go to one waiting thread, which stops the server; the pool threads never see them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // The mask must be set before the first thread starts, because new threads inherit it. A
    // thread with the signals unblocked could take SIGTERM by its default action and end the
    // process without stop().
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        Emulator emulator(database, settings);
        // This comes before the ready file because with port 0 the address is known only once the
        // socket is bound.
        if (emulator.bind(port) < 0) {
            std::cerr << "cloud-emulator: cannot listen on 127.0.0.1:" << port << "\n";
            return 1;
        }
        // The values are read back from the emulator, which took its own copy of the settings; the
        // local settings never receive base_url or the key.
        if (!ready_file.empty() && !write_ready_file(ready_file, emulator.settings())) {
            std::cerr << "cloud-emulator: cannot write " << ready_file << "\n";
            return 1;
        }
        std::cerr << "cloud-emulator: listening on " << emulator.settings().base_url << "\n";
        // sigwait takes one blocked signal off the queue, and stop() then lets serve() return on
        // the main thread.
        std::thread waiter([&] {
            int received = 0;
            sigwait(&signals, &received);
            emulator.stop();
        });
        emulator.serve();
        // If serve() ended by itself, the waiter still sits in sigwait and join() would hang; this
        // signal wakes it. If the waiter has already finished, its handle stays valid until
        // join().
        pthread_kill(waiter.native_handle(), SIGTERM);
        waiter.join();
    } catch (const std::exception& error) {
        std::cerr << "cloud-emulator: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
