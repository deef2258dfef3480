// A watched folder printing on the test server: each job arriving is printed once, a job name
// used again after its first job is done is a new job, and the journal is emptied while the run
// waits, so what it recorded for an earlier job of a name cannot swallow a later one.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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

// An example job handed over as a host does: a hidden name, then a rename.
void HandOver(const std::string& dir, const std::string& name, const char* example) {
    fs::copy_file(fs::path(BILLPRINT_SOURCE_DIR) / "examples" / example, dir + "/." + name + ".tmp");
    fs::rename(dir + "/." + name + ".tmp", dir + "/" + name);
}

}  // namespace

TEST(WatchPrinting, EachJobPrintedOnceAndANameUsedAgainIsANewJob) {
    NEED_CUPS();
    TServicesLock lock;
    std::string root = testsupport::TempDir("WatchPrinting");
    std::string dir = root + "/jobs", results = root + "/results.jsonl", log = root + "/log";
    fs::create_directories(dir);
    const int before = NewestJobId();

    // The environment carries the test server's CUPS_SERVER.
    testsupport::TBackgroundRun run({"--batch", dir, "x", "x", "--watch", "--results", results, "--workers", "2"}, {},
                                    log);
    std::this_thread::sleep_for(300ms);

    HandOver(dir, "a", "1-fund-account-statement.job");
    HandOver(dir, "b", "3-product-account-statement.job");
    ASSERT_TRUE(WaitUntil([&] { return ReadResults(results).size() == 2; })) << ReadFile(log);
    // Waiting for jobs, the run keeps nothing in its journal.
    const std::string journal = dir + "/.billprint-journal";
    EXPECT_TRUE(WaitUntil([&] {
        struct stat st;
        return ::stat(journal.c_str(), &st) == 0 && st.st_size == 0;
    })) << "the journal holds records while the run waits";

    HandOver(dir, "a", "8-product-balance-certificate.job");
    ASSERT_TRUE(WaitUntil([&] { return ReadResults(results).size() == 3; })) << ReadFile(log);
    EXPECT_EQ(run.Stop().first, 128 + SIGTERM);

    auto lines = ReadResults(results);
    ASSERT_EQ(lines.size(), 3u);
    const std::pair<const char*, const char*> expected[] = {
        {"a", "fund account statement"}, {"b", "product account statement"}, {"a", "product account balance certificate"}};
    std::vector<int> ids = JobsAfter(before, "billprint: ");
    ASSERT_EQ(ids.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(lines[i].Job, expected[i].first);
        EXPECT_EQ(lines[i].Status, "done");
        EXPECT_EQ(lines[i].Document, expected[i].second);
        EXPECT_EQ(lines[i].CupsJob, ids[i]);
        EXPECT_GT(std::atoi(JobAttributes(ids[i])["number-of-documents"].c_str()), 0) << ids[i];
    }
    EXPECT_TRUE(fs::is_empty(dir));
}
