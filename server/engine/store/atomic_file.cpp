/*
 * Saves a file by filling a temporary one in the same folder and renaming it over the target, and
 * reads files back whole. A failure up to and including the rename is thrown and leaves the target
 * as it was.
 */
#include "engine/store/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <system_error>

#include "engine/store/paths.h"

namespace quillory {
namespace {

[[noreturn]] void throw_errno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void write_all(int fd, std::string_view content, const std::string& what) {
    const char* data = content.data();
    size_t left = content.size();
    // One write may take fewer bytes than asked, so the loop goes on from where it stopped; a call
    // interrupted by a signal is repeated.
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_errno(what);
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
}

// The process id keeps processes apart and the random part keeps threads apart; should a name
// exist all the same, O_EXCL makes the open fail.
std::string temp_name_for(const std::filesystem::path& path) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    return path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(rng() % 1000000000);
}

}  // namespace

void write_file_atomically(const std::filesystem::path& path, std::string_view content, unsigned mode) {
    auto folder = path.parent_path();
    if (folder.empty()) folder = ".";
    paths::create_private_folders(folder);
    auto temp = folder / temp_name_for(path);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) throw_errno("cannot create " + temp.string());
    try {
        write_all(fd, content, "cannot write " + temp.string());
        // Must come before the rename, or a crash could leave the new name on content that never
        // reached the disk.
        if (::fsync(fd) != 0) throw_errno("cannot flush " + temp.string());
    } catch (...) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    ::close(fd);
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        // The unlink may overwrite errno, and the exception has to report why the rename failed.
        int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        throw_errno("cannot replace " + path.string());
    }
    // Makes the rename itself durable. The new file is already in place, so a failure here is not
    // reported.
    int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::system_error(errno ? errno : ENOENT, std::generic_category(), "cannot read " + path.string());
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) throw std::system_error(EIO, std::generic_category(), "cannot read " + path.string());
    return out.str();
}

}  // namespace quillory
