// Whole runs of the program: exit statuses by kind, the --json record, the PDF file's safety and
// metadata, bounded inputs, the job file that cannot be deleted.
#include <gtest/gtest.h>

#include <cstdio>

#include <fcntl.h>
#include <signal.h>
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "PdfProbe.h"
#include "TestJson.h"
#include "TestSupport.h"
#include "app/UBillPrintQLYF.h"
#include "data/UJobFile.h"
#include "report/UCompanyProfile.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

class ProgramRun : public ::testing::Test {
public:
    void SetUp() override {
        Dir = TempDir(std::string("run-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    std::string Example(const std::string& name = "1-fund-account-statement.job") { return CopyExample(name, Dir); }
    std::string Put(const std::string& name, const std::string& bytes) {
        std::string path = Dir + "/" + name;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return path;
    }
    static TJson Json(const TRunResult& r) {
        try {
            return TJson::Parse(r.Stdout);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what() << " in: " << r.Stdout;
            return TJson{};
        }
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(Dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string Dir;
};

// Each kind of outcome has its exit status, the same in the --json record; the job file stays
// unless the document is out (or there was nothing to print).
TEST_F(ProgramRun, ExitStatusesByKind) {
    struct TCase {
        const char* What;
        std::function<std::vector<std::string>(ProgramRun&)> Args;  // the job and options
        std::vector<std::string> Env;
        int Status;
        const char* Outcome;
        bool JobKept;
        const char* ErrorSays;
    };
    const std::string pdf = Dir + "/out.pdf";
    const TCase cases[] = {
        {"written", [&](ProgramRun& t) { return std::vector<std::string>{t.Example(), "x", "x", "--pdf", pdf}; }, {},
         0, "written", false, ""},
        {"code not in the table",
         [&](ProgramRun& t) { return std::vector<std::string>{t.Put("j", "9\r\n0\r\n"), "x", "x", "--pdf", pdf}; },
         {}, 0, "not_in_table", false, ""},
        {"missing job file", [&](ProgramRun& t) { return std::vector<std::string>{t.Dir + "/none", "x", "x"}; }, {},
         1, "failed", true, "Cannot open file"},
        {"a directory as job", [&](ProgramRun& t) { return std::vector<std::string>{t.Dir, "x", "x"}; }, {}, 1,
         "failed", true, "Cannot open file"},
        {"a FIFO as job (must not block)",
         [&](ProgramRun& t) {
             std::string fifo = t.Dir + "/fifo.job";
             ::mkfifo(fifo.c_str(), 0600);
             return std::vector<std::string>{fifo, "x", "x", "--pdf", pdf};
         },
         {}, 1, "failed", true, "Cannot open file"},
        {"a wrong option", [&](ProgramRun& t) { return std::vector<std::string>{t.Example(), "x", "x", "--pfd", pdf}; },
         {}, 2, "failed", true, "--pfd"},
        {"PDF into a missing folder",
         [&](ProgramRun& t) {
             return std::vector<std::string>{t.Example(), "x", "x", "--pdf", t.Dir + "/no/out.pdf"};
         },
         {}, 3, "failed", true, "无法写入文件"},
        {"PDF onto a device", [&](ProgramRun& t) { return std::vector<std::string>{t.Example(), "x", "x", "--pdf", "/dev/null"}; },
         {}, 3, "failed", true, "设备"},
        {"no fonts", [&](ProgramRun& t) { return std::vector<std::string>{t.Example(), "x", "x", "--pdf", pdf}; },
         {"BILLPRINT_ASSETS=" + Dir + "/empty-assets"}, 4, "failed", true, "fonts.conf"},
        {"a FIFO as profile (must not block)",
         [&](ProgramRun& t) {
             std::string fifo = t.Dir + "/profile.fifo";
             ::mkfifo(fifo.c_str(), 0600);
             return std::vector<std::string>{t.Example(), "x", "x", "--pdf", pdf};
         },
         {"BILLPRINT_PROFILE=" + Dir + "/profile.fifo"}, 4, "failed", true, "不是普通文件"},
        {"a profile over 1 MB",
         [&](ProgramRun& t) {
             t.Put("big.profile", "# " + std::string(MaxProfileBytes, 'x') + "\n");
             return std::vector<std::string>{t.Example(), "x", "x", "--pdf", pdf};
         },
         {"BILLPRINT_PROFILE=" + Dir + "/big.profile"}, 4, "failed", true, "1 MB"},
    };
    fs::create_directory(Dir + "/empty-assets");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        fs::remove(pdf);
        std::vector<std::string> args = c.Args(*this);
        args.push_back("--json");
        args.push_back("--no-gui");
        TRunSetup setup;
        setup.Env = c.Env;
        setup.TimeoutSeconds = 30;
        const bool jobThere = fs::exists(args[0]);
        auto r = RunBillPrint(args, setup);
        ASSERT_FALSE(r.TimedOut);
        EXPECT_EQ(r.ExitCode, c.Status) << r.Stderr;
        TJson j = Json(r);
        if (j.IsNull()) continue;
        EXPECT_EQ(j["status"].Int(), c.Status);
        EXPECT_EQ(j["outcome"].String, c.Outcome);
        EXPECT_EQ(j["job_deleted"].Bool, !c.JobKept);
        if (c.Status == 2) continue;
        EXPECT_EQ(fs::exists(args[0]), jobThere && c.JobKept);
        if (*c.ErrorSays) {
            EXPECT_NE(j["error"].String.find(c.ErrorSays), std::string::npos) << j["error"].String;
            EXPECT_NE(r.Stderr.find(c.ErrorSays), std::string::npos) << r.Stderr;
        } else {
            EXPECT_TRUE(j["error"].IsNull());
        }
        if (c.Status != 0) {
            EXPECT_FALSE(fs::exists(pdf));
        }
    }
}

TEST_F(ProgramRun, JsonOfAWrittenDocumentAndItsMetadata) {
    const std::string pdf = Dir + "/statement.pdf";
    auto r = RunBillPrint({Example(), "x", "x", "--pdf", pdf, "--json"});
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_EQ(r.Stdout.back(), '\n');
    TJson j = Json(r);
    EXPECT_EQ(j["code"].String, "1");
    EXPECT_EQ(j["document"].String, "fund account statement");
    EXPECT_EQ(j["job_file"].String, Dir + "/1-fund-account-statement.job");
    EXPECT_GE(j["pages"].Int(), 1);
    EXPECT_EQ(j["destination"]["type"].String, "pdf");
    EXPECT_EQ(j["destination"]["path"].String, pdf);
    EXPECT_EQ(j["copies"].Int(), 1);
    EXPECT_TRUE(j["job_deleted"].Bool);
    EXPECT_TRUE(j["warnings"].Array.empty());

    TPdfDoc doc(pdf);
    EXPECT_EQ(doc.PageCount(), j["pages"].Int());
    const TPdfDoc::TInfo info = doc.Info();
    EXPECT_EQ(info.Title, "fund account statement");
    EXPECT_EQ(info.Author, TCompanyProfile::Defaults().Company);
    EXPECT_EQ(info.Subject, "period 20240701 - 20241231");
    EXPECT_EQ(info.Creator.rfind("billprint ", 0), 0u) << info.Creator;
    EXPECT_TRUE(info.HasCreationDate);

    // The program's PDF writer deflates every stream whole: each is one zlib stream that
    // inflates to its end.
    const std::string bytes = ReadFile(pdf);
    int deflated = 0;
    for (size_t at = bytes.find("stream\n"); at != std::string::npos; at = bytes.find("stream\n", at + 1)) {
        if (at > 0 && bytes[at - 1] == 'd') continue;  // "endstream"
        const size_t data = at + 7;
        if (data + 1 >= bytes.size() || static_cast<unsigned char>(bytes[data]) != 0x78) continue;
        ++deflated;
        EXPECT_TRUE(InflateZlib(bytes.substr(data))) << "stream at byte " << data;
    }
    EXPECT_GT(deflated, 5);
}

// The executable exports the engine's functions for its modules, and nothing of zlib's: every
// library in the process gets zlib's own deflate.
TEST(ProgramBinary, DefinesNoZlibFunction) {
    FILE* symbols = ::popen("nm -D --defined-only '" BILLPRINT_BINARY "' 2>/dev/null", "r");
    ASSERT_NE(symbols, nullptr);
    std::string all;
    char line[512];
    while (std::fgets(line, sizeof line, symbols)) all += line;
    ASSERT_EQ(::pclose(symbols), 0) << "nm failed";
    ASSERT_FALSE(all.empty());
    for (const char* name : {" deflate\n", " deflateInit_\n", " deflateEnd\n", " inflate\n", " compress\n"})
        EXPECT_EQ(all.find(name), std::string::npos) << name;
}

TEST_F(ProgramRun, ACodeNotInTheTableSaysNothingWasWritten) {
    const std::string pdf = Dir + "/out.pdf";
    std::string job = Put("job", "7x\r\n0\r\n");
    auto r = RunBillPrint({job, "x", "x", "--pdf", pdf, "--json"});
    EXPECT_EQ(r.ExitCode, 0);
    TJson j = Json(r);
    EXPECT_EQ(j["outcome"].String, "not_in_table");
    EXPECT_EQ(j["code"].String, "7x");
    EXPECT_TRUE(j["document"].IsNull());
    EXPECT_TRUE(j["destination"].IsNull());
    EXPECT_EQ(j["pages"].Int(), 0);
    EXPECT_EQ(j["copies"].Int(), 0);
    ASSERT_FALSE(j["warnings"].Array.empty());
    EXPECT_NE(j["warnings"].Array[0].String.find("不在单据类型表"), std::string::npos);
    EXPECT_NE(r.Stderr.find("警告：第1行：单据类型代码“7x”"), std::string::npos) << r.Stderr;
    EXPECT_FALSE(fs::exists(pdf));
    EXPECT_FALSE(fs::exists(job));
}

TEST_F(ProgramRun, AJobFileThatCannotBeDeletedIsStatus5) {
    // The job sits in a folder the run may not change; as root the run drops to "nobody", so its
    // folders lie where "nobody" can reach them, wherever the checkout is.
    Dir = ReachableTempDir("status5");
    fs::create_directory(Dir + "/jobs");
    fs::create_directory(Dir + "/out");
    std::string job = CopyExample("1-fund-account-statement.job", Dir + "/jobs");
    ::chmod(job.c_str(), 0644);
    ::chmod((Dir + "/jobs").c_str(), 0555);
    ::chmod((Dir + "/out").c_str(), 0777);
    ::chmod(Dir.c_str(), 0755);
    const std::string pdf = Dir + "/out/out.pdf";
    TRunSetup setup;
    setup.Unprivileged = true;
    auto r = RunBillPrint({job, "x", "x", "--pdf", pdf, "--json", "--no-gui"}, setup);
    ::chmod((Dir + "/jobs").c_str(), 0755);
    EXPECT_EQ(r.ExitCode, 5) << r.Stderr;
    EXPECT_TRUE(fs::exists(pdf));  // the document is out
    EXPECT_TRUE(fs::exists(job));
    EXPECT_NE(r.Stderr.find("无法删除"), std::string::npos) << r.Stderr;
    TJson j = Json(r);
    EXPECT_EQ(j["status"].Int(), 5);
    EXPECT_EQ(j["outcome"].String, "written");
    EXPECT_FALSE(j["job_deleted"].Bool);
    EXPECT_NE(j["error"].String.find(job), std::string::npos);
}

// The PDF target: links replaced not followed, the old file kept whole when writing fails or the
// program is killed while writing, and standard output.
TEST_F(ProgramRun, PdfTargetsAreHandledSafely) {
    std::string victim = Put("victim.txt", "precious");
    ::chmod(victim.c_str(), 0644);
    std::string link = Dir + "/link.pdf";
    fs::create_symlink(victim, link);
    auto r = RunBillPrint({Example(), "x", "x", "--pdf", link});
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(ReadFile(link).rfind("%PDF-", 0), 0u);
    EXPECT_EQ(ReadFile(victim), "precious");
    struct stat info {};
    ::stat(victim.c_str(), &info);
    EXPECT_EQ(info.st_mode & 07777, 0644u);

    // A file-size limit stands in for a full disk.
    std::string old = Put("old.pdf", "the previous document");
    std::string job = Example();
    TRunSetup limited;
    limited.FileSizeLimit = 8192;
    r = RunBillPrint({job, "x", "x", "--pdf", old, "--no-gui"}, limited);
    EXPECT_EQ(r.ExitCode, 3) << r.Stderr;
    EXPECT_NE(r.Stderr.find("无法写入文件 " + old), std::string::npos) << r.Stderr;
    EXPECT_EQ(ReadFile(old), "the previous document");
    EXPECT_TRUE(fs::exists(job));
    EXPECT_EQ(Names(), (std::vector<std::string>{"1-fund-account-statement.job", "link.pdf", "old.pdf",
                                                 "victim.txt"}));

    // Killed (SIGKILL: no clean-up runs) once the whole PDF is written but before it is in place:
    // the old file stays, and nothing is left beside it.
    r = RunBillPrint({job, "x", "x", "--pdf", old, "--no-gui"}, {"BILLPRINT_TEST_CRASH=pdf-data-written"});
    EXPECT_EQ(r.ExitCode, 128 + SIGKILL) << r.Stderr;
    EXPECT_EQ(ReadFile(old), "the previous document");
    EXPECT_TRUE(fs::exists(job));
    EXPECT_EQ(Names(), (std::vector<std::string>{"1-fund-account-statement.job", "link.pdf", "old.pdf",
                                                 "victim.txt"}));

    r = RunBillPrint({job, "x", "x", "--pdf", "-"});
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_EQ(r.Stdout.rfind("%PDF-", 0), 0u);
    EXPECT_NE(r.Stdout.find("%%EOF"), std::string::npos);
}

// Inputs are read up to their limit and the job's text up to its NUL, whatever the file's size.
TEST_F(ProgramRun, InputsAreBounded) {
    const std::string job = Example();
    const std::string text = ReadFile(job);

    // Text, a NUL, then a record that would end the job if it were read; then 2 GB of nothing.
    std::vector<std::string> fields(41, "v");
    fields[0] = "3";
    std::string bytes = text + std::string("\0", 1) + Record(fields) + "\r\n";
    Put("1-fund-account-statement.job", bytes);
    {
        int fd = ::open(job.c_str(), O_WRONLY);
        ASSERT_EQ(::ftruncate(fd, off_t{2} << 30), 0);
        ::close(fd);
    }
    TRunSetup setup;
    setup.TimeoutSeconds = 30;
    auto r = RunBillPrint({job, "x", "x", "--pdf", Dir + "/nul.pdf", "--json"}, setup);
    ASSERT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_NE(r.Stderr.find("NUL"), std::string::npos) << r.Stderr;  // the ignored rest is reported
    EXPECT_FALSE(fs::exists(job));

    // Past the limit without a NUL: refused, kept.
    const std::string big = Dir + "/big.job";
    {
        std::ofstream out(big, std::ios::binary);
        out << text;
        const std::string block(1 << 20, 'x');
        for (size_t written = text.size(); written <= MaxJobFileBytes; written += block.size()) out << block;
    }
    r = RunBillPrint({big, "x", "x", "--pdf", Dir + "/big.pdf", "--no-gui"}, setup);
    ASSERT_FALSE(r.TimedOut);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Stderr.find("256 MB"), std::string::npos) << r.Stderr;
    EXPECT_TRUE(fs::exists(big));
    EXPECT_FALSE(fs::exists(Dir + "/big.pdf"));
    fs::remove(big);
}

TEST_F(ProgramRun, CheckReportsAndTouchesNothing) {
    // A clean job: no output, status 0, the job still there, nothing written.
    std::string clean = Example();
    auto r = RunBillPrint({clean, "x", "x", "--check", "--pdf", Dir + "/x.pdf"});
    EXPECT_EQ(r.ExitCode, 0) << r.Stdout << r.Stderr;
    EXPECT_EQ(r.Stdout, "");
    EXPECT_TRUE(fs::exists(clean));
    EXPECT_FALSE(fs::exists(Dir + "/x.pdf"));

    // A job with findings: one line each on standard output, status 1.
    std::string text = ReadFile(clean);
    std::string bad = Put("bad.job", text + "\"2\",\"a,b\",\"c\"\r\n");
    r = RunBillPrint({bad, "x", "x", "--check"});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Stdout.find("行：记录没有按引号参数写：第2个字段的值中含有分隔符"), std::string::npos) << r.Stdout;
    EXPECT_TRUE(fs::exists(bad));

    // The same with --json: the record, composed (pages counted), the warnings in it.
    r = RunBillPrint({bad, "x", "x", "--check", "--json"});
    EXPECT_EQ(r.ExitCode, 1);
    TJson j = Json(r);
    EXPECT_EQ(j["outcome"].String, "checked");
    EXPECT_GE(j["pages"].Int(), 1);
    EXPECT_TRUE(j["destination"].IsNull());
    EXPECT_EQ(j["warnings"].Array.size(), 1u);
    EXPECT_FALSE(j["job_deleted"].Bool);

    // A normal run prints all the same and says so on standard error.
    r = RunBillPrint({bad, "x", "x", "--pdf", Dir + "/bad.pdf"});
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_NE(r.Stderr.find("警告："), std::string::npos);
    EXPECT_TRUE(fs::exists(Dir + "/bad.pdf"));
}


// The subscription confirmation's job as a host writes it: a master record naming the customer
// and one table row (UTF-8 here, GBK on disk).
std::vector<std::string> SubscriptionJob(const std::string& name, const std::string& address, const std::string& fund) {
    return {"7", "0", "20241030", "20241030",
            MasterRecord({{4, "林书朗"}, {5, address}, {6, "200120"}, {7, name}, {42, "660100294816"}}),
            Record({"6", "", "", fund, "50000.00", "49407.11", "592.89", "1.00", "江澄银行", "", "", "", "红利再投"})};
}

// A line break written inside a value (a host copying a multi-line text box) breaks its record
// across lines. The document is refused, the job kept, and the message names both lines and the
// field, the same in a run, with --check and in the --json record.
TEST_F(ProgramRun, ARecordBrokenAcrossLinesIsRefused) {
    const std::string name = "林书朗", address = "上海市浦东新区澄岸路88弄12号601室", fund = "青岚远帆科技创新混合A";
    auto broken = [](const std::string& value, size_t at, const char* lineBreak) {
        return value.substr(0, at) + lineBreak + value.substr(at);
    };
    const struct {
        const char* What;
        std::vector<std::string> Lines;
        const char* Says;
    } cases[] = {
        {"a lone CR in the name", SubscriptionJob(broken(name, 6, "\r"), address, fund), "第5行第7个字段在值中间断行，其余部分在第6行"},
        {"a lone LF in the name", SubscriptionJob(broken(name, 3, "\n"), address, fund), "第5行第7个字段在值中间断行，其余部分在第6行"},
        {"a lone CR in the address", SubscriptionJob(name, broken(address, 21, "\r"), fund), "第5行第5个字段在值中间断行，其余部分在第6行"},
        {"a lone LF in the address", SubscriptionJob(name, broken(address, 27, "\n"), fund), "第5行第5个字段在值中间断行，其余部分在第6行"},
        {"a lone CR in the table's fund name", SubscriptionJob(name, address, broken(fund, 18, "\r")), "第6行第4个字段在值中间断行，其余部分在第7行"},
        {"a lone LF in the table's fund name", SubscriptionJob(name, address, broken(fund, 12, "\n")), "第6行第4个字段在值中间断行，其余部分在第7行"},
    };
    const std::string pdf = Dir + "/out.pdf";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string job = Dir + "/broken.job";
        WriteJobFile(job, c.Lines);
        auto r = RunBillPrint({job, "x", "x", "--pdf", pdf, "--json", "--no-gui"});
        EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
        EXPECT_NE(r.Stderr.find(c.Says), std::string::npos) << r.Stderr;
        TJson j = Json(r);
        EXPECT_EQ(j["status"].Int(), 1);
        EXPECT_EQ(j["outcome"].String, "failed");
        EXPECT_NE(j["error"].String.find(c.Says), std::string::npos) << j["error"].String;
        EXPECT_NE(j["error"].String.find("单据没有打印"), std::string::npos) << j["error"].String;
        EXPECT_FALSE(j["job_deleted"].Bool);
        EXPECT_TRUE(fs::exists(job));
        EXPECT_FALSE(fs::exists(pdf));

        r = RunBillPrint({job, "x", "x", "--check"});
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_NE(r.Stderr.find(c.Says), std::string::npos) << r.Stderr;
        r = RunBillPrint({job, "x", "x", "--check", "--json"});
        EXPECT_EQ(r.ExitCode, 1);
        j = Json(r);
        EXPECT_EQ(j["status"].Int(), 1);
        EXPECT_NE(j["error"].String.find(c.Says), std::string::npos) << j["error"].String;
        EXPECT_TRUE(fs::exists(job));
    }

    // A last record that merely lacks its closing quote prints as it always has.
    std::vector<std::string> unclosed = SubscriptionJob(name, address, fund);
    unclosed.back().pop_back();
    const std::string job = Dir + "/unclosed.job";
    WriteJobFile(job, unclosed);
    auto r = RunBillPrint({job, "x", "x", "--pdf", pdf, "--no-gui"});
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_TRUE(fs::exists(pdf));
    EXPECT_FALSE(fs::exists(job));
}

// A document must say whom it is for: a job without a master record, or with a master that leaves
// blank every field naming the customer on its document, is refused and kept; --dump still shows it.
TEST_F(ProgramRun, ADocumentThatNamesNoCustomerIsRefusedAndStillDumped) {
    const struct {
        const char* What;
        std::vector<std::string> Lines;
        const char* Says;  // empty: the document prints
    } cases[] = {
        {"no master record",
         {"7", "0", "20241030", "20241030", Record({"6", "", "", "青岚远帆科技创新混合A", "50000.00"})},
         "作业中没有主记录"},
        {"the name and the fund account blank",
         {"7", "0", "20241030", "20241030", MasterRecord({{4, "林书朗"}, {5, "上海市"}, {7, "  "}, {42, " \t "}})},
         "第5行的主记录中客户名称（第7个字段）和基金账号（第42个字段）都是空的"},
        {"the name full-width blanks, the fund account empty",
         {"7", "0", "20241030", "20241030", MasterRecord({{4, "林书朗"}, {5, "上海市"}, {7, "　　"}})},
         "第5行的主记录中客户名称（第7个字段）和基金账号（第42个字段）都是空的"},
        {"a certificate without names and account",
         {"2", "0", "20241030", "20241030", MasterRecord({{44, "ZM-001"}, {45, "310101199001011234"}})},
         "投资者姓名（第4个字段）、投资者英文姓名（第43个字段）和基金账号（第42个字段）都是空的"},
        {"an account opening naming its customer by the grid's fund account only",
         {"0", "0", "20241030", "20241030", MasterRecord({{10, "660100294816"}})}, ""},
    };
    const std::string pdf = Dir + "/out.pdf";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        fs::remove(pdf);
        const std::string job = Dir + "/nobody.job";
        WriteJobFile(job, c.Lines);
        auto r = RunBillPrint({job, "x", "x", "--dump"});
        EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
        EXPECT_EQ(Json(r)["master"].Array.size(), 47u);
        r = RunBillPrint({job, "x", "x", "--pdf", pdf, "--json", "--no-gui"});
        if (!*c.Says) {
            EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
            EXPECT_TRUE(fs::exists(pdf));
            continue;
        }
        EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
        TJson j = Json(r);
        EXPECT_NE(j["error"].String.find(c.Says), std::string::npos) << j["error"].String;
        EXPECT_NE(r.Stderr.find(c.Says), std::string::npos) << r.Stderr;
        EXPECT_TRUE(fs::exists(job));
        EXPECT_FALSE(fs::exists(pdf));
    }
}

}  // namespace

