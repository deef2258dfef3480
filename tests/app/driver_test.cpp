// The driver: the command line, the bill type table, the job file's fate, errors and --dump.
#include <gtest/gtest.h>

#include <filesystem>

#include "TestJson.h"
#include "TestSupport.h"
#include "app/UBillPrintQLYF.h"
#include "data/UBillPrintStorage.h"
#include "output/preview/UMessage.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// The strings of a JSON array, in order.
std::vector<std::string> Strings(const TJson& array) {
    std::vector<std::string> out;
    for (const auto& item : array.Array) out.push_back(item.String);
    return out;
}

struct TParamCase {
    std::string Param;
    std::string Expected;
};

TEST(CommandLineParams, DelimiterIsThe16thCharacterTrimmed) {
    const TParamCase cases[] = {
        {"", ","},                              // missing argument
        {"123456789012345", ","},               // 15 characters
        {"123456789012345;", ";"},              // the 16th
        {"123456789012345|tail", "|"},          // nothing after it is examined
        {"123456789012345 x", ","},             // a blank 16th character
        {"123456789012345\t", ","},             // a control character
        {"x", ","},
    };
    for (const auto& c : cases) EXPECT_EQ(DelimiterFromParam(c.Param), c.Expected) << "[" << c.Param << "]";
}

TEST(CommandLineParams, QuoteIsThe15thCharacterAtForDoubleQuote) {
    const TParamCase cases[] = {
        {"12345678901234@", "\""},
        {"12345678901234'", "'"},
        {"12345678901234#rest", "#"},
        // Nothing usable: the double quote rather than no quote at all.
        {"", "\""},
        {"12345678901234", "\""},
        {"12345678901234 ", "\""},
    };
    for (const auto& c : cases) EXPECT_EQ(QuoteFromParam(c.Param), c.Expected) << "[" << c.Param << "]";
}

TEST(CommandLineParams, FullStopRule) {
    EXPECT_EQ(WithFullStop("暂时不支持"), "暂时不支持.");
    EXPECT_EQ(WithFullStop("mdtTemp3: Field 'c_col41' not found"), "mdtTemp3: Field 'c_col41' not found.");
    EXPECT_EQ(WithFullStop("done."), "done.");
    EXPECT_EQ(WithFullStop("Cannot open file "), "Cannot open file ");  // ends in a blank
    EXPECT_EQ(WithFullStop("a-"), "a-");                                 // '-' is below '.'
    EXPECT_EQ(WithFullStop("a/"), "a/.");
}

// End to end through the program.
class DriverRun : public ::testing::Test {
protected:
    void SetUp() override { Dir = TempDir(::testing::UnitTest::GetInstance()->current_test_info()->name()); }
    std::string Job(const std::vector<std::string>& lines, const std::string& name = "job.txt") {
        std::string path = Dir + "/" + name;
        WriteJobFile(path, lines);
        return path;
    }
    std::string Dir;
};

TEST_F(DriverRun, MissingJobFileIsReportedAndNothingIsDeleted) {
    auto r = RunBillPrint({Dir + "/nope.txt", "x", "x", "--no-gui"});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Stderr, "billprint: Cannot open file " + Dir + "/nope.txt.\n");
}

TEST_F(DriverRun, NoArgumentsGiveTheUsageOnStandardError) {
    auto r = RunBillPrint({});
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_EQ(r.Stdout, "");
    EXPECT_NE(r.Stderr.find("Usage: billprint JOBFILE DELIMPARAM QUOTEPARAM"), std::string::npos) << r.Stderr;
}

TEST_F(DriverRun, CodeNotInTheTablePrintsNothingDeletesTheJobAndSucceeds) {
    for (std::string code : {"9", "05", "5a", "", "\xEF\xBB\xBF" "1"}) {
        std::string job = Job({code, "0", "20240101", "20241231", MasterRecord({{7, "张三"}})});
        auto r = RunBillPrint({job, "x", "x", "--no-gui"});
        EXPECT_EQ(r.ExitCode, 0) << code << r.Stderr;
        EXPECT_NE(r.Stderr.find("警告：第1行：单据类型代码"), std::string::npos) << r.Stderr;
        EXPECT_FALSE(FileExists(job)) << code;
    }
}

TEST_F(DriverRun, LoadErrorKeepsTheJobFile) {
    std::vector<std::string> fields(41, "v");
    fields[0] = "3";
    std::string job = Job({"1", "0", "20240101", "20241231", Record(fields)});
    auto r = RunBillPrint({job, "x", "x", "--no-gui", "--pdf", Dir + "/out.pdf"});
    EXPECT_EQ(r.ExitCode, 1);
    // The error comes last, after the warnings that foretold it.
    const std::string error = "mdtTemp3: Field 'c_col41' not found.\n";
    ASSERT_GE(r.Stderr.size(), error.size());
    EXPECT_EQ(r.Stderr.substr(r.Stderr.size() - error.size()), error) << r.Stderr;
    EXPECT_NE(r.Stderr.find("警告：第5行：明细记录有 41 个字段"), std::string::npos) << r.Stderr;
    EXPECT_TRUE(FileExists(job));
    EXPECT_FALSE(FileExists(Dir + "/out.pdf"));
}

TEST_F(DriverRun, BlanksAroundTheJobPathStillDeleteTheLoadedFile) {
    std::string job = Job({"9"});
    auto r = RunBillPrint({"  " + job + " ", "x", "x", "--no-gui"});
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_FALSE(FileExists(job));
}

