// The company profile through the program: a profile file's values reach the printed notes and
// its settings the pages, and a bad profile file ends the job with a message naming the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "PdfProbe.h"
#include "TestSupport.h"

namespace {

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

TEST(ProfileRun, ProfileValuesReachThePrintedPages) {
    const std::string dir = testsupport::TempDir("profile-good");
    const std::string job = testsupport::CopyExample("1-fund-account-statement.job", dir);
    const std::string profile = dir + "/profile.conf";
    WriteText(profile,
              "# test profile\n"
              "hotline=400-999-8888\n"
              "telephone=(021)99998888\n"
              "address=上海市徐汇区测试路9号测试大厦3楼\n"
              "postcode=200030\n"
              "continuation_headings=on\n");
    const std::string pdf = dir + "/out.pdf";
    auto run = testsupport::RunBillPrint({job, "x", "x", "--pdf", pdf, "--no-gui"}, {"BILLPRINT_PROFILE=" + profile});
    ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
    EXPECT_FALSE(testsupport::FileExists(job));
    TPdfDoc doc(pdf);
    const std::string text = doc.Text(1);
    EXPECT_NE(text.find("400-999-8888"), std::string::npos);
    EXPECT_NE(text.find("上海市徐汇区测试路9号测试大厦3楼"), std::string::npos);
    EXPECT_NE(text.find("200030"), std::string::npos);
    // The transactions run on to page 2, which opens under the title again.
    EXPECT_NE(doc.Text(2).find("公募对账单（续）"), std::string::npos) << doc.Text(2);
}

TEST(ProfileRun, BadProfileEndsTheJobWithAClearMessage) {
    const std::string dir = testsupport::TempDir("profile-bad");
    struct {
        const char* What;
        std::string File;         // the profile named by the environment
        const char* Content;      // written there unless null
        const char* MustContain;  // besides the file's name
    } cases[] = {
        {"unknown key", dir + "/unknown.conf", "hotline=400-999-8888\nfax=(021)1\n", "第2行"},
        {"missing '='", dir + "/noeq.conf", "# c\n\nhotline 400-999-8888\n", "第3行"},
        {"missing file", dir + "/absent.conf", nullptr, "无法读取"},
        {"a directory", dir, nullptr, "无法读取"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        if (c.Content) WriteText(c.File, c.Content);
        const std::string job = testsupport::CopyExample("1-fund-account-statement.job", dir);
        const std::string pdf = dir + "/out.pdf";
        std::filesystem::remove(pdf);
        auto run = testsupport::RunBillPrint({job, "x", "x", "--pdf", pdf, "--no-gui"}, {"BILLPRINT_PROFILE=" + c.File});
        EXPECT_EQ(run.ExitCode, 4);  // the installation's configuration, not the job, is wrong
        EXPECT_NE(run.Stderr.find(c.File), std::string::npos) << run.Stderr;
        EXPECT_NE(run.Stderr.find(c.MustContain), std::string::npos) << run.Stderr;
        EXPECT_TRUE(testsupport::FileExists(job));  // an error keeps the job file
        EXPECT_FALSE(testsupport::FileExists(pdf));
    }
}

}  // namespace
