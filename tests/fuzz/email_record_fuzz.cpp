// A raw message → its email record: MIME, header decoding, bodies, links and the uid.
#include <cstdint>
#include <string_view>

#include "engine/mail/email_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view raw(reinterpret_cast<const char*>(data), size);
    try {
        auto record = quillory::email_record::build(raw, {"Work", "me@example.com", "INBOX"});
        quillory::json_util::dump_compact(record);
    } catch (const std::exception&) {
        // An unreadable message is skipped by the fetcher; that is the specified outcome.
    }
    return 0;
}
