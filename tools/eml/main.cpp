// quillory-eml: prints the email record the mail fetcher builds for each message file, one JSON
// object per line, in argument order. A message the fetcher would skip is reported on stderr.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/mail/email_record.h"
#include "engine/text/json_util.h"

namespace {

// Reads the whole command line before opening a file, so an option applies to every file wherever
// it stands, and the last of a repeated option wins. A file that fails sets the exit status to 1
// without stopping the others; 2 is kept for usage.
int usage() {
    std::cerr << "usage: quillory-eml [--account LABEL] [--address ADDRESS] [--folder FOLDER] FILE...\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    quillory::email_record::Origin origin{"", "", "INBOX"};
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        // Moves i past the value it takes, so the loop does not see that value as a file name. It
        // fails when the option is the last argument.
        auto value = [&](std::string& target) {
            if (i + 1 >= argc) return false;
            target = argv[++i];
            return true;
        };
        if (argument == "--account") {
            if (!value(origin.account)) return usage();
        } else if (argument == "--address") {
            if (!value(origin.address)) return usage();
        } else if (argument == "--folder") {
            if (!value(origin.folder)) return usage();
        } else if (argument == "--help" || argument == "-h") {
            return usage();
        } else {
            files.push_back(argument);
        }
    }
    if (files.empty()) return usage();
    int status = 0;
    for (const std::string& file : files) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::cerr << file << ": cannot read\n";
            status = 1;
            continue;
        }
        std::stringstream raw;
        raw << in.rdbuf();
        try {
            // The line is complete before it is written, so a message that throws leaves no
            // partial output.
            std::cout << quillory::json_util::dump_compact(quillory::email_record::build(raw.str(), origin)) << '\n';
        } catch (const std::exception& error) {
            std::cerr << file << ": skipped: " << error.what() << '\n';
            status = 1;
        }
    }
    return status;
}
