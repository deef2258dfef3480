// The hot folder service and mass runs against a CUPS server: printing and keeping each PDF in one
// pass, exactly once each whenever the run is killed; a server that is away ends a one-off run
// with a message that says so, and is waited for by a watching run.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <thread>

#include "BatchTestSupport.h"
#include "ShellTestSupport.h"
#include "TestSupport.h"

using namespace shelltest;
using testsupport::ReadFile;
using testsupport::ReadResults;
using testsupport::WaitUntil;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The examples as jobs j0 .. j8 of the folder root/jobs, with root/out made beside it.
std::string ExampleFolder(const std::string& root) {
    std::string dir = root + "/jobs";
    fs::remove_all(root);
    fs::create_directories(dir);
    fs::create_directories(root + "/out");
    for (int i = 0; i < 9; ++i) fs::copy_file(testsupport::ExampleJobPath(i), dir + "/j" + std::to_string(i));
    return dir;
}

std::vector<std::string> PdfsIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".pdf") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

const std::vector<std::string> AllPdfs = {"j0.pdf", "j1.pdf", "j2.pdf", "j3.pdf", "j4.pdf",
                                          "j5.pdf", "j6.pdf", "j7.pdf", "j8.pdf"};

}  // namespace

// --printer with --pdf-dir prints every document and keeps its PDF; killed after a PDF is written
// and before its document reached CUPS, after CUPS accepted it, or after the journal says so, the
// next run still prints each document once and leaves every PDF.
TEST(ServicePrinting, PrintAndKeepThePdfExactlyOnceEach) {
    NEED_CUPS();
    TServicesLock lock;
    for (const char* point : {"", "pdf-renamed:3", "cups-accepted:4", "cups-journaled:4"}) {
        SCOPED_TRACE(point);
        const std::string root = testsupport::TempDir("PrintAndKeep");
        const std::string dir = ExampleFolder(root), out = root + "/out", results = root + "/results.jsonl";
        // Two workers, whatever the machine: a worker counts its own passes of a crash point.
        const std::vector<std::string> args = {"--batch", dir, "x", "x", "--printer", Services().Queue,
                                               "--pdf-dir", out, "--results", results, "--workers", "2"};
        const int before = NewestJobId();
        if (*point) {
            auto killed = testsupport::RunBillPrint(args, {std::string("BILLPRINT_TEST_CRASH=") + point});
            ASSERT_EQ(killed.ExitCode, 128 + SIGKILL) << killed.Stderr;
        }
        auto r = testsupport::RunBillPrint(args);
        ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
        EXPECT_TRUE(fs::is_empty(dir));
        EXPECT_EQ(PdfsIn(out), AllPdfs);
        EXPECT_EQ(AcceptedJobsAfter(before).size(), 9u) << "documents printed";
        std::map<std::string, int> printed;
        for (const auto& l : ReadResults(results))
            if (l.Status == "done") printed[l.Job] = l.CupsJob;
        if (!*point) {
            ASSERT_EQ(printed.size(), 9u);
            for (const auto& [job, id] : printed) EXPECT_GT(id, 0) << job;
            EXPECT_NE(ReadFile(results).find("\"pdf\": \"" + out + "/j0.pdf\""), std::string::npos);
        }
    }
}

// A one-off run whose CUPS server is not there ends with status 3, its jobs kept, and says where
// it looked for the server.
TEST(ServicePrinting, AOneOffRunSaysTheCupsServerIsNotThere) {
    const std::string root = testsupport::TempDir("CupsAway");
    const std::string dir = ExampleFolder(root), socket = root + "/no-cups.sock";
    auto r = testsupport::RunBillPrint({"--batch", dir, "x", "x", "--printer", "office"}, {"CUPS_SERVER=" + socket});
    EXPECT_EQ(r.ExitCode, 3) << r.Stderr;
    EXPECT_NE(r.Stderr.find("CUPS 打印服务器（" + socket + "）没有运行或无法连接"), std::string::npos) << r.Stderr;
    EXPECT_EQ(r.Stderr.find("Bad file descriptor"), std::string::npos) << r.Stderr;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 9);
}

