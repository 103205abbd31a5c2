// LIST reply lines → folder names.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/mail/imap_folders.h"

// Cuts the input at each newline and gives the pieces to the folder-name parser in one call; an
// empty input still yields one empty line, and a trailing newline adds an empty last one.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    quillory::imap_folders::folder_names(lines);
    return 0;
}
