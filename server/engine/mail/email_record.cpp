/*
 * Turns one raw message into a JSON record. The MIME parser supplies the headers and bodies, fixed
 * placeholders replace an empty sender or subject, and the uid is a hash of the resulting sender,
 * subject and date.
 */
#include "engine/mail/email_record.h"

#include "engine/base/digest.h"
#include "engine/mail/links.h"
#include "engine/mail/mime_message.h"

namespace quillory::email_record {

std::string email_uid(const std::string& sender, const std::string& subject, const std::string& date) {
    return digest::sha256_hex(sender + "|" + subject + "|" + date).substr(0, 32);
}

json build(std::string_view raw_message, const Origin& origin) {
    mime::MessageContent content = mime::parse_message(raw_message);
    std::string sender = content.sender.empty() ? std::string("(unknown sender)") : std::move(content.sender);
    std::string subject = content.subject.empty() ? std::string("(no subject)") : std::move(content.subject);
    json record = json::object();
    // Computed before sender and subject are moved into the record. Account and folder are not
    // hashed, so one mail found in two folders gets the same uid.
    record["uid"] = email_uid(sender, subject, content.date);
    record["account"] = origin.account;
    record["address"] = origin.address;
    record["folder"] = origin.folder;
    // Must run before content.body is moved into the record below.
    std::vector<std::string> found = links::extract_links(content.all_html, content.body);
    record["sender"] = std::move(sender);
    record["subject"] = std::move(subject);
    record["date"] = std::move(content.date);
    record["body"] = std::move(content.body);
    record["body_html"] = std::move(content.body_html);
    record["links"] = std::move(found);
    return record;
}

}  // namespace quillory::email_record
