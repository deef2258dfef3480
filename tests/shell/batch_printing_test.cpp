// A mass run printing on the test server: one CUPS job per document, reaching the queue in job
// order, and each document printed once when the run is killed while handing it over.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "BatchTestSupport.h"
#include "batch/UJobFolder.h"
#include "ShellTestSupport.h"
#include "TestSupport.h"

using namespace shelltest;
using testsupport::ReadResults;
namespace fs = std::filesystem;

namespace {

// The examples as jobs j0 .. j8 of a fresh folder.
std::string ExampleFolder(const std::string& name) {
    std::string dir = testsupport::TempDir(name) + "/jobs";
    fs::create_directories(dir);
    for (int i = 0; i < 9; ++i)
        fs::copy_file(testsupport::ExampleJobPath(i), dir + "/j" + std::to_string(i));
    return dir;
}

}  // namespace

TEST(BatchPrinting, OneJobPerDocumentReachingTheQueueInJobOrder) {
    NEED_CUPS();
    TServicesLock lock;
    std::string dir = ExampleFolder("BatchPrintingOrder");
    std::string results = dir + "/../results.jsonl";
    const int before = NewestJobId();
    auto r = testsupport::RunBillPrint({"--batch", dir, "x", "x", "--results", results, "--workers", "3"});
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_TRUE(fs::is_empty(dir));

    auto lines = ReadResults(results);
    ASSERT_EQ(lines.size(), 9u);
    std::vector<int> ids = JobsAfter(before, "billprint: ");
    ASSERT_EQ(ids.size(), 9u);
    for (size_t i = 0; i < 9; ++i) {
        // Job ids grow in the order the server took the jobs: the order of the job files.
        EXPECT_EQ(lines[i].Job, "j" + std::to_string(i));
        EXPECT_EQ(lines[i].CupsJob, ids[i]) << lines[i].Job;
        auto attributes = JobAttributes(ids[i]);
        EXPECT_EQ(attributes["job-name"], "billprint: " + lines[i].Document);
        EXPECT_EQ(attributes["media"], "iso_a4_210x297mm");
        EXPECT_EQ(attributes["print-scaling"], "none");
        EXPECT_EQ(attributes["sides"], "one-sided");
    }
}

