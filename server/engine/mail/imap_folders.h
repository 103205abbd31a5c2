#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quillory::imap_folders {

// The folder name in one LIST reply line (the part after "* LIST "), by the quoting rules the
// settings screen relies on; none for a line that names nothing.
std::optional<std::string> folder_name(const std::string& line);

// Distinct names of all lines, ascending.
std::vector<std::string> folder_names(const std::vector<std::string>& lines);

}  // namespace quillory::imap_folders
