// What the tests of mass runs and of the hot folder share: the example jobs, the results file
// read line by line, and the program running in the background.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace testsupport {

// The example jobs, examples/<name>, one of each bill type code 0 .. 8 in turn.
extern const char* const ExampleJobs[9];
// The path of example i % 9.
std::string ExampleJobPath(int i);
// The name of the i-th job of a filled folder: job-000.txt, job-001.txt, ...
std::string JobName(int i);
// count jobs in dir, the examples in turn, named JobName(0) ...; returns their names.
std::vector<std::string> FillFolder(const std::string& dir, int count);

// One line of a --results file; a null value reads as "" or 0.
struct TResultLine {
    std::string Job, Status, Document, Output, Error;
    int Pages = 0;
    int CupsJob = 0;
    std::vector<std::string> Warnings;
};
// The whole lines of a results file (a line still being written is left out). Each must be one
// JSON object, UTF-8, with every field of a results line: a test fails otherwise.
std::vector<TResultLine> ReadResults(const std::string& path);

// Waits, up to a generous limit (so that a broken run fails instead of hanging), until the
// condition holds; returns whether it does.
template <typename F>
bool WaitUntil(F condition, std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}
// Waits so until the results file holds at least count lines; returns them.
std::vector<TResultLine> WaitForResults(const std::string& path, size_t count);

// A test of runs on a job folder: a fresh folder Root of its own (named by the prefix and the
// test), holding the job folder Dir and the output folder Out, both made.
class TJobFolderTest : public ::testing::Test {
protected:
    explicit TJobFolderTest(std::string prefix) : Prefix(std::move(prefix)) {}
    void SetUp() override;
    // Dir and Out made anew, empty (for a table of cases in one test).
    void FreshFolders();
    std::string Prefix, Root, Dir, Out;
};

// build/billprint started in the background, with the environment RunBillPrint gives it (env:
// extra entries "K=V"). Standard output goes to /dev/null, standard error to the file stderrPath
// (appended to, so runs started one after another share one log) or to /dev/null. Killed with
// SIGKILL when destroyed while it runs.
struct TBackgroundRun {
    pid_t Pid = -1;
    explicit TBackgroundRun(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                            const std::string& stderrPath = "");
    ~TBackgroundRun();
    TBackgroundRun(const TBackgroundRun&) = delete;
    TBackgroundRun& operator=(const TBackgroundRun&) = delete;
    // The exit status, or 128 + the signal that ended it.
    int Wait();
    bool Running();
    // SIGTERM; returns the exit status and how long the run took to end.
    std::pair<int, double> Stop();
};

}  // namespace testsupport
