// Fetches one folder and reports time, bytes read and peak memory as one JSON line, for bench/mail_fetch.py.
//   quillory-mail-bench --port P --user U --password PW [--folder F] [--max N] [--mode batched|per-message]
//                       [--fetch text-only|whole]
// batched: the real fetch_emails, reading only what the records read (text-only) or whole messages;
// it also prints a digest of the records, which both ways must give alike.
// per-message: the same session and parsing, one FETCH per whole message.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "engine/base/digest.h"
#include "engine/mail/email_fetcher.h"
#include "engine/mail/email_record.h"
#include "engine/mail/imap_session.h"
#include "engine/mail/tls_stream.h"

#include "peak_memory.h"

namespace {

// User and system time of the whole process, every thread: on a shared machine a steadier figure
// than the wall clock.
double cpu_seconds(const rusage& usage) {
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

using namespace quillory;

size_t fetch_one_by_one(const std::string& user, const std::string& password, int port, const std::string& folder,
                        size_t max) {
    imap::ImapSession session("localhost", port);
    session.login(user, password);
    session.select(folder);
    auto uids = session.uid_search_since(email_fetcher::window_start(48));
    if (uids.size() > max) uids.erase(uids.begin(), uids.end() - static_cast<std::ptrdiff_t>(max));
    size_t count = 0;
    for (uint32_t uid : uids) {
        auto raw = session.uid_fetch({uid}, imap::FetchItem::body_peek);
        if (auto found = raw.find(uid); found != raw.end()) {
            email_record::build(found->second, {"Bench", user, folder});
            ++count;
        }
    }
    session.close_folder();
    session.logout();
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    std::string user, password, folder = "INBOX", mode = "batched", fetch = "text-only";
    int port = 993;
    size_t max = 1000;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i], value = argv[i + 1];
        if (key == "--port")
            port = std::stoi(value);
        else if (key == "--user")
            user = value;
        else if (key == "--password")
            password = value;
        else if (key == "--folder")
            folder = value;
        else if (key == "--max")
            max = std::stoul(value);
        else if (key == "--mode")
            mode = value;
        else if (key == "--fetch")
            fetch = value;
    }
    // The clock starts once this process has connected, as a running backend has: it reads the trust
    // store (the system bundle, ~20 ms) once and every later scan reuses it, while the transport-limit
    // client reads only the peer's CA file. Its time and memory still count in the CPU, page-fault
    // and peak-memory figures, which are the whole process's.
    {
        imap::ImapSession warm("localhost", port);
        warm.logout();
    }
    auto start = std::chrono::steady_clock::now();
    size_t count = 0;
    json emails;
    if (mode == "batched") {
        json account = {{"label", "Bench"},         {"address", user},   {"password", password},
                        {"imap_host", "localhost"}, {"imap_port", port}, {"folders", {folder}}};
        auto parts = fetch == "whole" ? email_fetcher::Parts::whole : email_fetcher::Parts::text_only;
        auto result = email_fetcher::fetch_emails(json::array({account}), 48, static_cast<int>(max), {},
                                                  email_fetcher::kConnectionTimeout, parts);
        count = result.emails.size();
        emails = std::move(result.emails);
        for (const auto& error : result.errors) std::fprintf(stderr, "%s\n", error.c_str());
    } else {
        count = fetch_one_by_one(user, password, port, folder, max);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    long peak_kb = peak_resident_kb();
    // After the measured part: the digest is the bench's own work.
    std::string records_digest = emails.is_null() ? "" : digest::sha256_hex(emails.dump());
    std::printf(
        "{\"mode\": \"%s\", \"fetch\": \"%s\", \"emails\": %zu, \"seconds\": %.4f, \"bytes_read\": %llu, "
        "\"cpu_seconds\": %.4f, \"page_faults\": %ld, \"peak_rss_kb\": %ld, \"records_digest\": \"%s\"}\n",
        mode.c_str(), fetch.c_str(), count, seconds, static_cast<unsigned long long>(tls::bytes_received()),
        cpu_seconds(usage), usage.ru_minflt, peak_kb, records_digest.c_str());
    return 0;
}
