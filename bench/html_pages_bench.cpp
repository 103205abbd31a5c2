// Time and peak memory of turning hostile pages into text, each page in a child process of its
// own, beside an ordinary 1 MB posting page as the baseline. `--unbounded` runs the unbounded parser
// on the same pages (each child is stopped after 30 s): the figures from before the parse bounds.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/text/html_text.h"

namespace {

std::string repeated(std::string page, const std::string& piece, size_t size) {
    while (page.size() < size) page += piece;
    return page;
}

struct Page {
    const char* name;
    std::string html;
};

std::vector<Page> pages() {
    const std::string text = "<html><body><p>" + std::string(400, 'x') + "</p>";
    std::string divs;
    for (int i = 0; i < 100; ++i) divs += "<div>";
    return {
        {"ordinary 1 MB posting (baseline)",
         repeated("<html><body><main>", "<p>We build reliable desktop software in C++ &amp; Qt.</p>\n", 1 << 20)},
        {"30 KB of nested <b>", repeated(text, "<b>", 30 * 1024)},
        {"60 KB of nested <b>", repeated(text, "<b>", 60 * 1024)},
        {"180 KB of nested <b>", repeated(text, "<b>", 180 * 1024)},
        {"2 MB of <b><i id=1></b>x", repeated("<html><body>", "<b><i id=1></b>x", 2 << 20)},
        {"100 divs deep, then 1 MB of spans", repeated(text + divs, "<span>x</span>", 1 << 20)},
    };
}

struct Figures {
    double seconds;
    double peak_mb;
    bool finished;
};

Figures measure(const std::string& html, bool unbounded) {
    auto begin = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        alarm(30);
        size_t size = unbounded ? quillory::html_text::extract_text(html).size()
                                : quillory::html_text::extract_text_bounded(html).value_or("").size();
        _exit(size == SIZE_MAX ? 1 : 0);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    return {seconds, usage.ru_maxrss / 1024.0, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

}  // namespace

int main(int argc, char** argv) {
    const bool unbounded = argc > 1 && std::strcmp(argv[1], "--unbounded") == 0;
    std::printf("%s parser\n%-36s %9s %9s %12s\n", unbounded ? "unbounded" : "bounded", "page", "seconds", "peak MB",
                "vs baseline");
    double baseline = 0;
    for (const Page& page : pages()) {
        Figures figures = measure(page.html, unbounded);
        if (baseline == 0) baseline = figures.seconds;
        std::printf("%-36s %9.3f %9.1f %12.2f%s\n", page.name, figures.seconds, figures.peak_mb,
                    figures.seconds / baseline, figures.finished ? "" : "  (stopped after 30 s)");
    }
}
