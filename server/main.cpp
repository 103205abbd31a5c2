// The backend service: command line, start-up order, the local API, orderly shut-down. Started with
// page_text::kModeArgument, the same executable is the helper that turns one job page into text.
#include <pthread.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include "api/api_token.h"
#include "api/http_server.h"
#include "engine/store/config_manager.h"
#include "engine/store/paths.h"
#include "engine/store/state_manager.h"
#include "engine/web/page_text.h"
#include "engine/web/page_text_process.h"
#include "scan/scan_run.h"
#include "scan/scan_state.h"
#include "scan/scheduler.h"

namespace {

struct Options {
    std::string data_dir;
    std::string db_dir;
    // Set by the app that starts the backend: its end of our standard input closes when it ends,
    // however it ends (a crash, SIGKILL, a lost display), and the backend must not outlive it.
    bool stop_when_stdin_closes = false;
};

// Both "--name value" and "--name=value"; anything else is ignored.
Options parse_arguments(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--stop-when-stdin-closes") options.stop_when_stdin_closes = true;
        for (auto [name, target] :
             {std::pair{"--data-dir", &options.data_dir}, std::pair{"--db-dir", &options.db_dir}}) {
            std::string flag = name;
            if (arg == flag && i + 1 < argc) {
                *target = argv[++i];
            } else if (arg.rfind(flag + "=", 0) == 0) {
                *target = arg.substr(flag.size() + 1);
            }
        }
    }
    return options;
}

int port_from_environment() {
    const char* text = std::getenv("QUILLORY_PORT");
    if (!text || !*text) return 8765;
    char* end = nullptr;
    long port = std::strtol(text, &end, 10);
    if (*end != '\0' || port <= 0 || port > 65535) {
        std::cerr << "[SERVER] Warning: ignoring invalid QUILLORY_PORT '" << text << "'" << std::endl;
        return 8765;
    }
    return static_cast<int>(port);
}

// This executable, started again as the page-to-text helper. On Linux the link to the running image
// itself, so the helper is the same build even after the file was replaced by an update.
std::filesystem::path own_executable() {
#ifdef __APPLE__
    uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::string path(size, '\0');
    if (_NSGetExecutablePath(path.data(), &size) != 0) return {};
    std::error_code error;
    auto resolved = std::filesystem::canonical(path.c_str(), error);
    return error ? std::filesystem::path() : resolved;
#else
    return "/proc/self/exe";
#endif
}

void choose_database_folder(const Options& options) {
    std::string folder = !options.db_dir.empty() ? options.db_dir : options.data_dir;
    if (folder.empty())
        folder = quillory::json_util::string_or(
            quillory::config_manager::load(quillory::config_manager::SecretUse::presence), "data_folder");
    try {
        quillory::state_manager::set_data_folder(folder);
        quillory::state_manager::init_db();
    } catch (const std::exception& e) {
        // Keep serving: every request that needs the database reports the failure.
        std::cerr << "[SERVER] Error: database unavailable: " << e.what() << std::endl;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything else: the helper opens no data folder and serves nothing.
    if (argc > 1 && argv[1] == quillory::page_text::kModeArgument) return quillory::page_text::serve(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    // Stop signals go to one waiting thread, not to whichever thread happens to run.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    quillory::page_text_process::set_helper(own_executable());
    Options options = parse_arguments(argc, argv);
    if (!options.data_dir.empty()) setenv("QUILLORY_DATA_DIR", options.data_dir.c_str(), 1);
    choose_database_folder(options);
    // Files written before they were made owner-only are tightened once at every start.
    quillory::paths::tighten_private_files(quillory::paths::data_folder(), quillory::state_manager::db_folder());

    quillory::scan::ScanState scan_state;
    quillory::scan::Scheduler::Launcher launch_scan = [&scan_state] { quillory::scan::launch_scan_thread(scan_state); };
    quillory::scan::Scheduler scheduler(scan_state, launch_scan);
    scheduler.restart();
    const int port = port_from_environment();
    const std::string token = quillory::api::api_token::generate();
    quillory::api::Service service{scan_state,
                                   launch_scan,
                                   [&scheduler] { scheduler.restart(); },
                                   [&scheduler] { return scheduler.next_scan_at(); },
                                   port,
                                   token};
    quillory::api::HttpServer server(service);
    if (!server.bind()) {
        std::cerr << "[SERVER] Error: cannot listen on 127.0.0.1:" << port << ": " << std::strerror(errno) << std::endl;
        return 1;
    }
    // Only after the port is ours: a second backend on the same folder must not replace the token
    // of the one that is serving.
    try {
        auto file = quillory::api::api_token::write(quillory::paths::data_folder(), token);
        std::cerr << "[SERVER] API token in " << file.string() << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "[SERVER] Error: cannot store the API token: " << e.what() << std::endl;
        return 1;
    }
    std::thread([&server, stop_signals] {
        int signal = 0;
        sigwait(&stop_signals, &signal);
        server.stop();
    }).detach();
    if (options.stop_when_stdin_closes) {
        // Nothing is ever read from the app; end of file means the app is gone, and the backend
        // then stops the way SIGTERM stops it.
        std::thread([] {
            char ignored[256];
            while (true) {
                ssize_t n = read(STDIN_FILENO, ignored, sizeof(ignored));
                if (n == 0 || (n < 0 && errno != EINTR)) break;
            }
            std::cerr << "[SERVER] The app that started this backend has ended; stopping" << std::endl;
            kill(getpid(), SIGTERM);
        }).detach();
    }

    server.serve();
    scheduler.stop();
    // A scan in progress must not keep the process alive, nor run while statics are destroyed.
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(0);
}