namespace {

// One process, many jobs: what one job loads serves the next, and nothing of one job leaks into
// the next one's result.
TEST(RunJob, OneFormRunsJobAfterJob) {
    const std::string dir = TempDir("run-job-twice");
    TFrmBillPrintQLYF form;
    TRunOptions options;
    options.NoGui = true;

    options.PdfFile = dir + "/statement.pdf";
    TJobResult first = form.RunJob(options, CopyExample("1-fund-account-statement.job", dir));
    EXPECT_EQ(first.Status, TExitStatus::Done) << first.Error;
    EXPECT_EQ(first.Outcome, TOutcome::Written);

    options.PdfFile = dir + "/missing/x.pdf";
    TJobResult failed = form.RunJob(options, CopyExample("2-fund-balance-certificate.job", dir));
    EXPECT_EQ(failed.Status, TExitStatus::OutputFailed);
    EXPECT_EQ(failed.Destination.Kind, TDestinationKind::None);
    EXPECT_FALSE(failed.JobDeleted);

    options.PdfFile = dir + "/certificate.pdf";
    TJobResult second = form.RunJob(options, dir + "/2-fund-balance-certificate.job");
    EXPECT_EQ(second.Status, TExitStatus::Done) << second.Error;
    EXPECT_TRUE(second.Error.empty());
    EXPECT_EQ(second.Document, "fund account balance certificate");
    EXPECT_EQ(second.Destination.PdfPath, dir + "/certificate.pdf");
    EXPECT_TRUE(second.JobDeleted);
    TPdfDoc a(dir + "/statement.pdf"), b(dir + "/certificate.pdf");
    EXPECT_EQ(a.PageCount(), first.Pages);
    EXPECT_EQ(b.PageCount(), second.Pages);
}

}  // namespace
