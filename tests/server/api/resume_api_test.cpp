// Resume endpoints through the real `server` binary.
#include <gtest/gtest.h>

#include "test_support.h"

using namespace quillory;
using quillory::testing::make_pdf;
using quillory::testing::ServerProcess;
using quillory::testing::TempDir;

namespace {

// Runs the resume endpoints over HTTP against a server process whose data root is a fresh
// temporary directory. Three pieces of state are kept apart: the uploaded file under data/, the
// path remembered in the config, and the list of resumes with one active entry. Uploading touches
// the first two, and adding works on the list. A test starts with nothing configured, and its
// steps build on each other, so their order matters.
class ResumeApiTest : public ::testing::Test {
protected:
    TempDir dir;
    // Declared after dir because members are built in declaration order and destroyed in reverse:
    // the directory exists before the server is given its path, and outlives the server object.
    ServerProcess server{dir.path()};
    void SetUp() override { ASSERT_TRUE(server.wait_ready()) << server.stderr_text(); }

    // Both readers ask the server again on each call, so an assertion after a change sees the new
    // state.
    json config() { return server.get("/config").json_body(); }
    json resumes() { return server.get("/resumes").json_body()["resumes"]; }
    int add(const std::string& label, const std::string& path) {
        return server.post_json("/resumes/add", json{{"label", label}, {"path", path}}).status;
    }
};

TEST_F(ResumeApiTest, UploadStoresThePdfUnderDataAndRemembersIt) {
    auto pdf = make_pdf({"Jane Doe, engineer"});
    auto result = server.post_file("/resume/upload", "file", "My CV.PDF", pdf);
    ASSERT_EQ(result.status, 200) << result.body;
    // The capital extension is accepted as a PDF, and the stored name keeps its case and its
    // space.
    auto expected = (dir / "data" / "My CV.PDF").string();
    EXPECT_EQ(result.json_body(), (json{{"ok", true}, {"path", expected}, {"filename", "My CV.PDF"}}));
    EXPECT_EQ(quillory::testing::read_text(expected), pdf);
    EXPECT_EQ(config()["resume_pdf_path"], expected);
    EXPECT_TRUE(resumes().empty()) << "uploading adds no list entry";

    // Uploading again under the same name replaces the file; the following add is refused.
    EXPECT_EQ(add("CV", expected), 200);
    // The second PDF has different text, so comparing the bytes tells a replaced file from a kept
    // one.
    auto second = make_pdf({"Jane Doe, senior engineer"});
    EXPECT_EQ(server.post_file("/resume/upload", "file", "My CV.PDF", second).status, 200);
    EXPECT_EQ(quillory::testing::read_text(expected), second);
    // The list entry made by the first add survives the replacement of its file, so the same path
    // is still taken.
    auto again = server.post_json("/resumes/add", json{{"label", "CV"}, {"path", expected}});
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.json_body()["detail"], "A resume with that path already exists.");
}

TEST_F(ResumeApiTest, UploadNamesAreCheckedAndCannotLeaveTheDataFolder) {
    struct Case {
        const char* sent;
        int status;
        const char* stored;  // expected name under data/, or "" when refused
    };
    // Only the part after the last slash or backslash is kept, and the tab inside "tab\there.pdf"
    // is dropped, which gives "tabhere.pdf". "..pdf" is an ordinary file name, not a step to the
    // parent folder.
    for (const Case& c : std::vector<Case>{{"cv.docx", 400, ""},
                                           {"", 400, ""},
                                           {"../../escape.pdf", 200, "escape.pdf"},
                                           {"/etc/cron.d/evil.pdf", 200, "evil.pdf"},
                                           {"C:\\Users\\me\\resume.pdf", 200, "resume.pdf"},
                                           {"tab\there.pdf", 200, "tabhere.pdf"},
                                           {"dir/..pdf", 200, "..pdf"}}) {
        // The content is a real PDF in each case, so the name alone decides the result.
        auto result = server.post_file("/resume/upload", "file", c.sent, make_pdf({"x"}));
        EXPECT_EQ(result.status, c.status) << c.sent << ": " << result.body;
        if (c.status == 200) {
            EXPECT_EQ(result.json_body()["filename"], c.stored) << c.sent;
            EXPECT_TRUE(std::filesystem::exists(dir / "data" / c.stored)) << c.sent;
        }
    }
    // Taken literally from data/, "../../escape.pdf" would land beside the temporary directory,
    // which is the place checked here.
    EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "escape.pdf"));
    auto refused = server.post_file("/resume/upload", "file", "cv.docx", "x");
    EXPECT_EQ(refused.json_body()["detail"], "Only PDF files are accepted.");
    EXPECT_EQ(server.post_file("/resume/upload", "other", "cv.pdf", "x").status, 422) << "no file field";
    // This is 27,262,976 bytes of content before the multipart framing is added. The status
    // request further down shows that the server goes on answering after refusing it.
    std::string huge(26 * 1024 * 1024, 'x');
    EXPECT_EQ(server.post_file("/resume/upload", "file", "huge.pdf", huge).status, 413);
    EXPECT_EQ(server.get("/status").status, 200);
}

