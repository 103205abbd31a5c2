/*
 * Locates the folder of the running executable, or the working directory when the system cannot
 * name it, and lets an environment variable take its place as the data folder.
 */
#include "paths.h"

#include <cstdlib>
#include <system_error>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

namespace quillory::paths {

std::filesystem::path install_folder() {
#ifdef __APPLE__
    char buffer[4096];
    uint32_t size = sizeof(buffer);
    // A non-zero answer means the path did not fit the buffer, which leads to the working
    // directory below.
    if (_NSGetExecutablePath(buffer, &size) == 0) {
        std::error_code ec;
        auto resolved = std::filesystem::canonical(buffer, ec);
        return (ec ? std::filesystem::path(buffer) : resolved).parent_path();
    }
    return std::filesystem::current_path();
#else
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path();
    return exe.parent_path();
#endif
}

std::filesystem::path data_folder() {
    const char* dir = std::getenv("QUILLORY_DATA_DIR");
    if (dir && *dir) return std::filesystem::path(dir);
    return install_folder();
}

}  // namespace quillory::paths