// A watching run started while its CUPS server is down keeps its jobs, says once that it waits,
// and prints them when the server is up, without exiting.
TEST(ServicePrinting, AWatchingRunWaitsForCupsAndGoesOnByItself) {
    NEED_CUPS();
    TServicesLock lock;
    const std::string root = testsupport::TempDir("CupsLate");
    const std::string dir = ExampleFolder(root), results = root + "/results.jsonl", log = root + "/log";
    const std::string metrics = root + "/billprint.prom";
    // The server's address leads nowhere until the server "comes up": a link to its socket.
    const std::string socket = root + "/cups.sock";
    const int before = NewestJobId();
    testsupport::TBackgroundRun run({"--batch", dir, "x", "x", "--watch", "--printer", Services().Queue, "--results", results,
                                     "--metrics", metrics},
                                    {"CUPS_SERVER=" + socket}, log);
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(log).find("正在等待 CUPS 打印服务器") != std::string::npos; }, 60s))
        << ReadFile(log);
    // The metrics say so too, and again when the wait is over.
    auto waitingForCups = [&](const char* value) {
        return ReadFile(metrics).find("\nbillprint_waiting_for_cups{folder=\"" + dir + "\"} " + value + "\n") !=
               std::string::npos;
    };
    EXPECT_TRUE(WaitUntil([&] { return waitingForCups("1"); }, 10s)) << ReadFile(metrics);
    std::this_thread::sleep_for(2500ms);  // a few tries in vain
    ASSERT_TRUE(run.Running());
    EXPECT_TRUE(ReadResults(results).empty());
    fs::create_symlink(Services().Cups, socket);

    ASSERT_TRUE(WaitUntil([&] { return ReadResults(results).size() == 9; }, 120s)) << ReadFile(log);
    EXPECT_TRUE(WaitUntil([&] { return waitingForCups("0"); }, 10s)) << ReadFile(metrics);
    EXPECT_TRUE(run.Running());
    EXPECT_EQ(AcceptedJobsAfter(before).size(), 9u);
    for (const auto& l : ReadResults(results)) EXPECT_EQ(l.Status, "done") << l.Job << ": " << l.Error;
    const std::string text = ReadFile(log);
    size_t waits = 0;
    for (size_t at = 0; (at = text.find("正在等待 CUPS", at)) != std::string::npos; ++at) ++waits;
    EXPECT_EQ(waits, 1u) << text;
    EXPECT_NE(text.find("已恢复"), std::string::npos) << text;
    EXPECT_EQ(run.Stop().first, 128 + SIGTERM);
}

// A watching run that finds the journal of a killed run while its CUPS server is down waits for
// the server before it decides what became of the CUPS job under way: no job is set aside as
// unconfirmed, and each document is printed once.
TEST(ServicePrinting, AJournalOfAKilledRunWaitsForCupsToo) {
    NEED_CUPS();
    TServicesLock lock;
    const std::string root = testsupport::TempDir("CupsLateJournal");
    const std::string dir = ExampleFolder(root), results = root + "/results.jsonl", log = root + "/log";
    const int before = NewestJobId();
    auto killed = testsupport::RunBillPrint({"--batch", dir, "x", "x", "--printer", Services().Queue, "--results", results},
                                            {"BILLPRINT_TEST_CRASH=cups-created:3"});
    ASSERT_EQ(killed.ExitCode, 128 + SIGKILL) << killed.Stderr;

    const std::string socket = root + "/cups.sock";
    testsupport::TBackgroundRun run({"--batch", dir, "x", "x", "--watch", "--printer", Services().Queue, "--results", results},
                                    {"CUPS_SERVER=" + socket}, log);
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(log).find("正在等待 CUPS 打印服务器") != std::string::npos; }, 60s))
        << ReadFile(log);
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(fs::exists(dir + "/failed")) << ReadFile(log);
    fs::create_symlink(Services().Cups, socket);

    // Every job done: what is left are the run's own hidden files.
    auto jobsLeft = [&] {
        int n = 0;
        for (const auto& e : fs::directory_iterator(dir)) n += e.path().filename().string()[0] != '.';
        return n;
    };
    ASSERT_TRUE(WaitUntil([&] { return jobsLeft() == 0; }, 120s)) << ReadFile(log);
    EXPECT_TRUE(run.Running());
    EXPECT_EQ(AcceptedJobsAfter(before).size(), 9u);
    run.Stop();
}
