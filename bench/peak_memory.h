#pragma once

#include <sys/resource.h>

#include <cstdio>
#include <cstring>

// The peak resident memory of this program, in KiB. getrusage's ru_maxrss is no good for a program
// a large parent started: Linux carries the parent's peak across fork and exec, so every run a
// benchmark script starts after it has grown reports the script's size. VmHWM is this program's own.
inline long peak_resident_kb() {
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        long kb = -1;
        while (std::fgets(line, sizeof line, status))
            if (std::strncmp(line, "VmHWM:", 6) == 0 && std::sscanf(line + 6, "%ld", &kb) == 1) break;
        std::fclose(status);
        if (kb >= 0) return kb;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}
