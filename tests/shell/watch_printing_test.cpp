// A watched folder printing on the test server: each job arriving is printed once, a job name
// used again after its first job is done is a new job, and the journal is emptied while the run
// waits, so what it recorded for an earlier job of a name cannot swallow a later one.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ShellTestSupport.h"
#include "TestSupport.h"

using namespace shelltest;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

extern char** environ;

namespace {

struct TLine {
    std::string Job, Status, Document;
    int CupsJob = 0;
};

std::vector<TLine> Results(const std::string& path) {
    std::vector<TLine> lines;
    std::ifstream in(path);
    auto field = [](const std::string& line, const std::string& key) {
        auto at = line.find("\"" + key + "\": ");
        if (at == std::string::npos) return std::string();
        at += key.size() + 4;
        if (line[at] == '"') return line.substr(at + 1, line.find('"', at + 1) - at - 1);
        return line.substr(at, line.find_first_of(",}", at) - at);
    };
    for (std::string line; std::getline(in, line);) {
        std::string id = field(line, "cups_job");
        lines.push_back({field(line, "job"), field(line, "status"), field(line, "document"),
                         id == "null" ? 0 : std::atoi(id.c_str())});
    }
    return lines;
}

// Waits, up to a generous limit, until the condition holds; returns whether it does.
template <typename F>
bool WaitUntil(F condition) {
    auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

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
    std::vector<std::string> args{BILLPRINT_BINARY, "--batch", dir, "x", "x", "--watch", "--results", results,
                                  "--workers", "2"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, BILLPRINT_BINARY, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    struct TKillOnExit {
        pid_t& Pid;
        ~TKillOnExit() {
            if (Pid > 0) ::kill(Pid, SIGKILL), ::waitpid(Pid, nullptr, 0);
        }
    } guard{pid};
    auto stop = [&] {
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    };
    std::this_thread::sleep_for(300ms);

    HandOver(dir, "a", "1-fund-account-statement.job");
    HandOver(dir, "b", "3-product-account-statement.job");
    ASSERT_TRUE(WaitUntil([&] { return Results(results).size() == 2; })) << testsupport::ReadFile(log);
    // Waiting for jobs, the run keeps nothing in its journal.
    const std::string journal = dir + "/.billprint-journal";
    EXPECT_TRUE(WaitUntil([&] {
        struct stat st;
        return ::stat(journal.c_str(), &st) == 0 && st.st_size == 0;
    })) << "the journal holds records while the run waits";

    HandOver(dir, "a", "8-product-balance-certificate.job");
    ASSERT_TRUE(WaitUntil([&] { return Results(results).size() == 3; })) << testsupport::ReadFile(log);
    EXPECT_EQ(stop(), 128 + SIGTERM);

    auto lines = Results(results);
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
