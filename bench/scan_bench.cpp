// One whole scan in process, with the page pause at 0: wall time and peak memory. The peers
// (Dovecot, the Messages API stand-in, the job pages) and config.json are set up by bench/scan.py.
#include <sys/resource.h>

#include <chrono>
#include <iostream>

#include "engine/store/state_manager.h"
#include "engine/web/page_text.h"
#include "engine/web/page_text_process.h"
#include "scan/scan_run.h"

int main(int argc, char** argv) {
    // Job pages become text in this executable started again, as they do in the backend's.
    if (argc > 1 && argv[1] == quillory::page_text::kModeArgument) return quillory::page_text::serve(argc, argv);
    if (argc < 2) {
        std::cerr << "usage: scan_bench <database folder>\n";
        return 2;
    }
    quillory::page_text_process::set_helper("/proc/self/exe");
    quillory::state_manager::set_data_folder(argv[1]);
    quillory::scan::ScanState state;
    state.try_start();
    quillory::scan::ScanOptions options;
    options.page_pause = std::chrono::milliseconds(0);
    auto begin = std::chrono::steady_clock::now();
    quillory::scan::run_scan(state, options);
    auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto end = state.snapshot();
    std::cout << "scan: " << elapsed << " s, peak resident memory " << usage.ru_maxrss / 1024.0 << " MB\n"
              << "progress: " << end.progress << "\nerror: " << end.error.value_or("none") << std::endl;
    return end.error ? 1 : 0;
}
