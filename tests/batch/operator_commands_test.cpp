// The operator's commands on a job folder: --requeue puts failed jobs back (all or those named,
// a taken name refused, never while a run holds the folder) and a rerun does them; a dry run
// (--batch … --check) names each job that would fail and changes nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "BatchTestSupport.h"
#include "TestJson.h"
#include "TestSupport.h"
#include "record/TLedger.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// A job whose detail record has 41 fields: the store refuses it.
void WriteBadJob(const std::string& path) {
    std::vector<std::string> record{"2"};
    record.insert(record.end(), 41, "x");
    WriteJobFile(path, {"1", "0", "20240101", "20241231", Record(record)});
}

// Every name below root with its kind, size and modification time (the folders' own included).
std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> out;
    auto add = [&](const fs::path& p) {
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0) return;
        out[p.string()] = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                          std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    };
    add(root);
    for (const auto& e : fs::recursive_directory_iterator(root)) add(e.path());
    return out;
}

class OperatorCommands : public TJobFolderTest {
protected:
    OperatorCommands() : TJobFolderTest("Operator") {}

    // A run into Out that sets aside the bad jobs and the one whose PDF name is too long.
    void RunToFailed(int good = 2) {
        FillFolder(Dir, good);
        WriteBadJob(Dir + "/bad-a.txt");
        WriteBadJob(Dir + "/bad-b.txt");
        fs::copy_file(ExampleJobPath(1), Dir + "/" + LongName);
        const auto r = RunBillPrint({"--batch", Dir, "x", "x", "--pdf-dir", Out});
        ASSERT_EQ(r.ExitCode, 1) << r.Stderr;
        ASSERT_TRUE(fs::exists(Dir + "/failed/bad-a.txt.err"));
    }
    std::vector<std::string> Jobs() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(Dir))
            if (e.is_regular_file() && e.path().filename().string()[0] != '.') names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> Failed() const {
        std::vector<std::string> names;
        if (fs::exists(Dir + "/failed"))
            for (const auto& e : fs::directory_iterator(Dir + "/failed")) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // 252 bytes: it takes neither ".pdf" nor ".err" on a file system of 255-byte names, so its
    // name is shortened in failed/.
    const std::string LongName = std::string(248, 'n') + ".job";
};

TEST_F(OperatorCommands, RequeueOfAllPutsTheJobsBackUnderTheirNamesAndARerunDoesThem) {
    RunToFailed();
    EXPECT_EQ(Failed().size(), 6u);  // three jobs and their messages
    const std::string ledger = Root + "/ledger.sqlite";
    const auto r = RunBillPrint({"--requeue", Dir, "--ledger", "sqlite:" + ledger});
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_EQ(Jobs(), (std::vector<std::string>{"bad-a.txt", "bad-b.txt", LongName}));
    EXPECT_TRUE(Failed().empty());
    EXPECT_NE(r.Stdout.find(LongName), std::string::npos) << r.Stdout;

    const auto events = OpenLedger("sqlite:" + ledger)->Events(std::nullopt);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Kind, TEventKind::Requeue);
    EXPECT_FALSE(events[0].User.empty());
    EXPECT_NE(events[0].Text.find("3 个"), std::string::npos) << events[0].Text;
    EXPECT_NE(events[0].Text.find("bad-b.txt"), std::string::npos) << events[0].Text;

    // The long name fails only into a folder of PDFs: one combined file takes it.
    fs::remove(Dir + "/bad-a.txt");
    fs::remove(Dir + "/bad-b.txt");
    const auto again = RunBillPrint({"--batch", Dir, "x", "x", "--pdf", Root + "/all.pdf"});
    EXPECT_EQ(again.ExitCode, 0) << again.Stderr;
    EXPECT_TRUE(Jobs().empty());
    EXPECT_TRUE(fs::exists(Root + "/all.pdf"));
}

