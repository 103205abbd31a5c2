#include "engine/resume/resume_parser.h"
#include "engine/text/utf8.h"

#include <gtest/gtest.h>

#include "test_support.h"

using namespace quillory;
using quillory::testing::make_pdf;
using quillory::testing::ScopedEnv;
using quillory::testing::TempDir;
using quillory::testing::write_text;

namespace {

class ResumeParserTest : public ::testing::Test {
protected:
    TempDir dir;
    ScopedEnv data_dir{"QUILLORY_DATA_DIR", dir.path().string()};
    std::string pdf_path = (dir / "resume.pdf").string();
};

TEST_F(ResumeParserTest, StatusObjects) {
    EXPECT_EQ(resume_parser::get_resume_status(""),
              (json{{"status", "not_configured"}, {"message", "No resume file configured"}}));
    EXPECT_EQ(resume_parser::get_resume_status("/nowhere/cv.pdf"),
              (json{{"status", "missing"}, {"message", "File not found: /nowhere/cv.pdf"}}));

    write_text(dir / "five.pdf", std::string(5 * 1024 + 100, 'x'));
    EXPECT_EQ(resume_parser::get_resume_status((dir / "five.pdf").string()),
              (json{{"status", "needs_parse"},
                    {"filename", "five.pdf"},
                    {"size_kb", 5},
                    {"cached", false},
                    {"message", "five.pdf (5 KB) \u2014 will parse on first scan"}}));
    write_text(dir / "small.pdf", std::string(1023, 'x'));
    EXPECT_EQ(resume_parser::get_resume_status((dir / "small.pdf").string())["size_kb"], 0);
}

TEST_F(ResumeParserTest, ExtractsPagesInOrderSkippingEmptyOnesAndCaches) {
    write_text(pdf_path, make_pdf({"Jane Doe\nSenior Engineer", "", "Skills: C++ (Qt) \\ SQL"}));
    EXPECT_EQ(resume_parser::get_resume_status(pdf_path)["status"], "needs_parse");
    auto text = resume_parser::extract_resume_text(pdf_path);
    ASSERT_TRUE(text);
    auto jane = text->find("Jane Doe");
    auto skills = text->find("Skills: C++ (Qt) \\ SQL");
    ASSERT_NE(jane, std::string::npos);
    ASSERT_NE(skills, std::string::npos);
    EXPECT_LT(jane, skills);

    auto status = resume_parser::get_resume_status(pdf_path);
    EXPECT_EQ(status["status"], "ready");
    EXPECT_EQ(status["cached"], true);
    EXPECT_EQ(status["message"], "resume.pdf (" + std::to_string(status["size_kb"].get<int>()) + " KB) \u2014 cached");

    auto cache = json::parse(quillory::testing::read_text(resume_parser::cache_path()));
    EXPECT_EQ(cache[pdf_path]["text"], *text);
    EXPECT_EQ(cache[pdf_path]["hash"].get<std::string>().size(), 32u);

    // A cached entry is what a later read returns, without opening the PDF again.
    cache[pdf_path]["text"] = "from the cache";
    write_text(resume_parser::cache_path(), cache.dump());
    EXPECT_EQ(resume_parser::extract_resume_text(pdf_path), "from the cache");
}

TEST_F(ResumeParserTest, ReplacingTheFileNeedsAParseAgain) {
    write_text(pdf_path, make_pdf({"Version one"}));
    ASSERT_TRUE(resume_parser::extract_resume_text(pdf_path));
    write_text(pdf_path, make_pdf({"Version two"}));
    EXPECT_EQ(resume_parser::get_resume_status(pdf_path)["status"], "needs_parse");
    auto text = resume_parser::extract_resume_text(pdf_path);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("Version two"), std::string::npos);
    EXPECT_EQ(resume_parser::get_resume_status(pdf_path)["status"], "ready");
}

TEST_F(ResumeParserTest, UnreadableResumesGiveNoneAndStayUnparsed) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string truncated = make_pdf({"Cut short"});
    truncated.resize(truncated.size() / 3);
    for (const Case& c : std::vector<Case>{{"image-only", make_pdf({"", ""})},
                                           {"empty file", ""},
                                           {"not a pdf", "hello, I am text"},
                                           {"damaged", "%PDF-1.4\n\x01\x02garbage"},
                                           {"truncated", truncated}}) {
        write_text(pdf_path, c.bytes);
        EXPECT_FALSE(resume_parser::extract_resume_text(pdf_path)) << c.name;
        EXPECT_FALSE(resume_parser::build_resume_summary(pdf_path)) << c.name;
        EXPECT_EQ(resume_parser::get_resume_status(pdf_path)["status"], "needs_parse") << c.name;
    }
    EXPECT_FALSE(resume_parser::extract_resume_text(""));
    EXPECT_FALSE(resume_parser::extract_resume_text((dir / "vanished.pdf").string()));
}

TEST_F(ResumeParserTest, ACacheThatIsNotJsonCountsAsEmpty) {
    write_text(pdf_path, make_pdf({"Real text"}));
    write_text(resume_parser::cache_path(), "{not json");
    EXPECT_EQ(resume_parser::get_resume_status(pdf_path)["status"], "needs_parse");
    ASSERT_TRUE(resume_parser::extract_resume_text(pdf_path));
    EXPECT_TRUE(json::parse(quillory::testing::read_text(resume_parser::cache_path())).contains(pdf_path));
}

TEST(ResumeSummary, CutsAtTheLastBlankBeyond8000) {
    struct Case {
        const char* name;
        std::string text;
        size_t kept;  // characters kept before the note; 0 means returned whole
    };
    std::string blank_at_9990 = std::string(9990, 'a') + " " + std::string(2009, 'b');
    std::string blank_at_7999 = std::string(7999, 'a') + " " + std::string(4000, 'b');
    std::string multibyte;
    for (int i = 0; i < 10005; ++i) multibyte += "\u00e9";
    for (const Case& c : std::vector<Case>{{"exactly the limit", std::string(10000, 'x'), 0},
                                           {"blank at 9990", blank_at_9990, 9990},
                                           {"blank before 8000", blank_at_7999, 10000},
                                           {"no blank", std::string(12000, 'x'), 10000},
                                           {"two-byte characters", multibyte, 10000}}) {
        auto summary = resume_parser::summarise(c.text);
        if (c.kept == 0) {
            EXPECT_EQ(summary, c.text) << c.name;
            continue;
        }
        const std::string note = "\n...[resume truncated at 10 000 characters]";
        ASSERT_GT(summary.size(), note.size()) << c.name;
        EXPECT_EQ(summary.substr(summary.size() - note.size()), note) << c.name;
        EXPECT_EQ(utf8::length(summary.substr(0, summary.size() - note.size())), c.kept) << c.name;
    }
}

}  // namespace