TEST_F(DriverRun, PreviewWithoutDisplayIsRefusedAndKeepsTheJob) {
    std::string job = Job({"2", "1", "20240101", "20241231", MasterRecord({{4, "张三"}})});
    for (auto extra : {std::vector<std::string>{"--no-gui"}, std::vector<std::string>{}}) {
        std::vector<std::string> args{job, "x", "x"};
        args.insert(args.end(), extra.begin(), extra.end());
        auto r = RunBillPrint(args);
        EXPECT_EQ(r.ExitCode, 3);
        EXPECT_NE(r.Stderr.find("预览"), std::string::npos) << r.Stderr;
        EXPECT_TRUE(FileExists(job));
    }
}

TEST_F(DriverRun, UnknownOptionIsAnErrorAndKeepsTheJob) {
    std::string job = Job({"9"});
    auto r = RunBillPrint({job, "x", "x", "--colour"});
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_NE(r.Stderr.find("--colour"), std::string::npos);
    EXPECT_TRUE(FileExists(job));
}

TEST_F(DriverRun, HelpAndVersion) {
    auto help = RunBillPrint({"--help"});
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_NE(help.Stdout.find("--pdf=FILE"), std::string::npos);
    auto version = RunBillPrint({"--version"});
    EXPECT_EQ(version.ExitCode, 0);
    EXPECT_EQ(version.Stdout.rfind("billprint ", 0), 0u);
}

TEST_F(DriverRun, DumpShowsTheJobExactlyAndDeletesNothing) {
    std::string job = Job({" 1 ", "0", "20240101 ", "20241231", Record({"2", "000001", "青岚成长混合"}),
                           MasterRecord({{5, "上海市 浦东新区"}, {7, "王\"小明"}})});
    auto r = RunBillPrint({job, "123456789012345,", "12345678901234@", "--dump"});
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_TRUE(FileExists(job));

    const TJson doc = TJson::Parse(r.Stdout);
    EXPECT_EQ(doc.Object.size(), 8u);
    EXPECT_EQ(doc["bill_type"].String, "1");
    EXPECT_EQ(doc["output_mode"].String, "0");
    EXPECT_EQ(doc["period_begin"].String, "20240101 ");
    EXPECT_EQ(doc["period_end"].String, "20241231");
    EXPECT_EQ(doc["delimiter"].String, ",");
    EXPECT_EQ(doc["quote"].String, "\"");
    std::vector<std::string> master(47);
    master[0] = master[7] = "王小明";
    master[1] = "1";
    master[5] = "上海市浦东新区";
    EXPECT_EQ(Strings(doc["master"]), master);
    std::vector<std::string> row(40);
    row[0] = "2", row[1] = "000001", row[2] = "青岚成长混合";
    const auto& details = doc["details"].Object;
    EXPECT_EQ(details.size(), 5u);
    ASSERT_EQ(details.at("2").Array.size(), 1u);
    EXPECT_EQ(Strings(details.at("2").Array[0]), row);
    for (const char* type : {"3", "4", "5", "6"}) EXPECT_TRUE(details.at(type).Array.empty()) << type;
}

TEST_F(DriverRun, DumpWithOtherDelimiterAndQuote) {
    std::string job = Job({"3", "", "", "", "'1';'a';'b'"});
    auto r = RunBillPrint({job, "123456789012345;", "12345678901234'", "--dump"});
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    const TJson doc = TJson::Parse(r.Stdout);
    const std::vector<std::string> master = Strings(doc["master"]);
    ASSERT_EQ(master.size(), 47u);
    EXPECT_EQ(std::vector<std::string>(master.begin(), master.begin() + 5),
              (std::vector<std::string>{"", "1", "a", "b", ""}));
    EXPECT_EQ(doc["delimiter"].String, ";");
    EXPECT_EQ(doc["quote"].String, "'");
}

TEST_F(DriverRun, DumpOfEveryExampleLoads) {
    int seen = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(BILLPRINT_SOURCE_DIR) / "examples")) {
        if (entry.path().extension() != ".job") continue;
        ++seen;
        std::string job = CopyExample(entry.path().filename().string(), Dir);
        auto r = RunBillPrint({job, "x", "x", "--dump"});
        EXPECT_EQ(r.ExitCode, 0) << job << r.Stderr;
        EXPECT_EQ(TJson::Parse(r.Stdout)["bill_type"].String, entry.path().filename().string().substr(0, 1)) << job;
    }
    EXPECT_EQ(seen, 9);
}

}  // namespace

namespace {

// A PDF run loads neither the window toolkit nor the printing system: they are modules that only
// the runs that show a window or print load.
TEST(DriverModules, PdfRunLoadsNeitherGtkNorCups) {
    std::string dir = TempDir("PdfRunLoadsNeitherGtkNorCups");
    std::string job = CopyExample("2-fund-balance-certificate.job", dir);
    auto r = RunBillPrint({job, "x", "x", "--pdf", dir + "/out.pdf"}, {"LD_DEBUG=files"});
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_NE(r.Stderr.find("libcairo"), std::string::npos);  // the loader did report
    EXPECT_EQ(r.Stderr.find("libgtk-3"), std::string::npos);
    EXPECT_EQ(r.Stderr.find("libcups"), std::string::npos);
}

}  // namespace