TEST_F(OperatorCommands, RequeueOfNamedJobsLeavesTheOthersAndRefusesATakenName) {
    RunToFailed();
    std::ofstream(Dir + "/bad-b.txt") << "a new job of that name";
    // By its name in failed/ or its own name; one that is not there is said.
    const std::string shortened = [&] {
        for (const auto& name : Failed())
            if (name.find('~') != std::string::npos && name.find(".err") == std::string::npos) return name;
        return std::string();
    }();
    ASSERT_FALSE(shortened.empty());
    const auto r = RunBillPrint({"--requeue", Dir, "bad-a.txt", "bad-b.txt", shortened, "nosuch.txt"});
    EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
    EXPECT_NE(r.Stderr.find("已有名为 bad-b.txt 的文件"), std::string::npos) << r.Stderr;
    EXPECT_NE(r.Stderr.find("nosuch.txt"), std::string::npos) << r.Stderr;
    EXPECT_EQ(Jobs(), (std::vector<std::string>{"bad-a.txt", "bad-b.txt", LongName}));
    EXPECT_EQ(ReadFile(Dir + "/bad-b.txt"), "a new job of that name");
    EXPECT_EQ(Failed(), (std::vector<std::string>{"bad-b.txt", "bad-b.txt.err"}));
}

TEST_F(OperatorCommands, RequeueWhileARunHoldsTheFolderIsRefused) {
    RunToFailed(0);
    TBackgroundRun watching({"--batch", Dir, "x", "x", "--pdf-dir", Out, "--watch"});
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(Dir + "/.billprint-lock"); }));
    const auto r = RunBillPrint({"--requeue", Dir});
    EXPECT_EQ(r.ExitCode, 3) << r.Stderr;
    EXPECT_NE(r.Stderr.find("另一个批量任务正在处理"), std::string::npos) << r.Stderr;
    EXPECT_EQ(Failed().size(), 6u);
    watching.Stop();
}

// A watching run whose CUPS server does not answer keeps its job and waits: --status says so
// while it waits, and nothing of the wait is left once the run has stopped.
TEST_F(OperatorCommands, StatusShowsARunWaitingForCups) {
    FillFolder(Dir, 1);
    TBackgroundRun watching({"--batch", Dir, "x", "x", "--printer", "Q", "--watch"}, {"CUPS_SERVER=" + Root + "/no-cups.sock"});
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(Dir + "/.billprint-wait"); }));
    const auto r = RunBillPrint({"--status", Dir, "--json"});
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    const TJson waits = TJson::Parse(r.Stdout)["waits"];
    ASSERT_EQ(waits.Array.size(), 1u) << r.Stdout;
    EXPECT_EQ(waits.Array[0]["for"].String, "cups");
    EXPECT_NE(waits.Array[0]["server"].String.find("no-cups.sock"), std::string::npos) << r.Stdout;
    EXPECT_NE(RunBillPrint({"--status", Dir}).Stdout.find("正在等待 CUPS 打印服务器"), std::string::npos);
    watching.Stop();
    EXPECT_FALSE(fs::exists(Dir + "/.billprint-wait"));
    EXPECT_EQ(Jobs(), (std::vector<std::string>{JobName(0)}));
}

TEST_F(OperatorCommands, ADryRunNamesTheJobsThatWouldFailAndChangesNothing) {
    FillFolder(Dir, 3);
    WriteBadJob(Dir + "/bad-a.txt");
    fs::copy_file(ExampleJobPath(1), Dir + "/" + LongName);
    const auto before = Snapshot(Root);
    const auto r = RunBillPrint({"--batch", Dir, "x", "x", "--pdf-dir", Out, "--check", "--results", Root + "/results.jsonl",
                                 "--ledger", "sqlite:" + Root + "/ledger.sqlite"});
    EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
    EXPECT_EQ(Snapshot(Root), before) << "a dry run writes, moves and records nothing";

    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = r.Stdout.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(r.Stdout.substr(at, end - at));
    ASSERT_EQ(lines.size(), 5u) << r.Stdout;
    EXPECT_NE(lines[0].find("bad-a.txt：会失败"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("c_col41"), std::string::npos) << lines[0];
    for (size_t i = 1; i <= 3; ++i) EXPECT_NE(lines[i].find("：可以输出"), std::string::npos) << lines[i];
    EXPECT_NE(lines[4].find("：会失败：作业文件名有 252 字节"), std::string::npos) << lines[4];

    fs::remove(Dir + "/bad-a.txt");
    fs::remove(Dir + "/" + LongName);
    EXPECT_EQ(RunBillPrint({"--batch", Dir, "x", "x", "--pdf-dir", Out, "--check"}).ExitCode, 0);
}

}  // namespace
