#pragma once

#include <filesystem>

namespace quillory::paths {

// The folder holding the running executable: the development fallback for config.json and the
// database when no data folder is given.
std::filesystem::path install_folder();

// QUILLORY_DATA_DIR when set and not empty, else the install folder.
std::filesystem::path data_folder();

}  // namespace quillory::paths
