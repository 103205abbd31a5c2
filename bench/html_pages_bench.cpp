// Time and peak memory of turning job pages into text through the page-to-text helper, as the backend
// does it (the helper is this executable started again): an ordinary 1 MB posting page as the
// baseline, then pages from the generator of hostile shapes (tests/server/support/page_shapes.h).
// The worst page by memory and by time is named with its recipe. `--unlimited` raises the helper's
// limits to 30 s and 4 GB: what each page would cost a process that did not stop it.
//   html_pages_bench [--unlimited] [pages] [seed]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/web/page_text.h"
#include "engine/web/page_text_process.h"
#include "page_shapes.h"

namespace {

using quillory::page_text_process::End;

const char* name_of(End end) {
    switch (end) {
        case End::text:
            return "text";
        case End::deadline:
            return "deadline";
        case End::failed:
            return "failed";
        case End::too_much_output:
            return "too much output";
        case End::no_helper:
        case End::not_started:
            return "not started";
    }
    return "?";
}

std::string ordinary_page() {
    std::string page = "<html><body><main>";
    while (page.size() < (1 << 20)) page += "<p>We build reliable desktop software in C++ &amp; Qt.</p>\n";
    return page;
}

struct Worst {
    double value = 0;
    std::string what;
    void offer(double candidate, const std::string& description) {
        if (candidate <= value) return;
        value = candidate;
        what = description;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && argv[1] == quillory::page_text::kModeArgument) return quillory::page_text::serve(argc, argv);
    quillory::page_text_process::set_helper("/proc/self/exe");
    int arg = 1;
    const bool unlimited = argc > arg && std::strcmp(argv[arg], "--unlimited") == 0 && ++arg;
    const int pages = argc > arg ? std::atoi(argv[arg++]) : 40;
    const uint64_t seed = argc > arg ? std::strtoull(argv[arg++], nullptr, 10) : quillory::testing::page_shapes_seed();
    quillory::page_text_process::Limits limits;
    if (unlimited) limits = {std::chrono::seconds(30), 4096};
    std::printf("helper limits: %lld ms, %zu MB; seed %llu\n%-5s %-12s %9s %9s %8s  %s\n",
                static_cast<long long>(limits.deadline.count()), limits.memory_mb,
                static_cast<unsigned long long>(seed), "page", "end", "ms", "peak MB", "KB", "recipe");

    quillory::testing::PageShapes shapes(seed);
    Worst peak;
    Worst time;
    for (int i = -1; i < pages; ++i) {
        auto page = i < 0 ? quillory::testing::PageShapes::Page{"ordinary 1 MB posting (baseline)", ordinary_page()}
                          : shapes.next(1 << 20);
        auto run = quillory::page_text_process::run(page.html, "text/html; charset=utf-8", limits);
        std::printf("%-5d %-12s %9lld %9.1f %8zu  %s\n", i, name_of(run.end), static_cast<long long>(run.took.count()),
                    run.peak_kb / 1024.0, page.html.size() / 1024, page.description.c_str());
        std::fflush(stdout);
        peak.offer(run.peak_kb / 1024.0, page.description);
        time.offer(static_cast<double>(run.took.count()), page.description);
    }
    std::printf("worst peak: %.1f MB: %s\nslowest: %.0f ms: %s\n", peak.value, peak.what.c_str(), time.value,
                time.what.c_str());
}
