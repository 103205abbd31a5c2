#pragma once

#include <filesystem>
#include <string_view>

namespace quillory {

// Replaces `path` with `content` so that a crash at any moment leaves either the old or the new
// file, never a torn one: write a temporary file beside it, fsync, rename over, fsync the folder.
// Creates missing parent folders owner-only (0700); the file is owner-only unless `mode` says
// otherwise: everything the backend stores is private. Throws std::system_error on failure.
void write_file_atomically(const std::filesystem::path& path, std::string_view content, unsigned mode = 0600);

// Reads a whole file; throws std::system_error when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace quillory