// Printed on both sides, as the option or the company profile asks; each document is a job of its
// own, so it starts on a sheet of its own.
TEST(BatchPrinting, TwoSidedPrintingReachesCupsFromTheOptionOrTheProfile) {
    NEED_CUPS();
    TServicesLock lock;
    const std::string profile = testsupport::TempDir("BatchPrintingSides") + "/company.conf";
    std::ofstream(profile) << "sides=two-sided\n";
    struct TCase {
        const char* Name;
        std::vector<std::string> Options, Env;
        const char* Sides;
    } cases[] = {
        {"option", {"--sides", "two-sided"}, {}, "two-sided-long-edge"},
        {"profile", {}, {"BILLPRINT_PROFILE=" + profile}, "two-sided-long-edge"},
        {"option over profile", {"--sides=one-sided"}, {"BILLPRINT_PROFILE=" + profile}, "one-sided"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string dir = ExampleFolder(std::string("BatchPrintingSides-") + c.Name);
        const int before = NewestJobId();
        std::vector<std::string> args{"--batch", dir, "x", "x", "--workers", "2"};
        args.insert(args.end(), c.Options.begin(), c.Options.end());
        auto r = testsupport::RunBillPrint(args, c.Env);
        ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
        std::vector<int> ids = JobsAfter(before, "billprint: ");
        ASSERT_EQ(ids.size(), 9u);
        for (int id : ids) EXPECT_EQ(JobAttributes(id)["sides"], c.Sides) << "job " << id;
    }
}

// Killed after CUPS created a job (before the journal has its id, or before its document went), after CUPS accepted the document
// (before the journal says so), and after the journal says so (before the job file went): the
// next run prints every document exactly once, and a job left without its document is cancelled.
TEST(BatchPrinting, KilledWhileHandingADocumentToCupsThenRunAgainPrintsEachOnce) {
    NEED_CUPS();
    TServicesLock lock;
    // cups-job-made: CUPS made the job, but the run was killed before its journal had the job's id.
    for (const char* point : {"cups-job-made:4", "cups-created:4", "cups-accepted:4", "cups-journaled:4"}) {
        SCOPED_TRACE(point);
        std::string dir = ExampleFolder("BatchPrintingKilled");
        std::string results = dir + "/../results.jsonl";
        const int before = NewestJobId();
        auto killed = testsupport::RunBillPrint({"--batch", dir, "x", "x", "--results", results},
                                                {std::string("BILLPRINT_TEST_CRASH=") + point});
        ASSERT_EQ(killed.ExitCode, 128 + SIGKILL) << killed.Stderr;
        auto again = testsupport::RunBillPrint({"--batch", dir, "x", "x", "--results", results});
        ASSERT_EQ(again.ExitCode, 0) << again.Stderr;
        EXPECT_TRUE(fs::is_empty(dir));

        std::vector<int> accepted = AcceptedJobsAfter(before);
        EXPECT_EQ(accepted.size(), 9u);
        std::map<std::string, int> printed;  // job -> its CUPS job
        for (const auto& l : ReadResults(results)) {
            if (l.Status != "done") continue;
            EXPECT_EQ(printed.count(l.Job) ? printed[l.Job] : l.CupsJob, l.CupsJob) << l.Job << " printed twice";
            printed[l.Job] = l.CupsJob;
        }
        std::set<int> ids;
        for (auto& [job, id] : printed) ids.insert(id);
        EXPECT_TRUE(ids.size() >= 8u) << "jobs with a results line";  // the kill may cut the line of one
        for (int id : ids) EXPECT_TRUE(std::count(accepted.begin(), accepted.end(), id)) << id;
        for (int id : JobsAfter(before, "billprint: ")) {
            if (std::count(accepted.begin(), accepted.end(), id)) continue;
            EXPECT_EQ(JobAttributes(id)["job-state"], "canceled") << "job " << id << " without its document";
        }
    }
}

// A killed run of one shard followed by a run of the whole folder, and a killed run of the whole
// folder followed by the shards: the later run finishes what the journal of the killed one says
// was printed, and no document is printed twice; no job the kill left without its document stays
// held in the queue.
TEST(BatchPrinting, AKilledShardThenTheWholeFolderAndTheReversePrintEachOnce) {
    NEED_CUPS();
    TServicesLock lock;
    // The shard that has j0 (the first job of its share) is the one killed, or the one run first.
    const std::string first = TShard{0, 2}.Takes("j0") ? "0/2" : "1/2";
    const std::string second = first == "0/2" ? "1/2" : "0/2";
    struct TCase {
        std::string Killed;                 // the run killed ("" for the whole folder)
        std::vector<std::string> Then;      // the runs after it
        const char* Point;
    } cases[] = {
        {first, {""}, "cups-journaled:1"},
        {first, {""}, "cups-job-made:1"},
        {"", {first, second}, "cups-journaled:1"},
        {"", {second, first}, "cups-created:1"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE("killed " + (c.Killed.empty() ? std::string("whole") : c.Killed) + " at " + c.Point);
        std::string dir = ExampleFolder("BatchPrintingShards");
        std::string results = dir + "/../results.jsonl";
        auto args = [&](const std::string& shard) {
            std::vector<std::string> a{"--batch", dir, "x", "x", "--results", results, "--workers", "2"};
            if (!shard.empty()) a.insert(a.end(), {"--shard", shard});
            return a;
        };
        const int before = NewestJobId();
        auto killed = testsupport::RunBillPrint(args(c.Killed), {std::string("BILLPRINT_TEST_CRASH=") + c.Point});
        ASSERT_EQ(killed.ExitCode, 128 + SIGKILL) << killed.Stderr;
        for (const auto& shard : c.Then) {
            auto again = testsupport::RunBillPrint(args(shard));
            EXPECT_EQ(again.ExitCode, 0) << shard << ": " << again.Stderr;
        }
        EXPECT_TRUE(fs::is_empty(dir));
        EXPECT_EQ(AcceptedJobsAfter(before).size(), 9u) << "documents printed";
        std::vector<int> accepted = AcceptedJobsAfter(before);
        for (int id : JobsAfter(before, "billprint: ")) {
            if (std::count(accepted.begin(), accepted.end(), id)) continue;
            EXPECT_EQ(JobAttributes(id)["job-state"], "canceled") << "job " << id << " without its document";
        }
    }
}