TEST_F(ResumeApiTest, TheFirstResumeBecomesActiveAndRemovalMovesIt) {
    // Neither path exists on disk. Adding accepts them anyway, and the absence only shows later as
    // the entry's "missing" status.
    EXPECT_EQ(add("One", "/r/one.pdf"), 200);
    EXPECT_EQ(add("Two", "/r/two.pdf"), 200);
    auto list = resumes();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["active"], true);
    EXPECT_EQ(list[1]["active"], false);
    EXPECT_EQ(list[1]["status"]["status"], "missing");
    // This endpoint reports on the active resume, hence the path of the first entry.
    EXPECT_EQ(server.get("/resume/status").json_body()["message"], "File not found: /r/one.pdf");

    auto missing = server.post_json("/resumes/active", json{{"label", "x"}, {"path", "/r/none.pdf"}});
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.json_body()["detail"], "Resume not found.");
    EXPECT_EQ(resumes()[0]["active"], true) << "nothing saved on a miss";

    // The path alone picks the entry: the label sent here differs from the stored "Two", yet the
    // call succeeds.
    EXPECT_EQ(server.post_json("/resumes/active", json{{"label", "ignored"}, {"path", "/r/two.pdf"}}).status, 200);
    EXPECT_EQ(resumes()[1]["active"], true);
    // The slashes are percent-encoded here and plain in the next removal; both forms must match
    // the stored path. The entry removed is the active one, which forces the server to choose
    // another.
    EXPECT_EQ(server.del("/resumes?path=%2Fr%2Ftwo.pdf").status, 200);
    list = resumes();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["active"], true) << "the remaining one becomes active";
    EXPECT_EQ(server.del("/resumes?path=/r/one.pdf").status, 200);
    EXPECT_TRUE(resumes().empty());
    EXPECT_EQ(server.get("/resume/status").json_body()["status"], "not_configured");

    auto gone = server.del("/resumes?path=/r/one.pdf");
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(gone.json_body()["detail"], "Resume not found.");
    EXPECT_EQ(server.del("/resumes").status, 422) << "path is required";
}

TEST_F(ResumeApiTest, RemovingTheLegacyPathClearsIt) {
    // This path sits only in the config and was never added to the list, yet removal by path has
    // to find it there too.
    ASSERT_EQ(server.post_json("/config", json{{"resume_pdf_path", "/r/legacy.pdf"}}).status, 200);
    EXPECT_EQ(server.del("/resumes?path=/r/legacy.pdf").status, 200);
    EXPECT_EQ(config()["resume_pdf_path"], "") << "removed from the file, so the default shows";
    EXPECT_EQ(server.del("/resumes?path=/r/legacy.pdf").status, 404);
}

TEST_F(ResumeApiTest, SummaryShowsTheTextTheClassifierSees) {
    auto none = server.get("/resumes/summary").json_body();
    EXPECT_EQ(none, (json{{"path", ""}, {"length", 0}, {"text", nullptr}, {"error", "Resume not available"}}));

    auto upload = server.post_file("/resume/upload", "file", "cv.pdf", make_pdf({"Jane Doe", "Skills: C++"}));
    auto path = upload.json_body()["path"].get<std::string>();
    ASSERT_EQ(add("CV", path), 200);
    // Must be checked before the summary is requested, since that request parses the file and
    // changes the status to "ready".
    EXPECT_EQ(resumes()[0]["status"]["status"], "needs_parse");
    auto summary = server.get("/resumes/summary").json_body();
    EXPECT_EQ(summary["path"], path);
    ASSERT_TRUE(summary["text"].is_string()) << summary;
    EXPECT_NE(summary["text"].get<std::string>().find("Skills: C++"), std::string::npos);
    EXPECT_EQ(summary["length"], summary["text"].get<std::string>().size());
    EXPECT_EQ(resumes()[0]["status"]["status"], "ready") << "reading the summary fills the cache";

    // An image-only PDF has no text: not available, and it stays unparsed.
    server.post_file("/resume/upload", "file", "scan.pdf", make_pdf({""}));
    ASSERT_EQ(server.post_json("/resumes/add", json{{"label", "Scan"}, {"path", (dir / "data" / "scan.pdf").string()}}).status, 200);
    // The first resume is still active after the second is added, so the switch has to be explicit
    // before the summary can speak for the scan.
    ASSERT_EQ(server.post_json("/resumes/active", json{{"label", "Scan"}, {"path", (dir / "data" / "scan.pdf").string()}}).status, 200);
    auto scanned = server.get("/resumes/summary").json_body();
    EXPECT_EQ(scanned["error"], "Resume not available");
    EXPECT_EQ(resumes()[1]["status"]["status"], "needs_parse");
}

TEST_F(ResumeApiTest, BodiesAreValidated) {
    EXPECT_EQ(server.post_json("/resumes/add", json{{"label", "x"}}).status, 422);
    // A number where a string belongs is refused just like the missing path above, and the empty
    // list afterwards shows that neither request left an entry.
    EXPECT_EQ(server.post_json("/resumes/active", json{{"path", 3}, {"label", "x"}}).status, 422);
    EXPECT_TRUE(resumes().empty());
}

}  // namespace
