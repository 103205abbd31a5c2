#pragma once

#include <filesystem>

namespace quillory::paths {

// The folder holding the running executable: the development fallback for config.json and the
// database when no data folder is given.
std::filesystem::path install_folder();

// QUILLORY_DATA_DIR when set and not empty, else the install folder.
std::filesystem::path data_folder();

// The backend's folders hold mail, resumes and secrets: it makes them owner-only (0700) and its
// files 0600 (atomic_file's default).

// Creates `folder` and every missing parent with mode 0700; folders that exist keep their mode.
void create_private_folders(const std::filesystem::path& folder);

// At start, for files made before this rule: the data folder and its "data" folder become 0700;
// config.json, credentials.json, api-token, everything in "data" and the database files of
// `db_folder` become 0600. Only these known names are touched (the data folder may be the install
// folder); failures are ignored, as the files may belong to someone else.
void tighten_private_files(const std::filesystem::path& data_folder, const std::filesystem::path& db_folder);

}  // namespace quillory::paths
