// Input tokens per classified email, and how many of them sit in the cacheable system text.
// Runs the real classify_batch against quillory-mock-anthropic (ANTHROPIC_BASE_URL) and measures the
// requests the mock recorded. Tokens are estimated at four characters (code points) a token, the same
// estimate the mock reports in `usage`.
#include <httplib.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "engine/model/email_classifier.h"
#include "engine/text/utf8.h"

using quillory::json;
namespace classifier = quillory::email_classifier;

namespace {

// Compared in run with the mean system tokens per request. The 4096 in the text printed there is a
// separate literal, so change the two together.
constexpr long long kHaikuCacheMinimum = 4096;

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Adding 3 before the division rounds up: 0 code points give 0 tokens, 4 give 1 and 5 give 2.
long long tokens(const std::string& text) {
    return static_cast<long long>((quillory::utf8::length(text) + 3) / 4);
}

// Builds `count` distinct entries, numbered from 0, each moving a mail from IRRELEVANT to
// JOB_LISTING. A count of 0 gives an empty array, not null.
json corrections(int count) {
    json list = json::array();
    for (int n = 0; n < count; ++n)
        list.push_back(json{{"uid", std::to_string(n)},
                            {"subject", "Weekly digest of engineering roles number " + std::to_string(n)},
                            {"sender", "alerts@jobboard" + std::to_string(n) + ".example"},
                            {"original_category", "IRRELEVANT"},
                            {"correct_category", "JOB_LISTING"}});
    return list;
}

void run(httplib::Client& admin, const char* name, const json& emails, const std::string& resume,
         int correction_count) {
    // Clears the recorded requests first, so that the averages below cover this scenario alone.
    admin.Post("/_mock/reset", "{}", "application/json");
    classifier::classify_batch(emails, "bench-key", resume,
                               quillory::prompts::Targets{50.0, 100000.0, "Austin", "TX", 25}, nullptr,
                               corrections(correction_count));
    json requests = json::parse(admin.Get("/_mock/requests")->body)["requests"];
    long long system_total = 0, user_total = 0;
    for (const json& request : requests) {
        // Reads the first system block and the first message only, and needs that message's
        // content to be a plain string: get throws on an array of blocks.
        system_total += tokens(request["body"]["system"][0]["text"].get<std::string>());
        user_total += tokens(request["body"]["messages"][0]["content"].get<std::string>());
    }
    // A double, so that the means keep their fractions. It is the number of requests, printed
    // under "emails", so the row is per mail only while each mail makes one request.
    const double n = static_cast<double>(requests.size());
    const double system_each = system_total / n;
    const double input_each = (system_total + user_total) / n;
    std::printf("%-34s %6zu %10.0f %10.0f %7.0f%% %s\n", name, requests.size(), input_each, system_each,
                100.0 * system_each / input_each, system_each >= kHaikuCacheMinimum ? "yes" : "no (below 4096)");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: classifier_tokens <mock port> <emails.json> <resume.txt>\n");
        return 2;
    }
    httplib::Client admin("127.0.0.1", std::stoi(argv[1]));
    const json emails = json::parse(read_file(argv[2]));
    const std::string resume = read_file(argv[3]);
    // Repeats the resume until it is long enough, then cuts it to exactly 10000 code points: one
    // of 3000 is appended four times, and 12000 is cut back.
    std::string long_resume;
    while (quillory::utf8::length(long_resume) < 10000) long_resume += resume;
    long_resume = quillory::utf8::prefix(long_resume, 10000);

    std::printf("%-34s %6s %10s %10s %8s %s\n", "scenario", "emails", "input/mail", "system", "share", "cached");
    // Each scenario changes one input of the row before it, so the difference between neighbouring
    // rows is what that input costs. The 5k label holds only if the resume file has about that
    // length.
    run(admin, "no resume, no corrections", emails, "", 0);
    run(admin, "5k-char resume, no corrections", emails, resume, 0);
    run(admin, "5k-char resume, 20 corrections", emails, resume, 20);
    run(admin, "10k-char resume, 20 corrections", emails, long_resume, 20);
    return 0;
}
