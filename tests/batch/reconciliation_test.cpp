// A mass run's reconciliation: each results line with the document's ID, pages and sheets, and
// one summary line at the end (and on standard output with --json) that adds up to them; a
// combined PDF printed on both sides starts every document on a front side.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "BatchTestSupport.h"
#include "PdfProbe.h"
#include "TestJson.h"
#include "TestSupport.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Every line of a results file as JSON, the summary among them.
std::vector<TJson> JsonLines(const std::string& path) {
    std::vector<TJson> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(TJson::Parse(line));
    return lines;
}

class Reconciliation : public TJobFolderTest {
protected:
    Reconciliation() : TJobFolderTest("Reconciliation") {}
};

TEST_F(Reconciliation, TheSummaryLineAddsUpTheResultsLines) {
    FillFolder(Dir, 9);
    WriteJobFile(Dir + "/bad.txt", {"1", "0", "20240101", "20241231"});  // no master record
    WriteJobFile(Dir + "/skip.txt", {"99", "0", "20240101", "20241231"});
    const std::string results = Root + "/results.jsonl";
    for (bool twoSided : {false, true}) {
        SCOPED_TRACE(twoSided ? "two-sided" : "one-sided");
        if (twoSided) {
            fs::remove(results);
            FreshFolders();
            FillFolder(Dir, 9);
        }
        std::vector<std::string> args{"--batch", Dir, "x", "x", "--pdf-dir", Out, "--results", results, "--json"};
        if (twoSided) args.insert(args.end(), {"--sides", "two-sided"});
        auto run = RunBillPrint(args);
        ASSERT_LE(run.ExitCode, 1) << run.Stderr;

        const std::vector<TJson> lines = JsonLines(results);
        ASSERT_FALSE(lines.empty());
        const TJson& summary = lines.back();
        ASSERT_TRUE(summary.Has("summary")) << "the summary is the last line";
        int documents = 0, pages = 0, sheets = 0, failed = 0, setAside = 0, skipped = 0;
        std::string first, last;
        for (size_t i = 0; i + 1 < lines.size(); ++i) {
            const TJson& l = lines[i];
            ASSERT_FALSE(l.Has("summary"));
            const std::string status = l["status"].String;
            if (status == "done") {
                ++documents;
                pages += l["pages"].Int();
                sheets += l["sheets"].Int();
                EXPECT_EQ(l["sheets"].Int(), twoSided ? (l["pages"].Int() + 1) / 2 : l["pages"].Int());
                if (first.empty()) first = l["document_id"].String;
                last = l["document_id"].String;
            }
            failed += status == "failed";
            setAside += status == "failed" && fs::exists(l["output"].String);
            skipped += status == "skipped";
        }
        EXPECT_EQ(documents, 9);
        EXPECT_EQ(summary["documents"].Int(), documents);
        EXPECT_EQ(summary["pages"].Int(), pages);
        EXPECT_EQ(summary["sheets"].Int(), sheets);
        EXPECT_EQ(summary["by_channel"]["pdf"]["documents"].Int(), documents);
        EXPECT_EQ(summary["by_channel"]["pdf"]["sheets"].Int(), sheets);
        EXPECT_EQ(summary["failed"].Int(), failed);
        EXPECT_EQ(summary["set_aside"].Int(), setAside);
        EXPECT_EQ(summary["skipped"].Int(), skipped);
        EXPECT_EQ(summary["jobs"].Int(), static_cast<int>(lines.size()) - 1);
        EXPECT_EQ(summary["first_id"].String, first);
        EXPECT_EQ(summary["last_id"].String, last);
        EXPECT_FALSE(summary["run"].String.empty());
        // --json prints the same summary.
        EXPECT_EQ(TJson::Parse(run.Stdout)["sheets"].Int(), sheets) << run.Stdout;
        if (!twoSided) {
            EXPECT_EQ(failed, 1);
            EXPECT_EQ(setAside, 1);
            EXPECT_EQ(skipped, 1);
        }
    }
}

// Documents of one and of two pages in one combined file printed on both sides: after each odd
// page count a blank back, so every document's first page is a front (an odd page of the file).
TEST_F(Reconciliation, ACombinedTwoSidedPdfStartsEveryDocumentOnAFrontSide) {
    FillFolder(Dir, 9);  // the examples: pages 1, 2, 2, 1, 1, 1, 1, 1, 2
    const std::string all = Out + "/all.pdf";
    auto run = RunBillPrint({"--batch", Dir, "x", "x", "--pdf", all, "--sides", "two-sided", "--json"});
    ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
    const TJson summary = TJson::Parse(run.Stdout);
    TPdfDoc doc(all);
    int page = 1, sheets = 0;
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(JobName(i));
        const std::string single = Root + "/single-" + std::to_string(i) + ".pdf";
        const std::string job = CopyExample(ExampleJobs[i], Root);
        ASSERT_EQ(RunBillPrint({job, "x", "x", "--pdf", single, "--no-gui"}).ExitCode, 0);
        const int pages = TPdfDoc(single).PageCount();
        EXPECT_EQ(page % 2, 1) << "document " << i << " starts on page " << page;
        EXPECT_EQ(doc.Text(page).substr(0, 40), TPdfDoc(single).Text(1).substr(0, 40));
        page += pages;
        if (pages % 2) {
            EXPECT_EQ(doc.Text(page).find_first_not_of(" \n\f"), std::string::npos) << "page " << page << " is blank";
            ++page;
        }
        sheets += (pages + 1) / 2;
    }
    EXPECT_EQ(doc.PageCount(), page - 1);
    EXPECT_EQ(summary["sheets"].Int(), sheets);
}

}  // namespace
