/*
 * Locates the program's folders and keeps them private to their owner. The data folder comes from
 * the environment or else from the executable's own location, with the working directory as last
 * resort. Creating folders reports failure by throwing, while tightening existing ones is best
 * effort.
 */
#include "engine/store/paths.h"

#include <sys/stat.h>

#include <cerrno>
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
    if (_NSGetExecutablePath(buffer, &size) == 0) {
        std::error_code ec;
        auto resolved = std::filesystem::canonical(buffer, ec);
        // Resolving links gives the real program's folder even when it was started through a
        // symlink; if that fails, the path as reported is used.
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

void create_private_folders(const std::filesystem::path& folder) {
    std::error_code ec;
    if (folder.empty() || std::filesystem::is_directory(folder, ec)) return;
    // Parents come first: for a/b/c it makes a, then a/b, then a/b/c. The root is its own parent,
    // so it is swapped for the empty path, which ends the recursion.
    create_private_folders(folder.parent_path() == folder ? std::filesystem::path() : folder.parent_path());
    // EEXIST is accepted because another process may create the folder after the check above.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::system_error(errno, std::generic_category(), "cannot create " + folder.string());
}

void tighten_private_files(const std::filesystem::path& data_folder, const std::filesystem::path& db_folder) {
    namespace fs = std::filesystem;
    auto tighten = [](const fs::path& path, mode_t mode) {
        std::error_code ec;
        // Looks at the entry itself, not at a link's target: chmod follows links, so a symlink
        // must be skipped here.
        auto status = fs::symlink_status(path, ec);
        bool fits = mode == 0700 ? fs::is_directory(status) : fs::is_regular_file(status);
        if (!ec && fits) ::chmod(path.c_str(), mode);
    };
    tighten(data_folder, 0700);
    for (const char* name : {"config.json", "credentials.json", "api-token"}) tighten(data_folder / name, 0600);
    const fs::path own = data_folder / "data";
    tighten(own, 0700);
    std::error_code ec;
    // A missing folder sets `ec` and the loop never runs. Subfolders are passed over, as 0600 is
    // applied to regular files only.
    for (fs::directory_iterator it(own, ec), end; !ec && it != end; it.increment(ec)) tighten(it->path(), 0600);
    for (const char* name : {"Quillory.db", "Quillory.db-wal", "Quillory.db-shm", "Quillory.db-journal", "state.db"})
        tighten(db_folder / name, 0600);
}

}  // namespace quillory::paths
