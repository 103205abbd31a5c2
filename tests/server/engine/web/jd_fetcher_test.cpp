#include "engine/web/jd_fetcher.h"

#include <arpa/inet.h>
#include <brotli/encode.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include <mutex>
#include <optional>
#include <thread>

#include "engine/text/utf8.h"
#include "engine/web/browser_session.h"
#include "test_support.h"

namespace quillory {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::chrono::milliseconds kNoPause{0};

// A page whose extracted text is exactly `length` characters, wrapped in parts that do not count.
std::string page_of_length(size_t length, const std::string& fill = "x") {
    // Whole copies of the fill are added until the text is long enough, then it is cut by
    // characters, not bytes. The fill must not be empty, or the loop would never end for a length
    // above 0.
    std::string text;
    while (utf8::length(text) < length) text += fill;
    text = utf8::prefix(text, length);
    // Every part around the paragraph would push a short page over the minimum if it leaked into
    // the text: even the four letters of the aside turn 299 characters into 303, and /length/299
    // would become usable.
    return "<html><head><title></title><script>var s = '" + std::string(500, 's') +
           "';</script><style>p{}</style></head><body><nav>" + std::string(400, 'n') + "</nav><header>" +
           std::string(400, 'h') + "</header><p>" + text + "</p><footer>" + std::string(400, 'f') +
           "</footer><aside>side</aside></body></html>";
}

// The window bits also choose the wrapper zlib writes: 15 gives a zlib header, and 15 + 16 = 31
// gives a gzip header around the same kind of data.
std::string gzip(const std::string& data, int window_bits) {
    z_stream stream{};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
    // The single deflate call below can finish only if the whole result fits, so the buffer takes
    // zlib's upper bound plus some slack.
    std::string out(deflateBound(&stream, data.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    // Cuts off the unused NUL bytes, which would otherwise follow the compressed stream in the
    // response body.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string brotli(const std::string& data) {
    // Goes in as the capacity of the buffer and comes back as the number of bytes written, hence
    // the second resize.
    size_t size = BrotliEncoderMaxCompressedSize(data.size());
    std::string out(size, '\0');
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                          reinterpret_cast<const uint8_t*>(data.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

class JobSite {
public:
    JobSite() : m_port(testing::free_port()) {
        // The handlers copy this lambda with [=], because they run long after the constructor's
        // locals are gone.
        auto html = [](httplib::Response& r, const std::string& body, const char* type = "text/html; charset=utf-8") {
            r.set_content(body, type);
        };
        // Recorded before answering, so a client that got its answer always finds its request here.
        m_server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
            // Handlers run on the server's threads while a test may be reading the list through
            // hits().
            std::lock_guard lock(m_mutex);
            m_hits.push_back(request.path);
            // Unhandled lets the normal routes answer; Handled would end the request here, without
            // a page.
            return httplib::Server::HandlerResponse::Unhandled;
        });
        m_server.Get("/posting", [=](const auto&, auto& r) { html(r, page_of_length(400)); });
        // Two redirects with different status codes, 302 by default and then 301, lead to
        // /posting.
        m_server.Get("/tracker", [](const auto&, auto& r) { r.set_redirect("/hop"); });
        m_server.Get("/hop", [](const auto&, auto& r) { r.set_redirect("/posting", 301); });
        // The target has 400 readable characters and status 200, so only its address can make it
        // unusable.
        m_server.Get("/expiring", [](const auto&, auto& r) { r.set_redirect("/jobs/link-expired?id=1"); });
        m_server.Get("/jobs/link-expired", [=](const auto&, auto& r) { html(r, page_of_length(400)); });
        // Long enough to pass the length rule, so the content type has to be what rejects it.
        m_server.Get("/json", [](const auto&, auto& r) { r.set_content(std::string(500, 'j'), "application/json"); });
        m_server.Get("/missing", [=](const auto&, auto& r) {
            html(r, page_of_length(400));
            // The body is as good as that of /posting; the status alone sets this page apart.
            r.status = 500;
        });
        // The number in the path becomes the text length: 299 is one character short of the
        // minimum, 300 just meets it, and 9000 exceeds the cut at 6000.
        m_server.Get(R"(/length/(\d+))",
                     [=](const httplib::Request& q, auto& r) { html(r, page_of_length(std::stoul(q.matches[1]))); });
        // The cookie is set on the redirect itself, so it must be taken from an answer that is not
        // the final page.
        m_server.Get("/login", [](const auto&, auto& r) {
            r.set_header("Set-Cookie", "session=abc123; Path=/");
            r.set_redirect("/members");
        });
        m_server.Get("/members", [=](const httplib::Request& q, auto& r) {
            bool cookie = q.get_header_value("Cookie").find("session=abc123") != std::string::npos;
            // Without the cookie the page has 10 characters, below the minimum, so a lost cookie
            // shows up as no page at all.
            html(r, page_of_length(cookie ? 350 : 10));
        });
        m_server.Get("/headers", [=](const httplib::Request& q, auto& r) {
            // All three headers must match: User-Agent by a part, Accept-Language exactly, Accept
            // by its beginning. One mismatch gives 5 characters and thus no page.
            bool browser =
                q.get_header_value("User-Agent").find("Chrome/124.0.0.0 Safari/537.36") != std::string::npos &&
                q.get_header_value("Accept-Language") == "en-US,en;q=0.9" &&
                q.get_header_value("Accept").rfind("text/html,application/xhtml+xml", 0) == 0;
            html(r, page_of_length(browser ? 320 : 5));
        });
        m_server.Get(R"(/compressed/(gzip|deflate|br))", [=](const httplib::Request& q, auto& r) {
            std::string body = page_of_length(500, "z");
            std::string kind = q.matches[1];
            r.set_header("Content-Encoding", kind);
            // The HTTP coding named deflate is the zlib format, hence 15 and not a raw stream.
            r.set_content(kind == "gzip"      ? gzip(body, 31)
                          : kind == "deflate" ? gzip(body, 15)
                                              : brotli(body),
                          "text/html; charset=utf-8");
        });
        // No charset is declared, and the single byte E9 is not valid UTF-8; read as Latin-1 it is
        // the accented e the test expects.
        m_server.Get("/latin1", [](const auto&, auto& r) {
            r.set_content("<p>" + std::string(300, 'a') + " Caf\xe9</p>", "text/html");
        });
        // The same bytes under a false UTF-8 declaration: the declaration wins and the stray byte
        // becomes U+FFFD.
        m_server.Get("/lying", [](const auto&, auto& r) {
            r.set_content("<p>" + std::string(300, 'a') + " Caf\xe9</p>", "text/html; charset=utf-8");
        });
        m_server.Get("/detected", [](const auto&, auto& r) {
            std::string text;
            // Six letters and a space, 60 times, make about 420 characters, enough for the length
            // rule.
            for (int i = 0; i < 60; ++i) text += "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 ";  // Привет
            r.set_content("<p>" + text + "</p>", "application/xhtml+xml");
        });
        m_server.Get("/binary", [](const auto&, auto& r) {
            std::string noise;
            // 7919 is odd, so the values run through all 256 bytes before repeating, and the noise
            // is the same in each run.
            for (int i = 0; i < 20000; ++i) noise += static_cast<char>((i * 7919) % 256);
            r.set_content(noise, "text/html");
        });
        // No page ever comes, so the fetcher has to give up by itself.
        m_server.Get("/loop", [](const auto&, auto& r) { r.set_redirect("/loop"); });
        // Deep, but each start tag costs the parser little: usable.
        m_server.Get("/deep", [](const auto&, auto& r) {
            // The readable text comes first, followed by about twenty thousand open elements of
            // three bytes each.
            std::string page = "<html><body><p>" + std::string(400, 'x') + "</p>";
            while (page.size() < 60 * 1024) page += "<b>";
            r.set_content(page, "text/html; charset=utf-8");
        });
        // Every run of text reopens, clones, three thousand formatting elements: gigabytes.
        m_server.Get("/nested", [](const auto&, auto& r) {
            // The 400 characters in front would make the page usable, so a rejection comes from
            // the cost of parsing and not from missing text.
            std::string page = "<html><body><p>" + std::string(400, 'x') + "</p><p>";
            // The ids make the elements differ. HTML parsers keep at most three identical
            // formatting elements for reopening, so equal tags would not pile up.
            for (int i = 0; i < 3000; ++i) page += "<b id=" + std::to_string(i) + ">";
            page += "</p>";
            while (page.size() < 1024 * 1024) page += "<div>x</div>";
            r.set_content(page, "text/html; charset=utf-8");
        });
        m_server.Get("/slow", [=](const auto&, auto& r) {
            // Longer than the 300 ms the table allows for this path; a fetch that waited would get
            // a usable page.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            html(r, page_of_length(400));
        });
        // The first address is allowed and the target is private, so the check has to be repeated
        // for redirects.
        m_server.Get("/to-private", [](const auto&, auto& r) { r.set_redirect("http://10.255.255.1/posting"); });
        m_server.Get("/to-other-name", [this](const auto&, auto& r) {
            r.set_redirect("http://localhost:" + std::to_string(m_port) + "/posting");
        });
        m_server.Get("/to-ftp", [](const auto&, auto& r) { r.set_redirect("ftp://127.0.0.1/posting"); });
        // The target answers with a good page, so a fetcher that checked only the address it was
        // given would return text.
        m_server.Get("/to-unsubscribe", [](const auto&, auto& r) { r.set_redirect("/unsubscribe?u=1"); });
        m_server.Get("/unsubscribe", [=](const auto&, auto& r) { html(r, page_of_length(400)); });
        m_server.Get(R"(/page/(\w+))", [=](const auto&, auto& r) { html(r, page_of_length(400)); });
        // The fetcher's session keeps connections open; the site must not wait on them when it stops.
        m_server.set_keep_alive_timeout(0);
        m_server.bind_to_port("127.0.0.1", m_port);
        // Bound before the thread starts, and the constructor returns only once the server reports
        // that it is running. A test's first request therefore finds it listening, and stop() in
        // the destructor meets a running loop.
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~JobSite() {
        // Must come before the join: the thread sits in listen_after_bind() until the server is
        // stopped.
        m_server.stop();
        m_thread.join();
    }
    // Uses the literal address because the allow-list entry has to match the host.
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
    std::vector<std::string> hits() {
        std::lock_guard lock(m_mutex);
        return m_hits;
    }

private:
    int m_port;
    httplib::Server m_server;
    std::thread m_thread;
    // This and the hit list are destroyed before the server that uses them, which works because
    // the destructor has already joined the thread.
    std::mutex m_mutex;
    std::vector<std::string> m_hits;
};

class JdFetcherTest : public ::testing::Test {
protected:
    testing::ScopedPageHelper helper;
    JobSite site;
    // Without this entry, fetches from the loopback address are refused before a request is sent.
    testing::ScopedEnv allow{"QUILLORY_FETCH_ALLOW_HOSTS", "127.0.0.1"};
};

TEST_F(JdFetcherTest, TrackerYieldsThePostingsTextAndFinalAddress) {
    auto page = jd_fetcher::fetch_jd_text(site.url("/tracker"));
    // An assertion that ends the test, since the lines below dereference the page.
    ASSERT_TRUE(page);
    EXPECT_EQ(page->text, std::string(400, 'x'));
    EXPECT_EQ(page->final_url, site.url("/posting"));
}

struct PageCase {
    const char* path;
    bool usable;
    // Only /slow shortens it; the other rows use the fetcher's own timeout.
    std::chrono::milliseconds timeout = jd_fetcher::kRequestTimeout;
};

class JdFetcherPageTest : public JdFetcherTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(JdFetcherPageTest, UsableOrNot) {
    auto page = jd_fetcher::fetch_jd_text(site.url(GetParam().path), GetParam().timeout);
    EXPECT_EQ(page.has_value(), GetParam().usable) << GetParam().path;
    if (page) {
        EXPECT_GE(utf8::length(page->text), jd_fetcher::kMinTextLength);
        // Repairing valid UTF-8 changes nothing, so equality proves the text is valid. This
        // matters most for /binary, which is usable although its bytes are noise.
        EXPECT_EQ(utf8::make_valid(page->text), page->text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, JdFetcherPageTest,
    ::testing::Values(PageCase{"/posting", true}, PageCase{"/length/299", false}, PageCase{"/length/300", true},
                      PageCase{"/expiring", false}, PageCase{"/json", false}, PageCase{"/missing", false},
                      PageCase{"/loop", false}, PageCase{"/slow", false, std::chrono::milliseconds(300)},
                      PageCase{"/to-private", false}, PageCase{"/to-other-name", false}, PageCase{"/to-ftp", false},
                      PageCase{"/to-unsubscribe", false}, PageCase{"/binary", true}, PageCase{"/headers", true},
                      PageCase{"/nothing-here", false}, PageCase{"/deep", true}, PageCase{"/nested", false}),
    [](const ::testing::TestParamInfo<PageCase>& info) {
        std::string name;
        // Test names may hold only letters, digits and underscores: /length/299 becomes
        // _length_299. Two paths must not end up with the same name. The cast is needed because
        // isalnum is undefined for negative char values.
        for (char c : std::string(info.param.path)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST_F(JdFetcherTest, CompressedBodiesAreDecoded) {
    for (const char* kind : {"gzip", "deflate", "br"}) {
        auto page = jd_fetcher::fetch_jd_text(site.url(std::string("/compressed/") + kind));
        ASSERT_TRUE(page) << kind;
        EXPECT_EQ(page->text, std::string(500, 'z')) << kind;
    }
}

TEST_F(JdFetcherTest, CharsetsFollowTheDeclarationThenTheTypeThenDetection) {
    EXPECT_EQ(jd_fetcher::fetch_jd_text(site.url("/latin1"))->text, std::string(300, 'a') + " Caf\u00e9");
    EXPECT_EQ(jd_fetcher::fetch_jd_text(site.url("/lying"))->text, std::string(300, 'a') + " Caf\ufffd");
    // Counted in bytes: six letters of two bytes each and one space make 13.
    EXPECT_EQ(jd_fetcher::fetch_jd_text(site.url("/detected"))->text.substr(0, 13),
              "\u041f\u0440\u0438\u0432\u0435\u0442 ");
    // The parameter name matches in any case, the quotes are dropped and the next parameter is
    // left out.
    EXPECT_EQ(jd_fetcher::declared_charset("text/html; Charset=\"ISO-8859-2\"; x=y"), "ISO-8859-2");
}

TEST_F(JdFetcherTest, CookiesCarryAcrossFetches) {
    auto page = jd_fetcher::fetch_jd_text(site.url("/login"));
    ASSERT_TRUE(page);
    EXPECT_EQ(utf8::length(page->text), 350u);
    // A separate call without a login: it yields a page only if the session kept the cookie from
    // the first fetch.
    EXPECT_TRUE(jd_fetcher::fetch_jd_text(site.url("/members")));
}

TEST_F(JdFetcherTest, LocalDestinationsNeedToBeAllowed) {
    testing::ScopedEnv none("QUILLORY_FETCH_ALLOW_HOSTS", std::nullopt);
    EXPECT_FALSE(jd_fetcher::fetch_jd_text(site.url("/posting")));
    // Refused before connecting, not after looking at the answer.
    EXPECT_THAT(site.hits(), IsEmpty());
}

TEST_F(JdFetcherTest, SkipRules) {
    // Some rules cover only part of a site: Indeed's searches are skipped, while its viewjob
    // address passes below. The last entry shows that case does not matter.
    for (const char* url :
         {"https://www.linkedin.com/jobs/view/1", "https://x.com/acme/status/1",
          "https://www.indeed.com/jobs?q=engineer", "https://www.indeed.com/jobs/search?q=a",
          "https://www.monster.com/jobs/search?q=a", "https://www.monster.com/jobs/s/abc",
          "https://acme.wd5.myworkdayjobs.com/activate/123", "https://acme.wd5.myworkdayjobs.com/confirmEmail",
          "https://jobs.example/apply/autoFillWithResume?id=1", "https://jobs.example/apply/autofill",
          "https://mail.example/unsubscribe?u=1", "https://mail.example/Opt-Out"})
        EXPECT_TRUE(jd_fetcher::is_skipped(url)) << url;
    for (const char* url : {"https://www.indeed.com/viewjob?jk=1", "https://box.example/jobs/1"})
        EXPECT_FALSE(jd_fetcher::is_skipped(url)) << url;
    EXPECT_TRUE(jd_fetcher::is_error_page("https://a.example/Token-Expired"));
    EXPECT_TRUE(jd_fetcher::is_error_page("https://a.example/404"));
    EXPECT_TRUE(jd_fetcher::is_error_page("https://a.example/jobs/4040"));  // a plain substring rule
    EXPECT_FALSE(jd_fetcher::is_error_page("https://a.example/jobs/40"));
}

TEST_F(JdFetcherTest, ManyPagesCountFetchesSkipWithoutCountingAndKeyByInput) {
    std::vector<std::string> progress;
    // With a limit of 2, the first address is skipped for free, /tracker and /missing use up the
    // limit although the second one fails, and /page/c is never requested.
    std::vector<std::string> urls = {"https://www.linkedin.com/jobs/view/1", site.url("/tracker"), site.url("/missing"),
                                     site.url("/page/c")};
    auto result = jd_fetcher::fetch_jd_texts(
        urls, 2, [&](const std::string& url) { progress.push_back(url); }, jd_fetcher::kRequestTimeout, kNoPause);
    EXPECT_THAT(progress, ElementsAre(site.url("/tracker"), site.url("/missing")));
    ASSERT_EQ(result.texts.size(), 1u);
    // The key is the address passed in, not the one the redirects led to.
    EXPECT_EQ(result.texts.at(site.url("/tracker")), std::string(400, 'x'));
    EXPECT_EQ(result.resolved.at(site.url("/tracker")), site.url("/posting"));
    EXPECT_EQ(result.resolved.size(), 1u);
    // The three requests behind /tracker count as one fetch.
    EXPECT_THAT(site.hits(), ElementsAre("/tracker", "/hop", "/posting", "/missing"));
}

TEST_F(JdFetcherTest, UnresolvedPagesHaveNoResolvedEntry) {
    auto result = jd_fetcher::fetch_jd_texts({site.url("/posting")}, 5, {}, jd_fetcher::kRequestTimeout, kNoPause);
    EXPECT_EQ(result.texts.size(), 1u);
    // The final address equals the one given, so there is nothing to record.
    EXPECT_THAT(result.resolved, IsEmpty());
}

// A posting page may only be fetched from a globally reachable address; addresses that embed an
// IPv4 address are judged by it.
TEST(PublicAddressTest, OnlyGloballyReachableAddressesMayBeFetched) {
    auto is_public = [](const std::string& text) {
        // Zeroed, and large enough for either address family.
        sockaddr_storage storage{};
        if (text.find(':') == std::string::npos) {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
            v4->sin_family = AF_INET;
            // A mistyped address would leave the zeros in place and pass as "not public", so
            // parsing is checked too.
            EXPECT_EQ(inet_pton(AF_INET, text.c_str(), &v4->sin_addr), 1) << text;
        } else {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
            v6->sin6_family = AF_INET6;
            EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr), 1) << text;
        }
        return browser_session::is_public_address(reinterpret_cast<const sockaddr*>(&storage));
    };
    const std::pair<const char*, bool> cases[] = {
        {"93.184.216.34", true},
        {"8.8.8.8", true},
        {"0.1.2.3", false},
        {"10.1.2.3", false},
        {"100.64.0.1", false},
        {"100.128.0.1", true},
        {"127.0.0.1", false},
        {"169.254.169.254", false},
        {"172.16.0.1", false},
        {"172.32.0.1", true},
        {"192.0.0.8", false},
        {"192.0.2.1", false},
        {"192.88.99.1", false},
        {"192.168.1.1", false},
        {"198.18.0.1", false},
        {"198.19.255.254", false},
        {"198.20.0.1", true},
        {"198.51.100.7", false},
        {"203.0.113.9", false},
        {"224.0.0.1", false},
        {"240.0.0.1", false},
        {"255.255.255.255", false},
        {"2606:4700::1111", true},
        {"::", false},
        {"::1", false},
        {"::ffff:10.0.0.1", false},
        {"::ffff:93.184.216.34", true},
        {"64:ff9b::a00:1", false},  // NAT64 of 10.0.0.1
        {"64:ff9b::5db8:d822", true},
        {"64:ff9b::7f00:1", false},  // NAT64 of 127.0.0.1
        {"64:ff9b:1::5db8:d822", false},
        {"2002:a00:1::1", false},  // 6to4 of 10.0.0.1
        {"2002:7f00:1::1", false},
        {"2002:5db8:d822::1", true},  // 6to4 of 93.184.216.34
        {"2001::1", false},
        {"2001:0:4136:e378::1", false},  // Teredo
        {"2001:db8::1", false},
        {"2001:2::1", false},
        {"3fff::1", false},
        {"100::1", false},
        {"fc00::1", false},
        {"fd12:3456::1", false},
        {"fe80::1", false},
        {"fec0::1", false},
        {"feff::1", false},
        {"ff02::1", false},
        {"2a00:1450:4001::1", true},
    };
    for (const auto& [address, expected] : cases) EXPECT_EQ(is_public(address), expected) << address;
}

// Whatever the parser does with a page, the scan waits for it only until the page's deadline; and
// without the helper no page is parsed at all.
TEST(JdFetcherLimitsTest, APageTheHelperDoesNotTurnIntoTextInTimeCountsAsNotFetched) {
    JobSite site;
    testing::ScopedEnv allow("QUILLORY_FETCH_ALLOW_HOSTS", "127.0.0.1");
    // Optional so that the helper can be taken away in the middle of the test while the site stays
    // up.
    std::optional<testing::ScopedPageHelper> helper(std::in_place);
    const std::chrono::milliseconds deadline{300};
    auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(jd_fetcher::fetch_jd_text(site.url("/nested"), jd_fetcher::kRequestTimeout, {deadline}));
    // The two extra seconds allow for a busy machine; waiting for the parser to finish would take
    // far longer.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, deadline + std::chrono::seconds(2));
    // A page that overran its deadline must not spoil the next one.
    EXPECT_TRUE(jd_fetcher::fetch_jd_text(site.url("/posting")));
    helper.reset();
    EXPECT_FALSE(jd_fetcher::fetch_jd_text(site.url("/posting")));
    // The second /posting was requested although no helper was left: the page is downloaded, then
    // counts as not fetched for want of text.
    EXPECT_THAT(site.hits(), ElementsAre("/nested", "/posting", "/posting"));
}

TEST(JdFetcherLimitsTest, LongTextIsCutAt6000Characters) {
    testing::ScopedPageHelper helper;
    JobSite site;
    testing::ScopedEnv allow("QUILLORY_FETCH_ALLOW_HOSTS", "127.0.0.1");
    auto page = jd_fetcher::fetch_jd_text(site.url("/length/9000"));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->text, std::string(6000, 'x'));
}

}  // namespace
}  // namespace quillory
