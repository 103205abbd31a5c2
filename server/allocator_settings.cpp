// Settings of jemalloc, read once at start-up, for executables built with it (Linux builds without
// the sanitizers, see cmake/Dependencies.cmake).
//
// One arena for every thread: the backend's few threads seldom allocate at the same moment, and an
// arena per core keeps memory of its own (a whole mail fetch then peaked 3 MB higher than with
// glibc; with one arena it peaks lower). Each thread still keeps its own cache of small blocks.
extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = "narenas:1";
}
