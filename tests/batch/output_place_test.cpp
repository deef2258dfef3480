// Whatever a mass run writes stays out of its job folder: a PDF, the results or the metrics lying
// there would be taken for jobs by the next run (or at once by a watching run) and deleted.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "BatchTestSupport.h"
#include "TestSupport.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

class OutputPlace : public TJobFolderTest {
protected:
    OutputPlace() : TJobFolderTest("OutputPlace") {}
};

TEST_F(OutputPlace, AnOutputInsideTheJobFolderIsRefusedBeforeAnyJob) {
    FillFolder(Dir, 2);
    fs::create_directory(Dir + "/sub");
    fs::create_directory_symlink(Dir, Root + "/jobs-link");
    const std::string outside = Out;
    struct {
        const char* What;
        std::vector<std::string> Options;
        const char* Named;  // the option the message names
    } cases[] = {
        {"a combined PDF in the folder", {"--pdf", Dir + "/all.pdf"}, "--pdf"},
        {"through a link to the folder", {"--pdf", Root + "/jobs-link/all.pdf"}, "--pdf"},
        {"through ..", {"--pdf", Dir + "/sub/../all.pdf"}, "--pdf"},
        {"a relative path", {"--pdf", "all.pdf"}, "--pdf"},  // run from inside the folder
        {"the PDF folder is the job folder", {"--pdf-dir", Dir}, "--pdf-dir"},
        {"the PDF folder inside it", {"--pdf-dir", Dir + "/sub"}, "--pdf-dir"},
        {"the archive of a print run", {"--printer", "nowhere", "--pdf-dir", Root + "/jobs-link/sub"}, "--pdf-dir"},
        {"the results file", {"--pdf-dir", outside, "--results", Dir + "/results.jsonl"}, "--results"},
        {"the metrics file", {"--pdf-dir", outside, "--metrics", Root + "/jobs-link/billprint.prom"}, "--metrics"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        std::vector<std::string> args{"--batch", Dir, "x", "x"};
        args.insert(args.end(), c.Options.begin(), c.Options.end());
        TRunSetup setup;
        // A relative output is taken from where the run starts: the job folder itself here.
        const fs::path before = fs::current_path();
        fs::current_path(Dir);
        TRunResult r = RunBillPrint(args, setup);
        fs::current_path(before);
        EXPECT_EQ(r.ExitCode, 2) << r.Stderr;
        EXPECT_NE(r.Stderr.find(std::string(c.Named) + " "), std::string::npos) << r.Stderr;
        EXPECT_NE(r.Stderr.find("作业目录"), std::string::npos) << r.Stderr;
        // No job was touched.
        for (int i = 0; i < 2; ++i) EXPECT_TRUE(fs::exists(Dir + "/" + JobName(i))) << JobName(i);
        EXPECT_FALSE(fs::exists(Dir + "/all.pdf"));
    }

    // The same from a configuration file, whose keys are the options' names.
    const std::string config = Root + "/run.conf";
    std::ofstream(config) << "folder=" << Dir << "\npdf-dir=" << outside << "\nresults=" << Dir << "/r.jsonl\n";
    TRunResult r = RunBillPrint({"--batch", "--config", config});
    EXPECT_EQ(r.ExitCode, 2) << r.Stderr;
    EXPECT_NE(r.Stderr.find("--results "), std::string::npos) << r.Stderr;

    // Beside the folder is fine.
    r = RunBillPrint({"--batch", Dir, "x", "x", "--pdf", Root + "/all.pdf", "--results", Root + "/r.jsonl"});
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_TRUE(fs::exists(Root + "/all.pdf"));
}

}  // namespace
