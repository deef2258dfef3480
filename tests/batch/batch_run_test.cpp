// Mass runs through the program: outputs and their order, failed jobs, shards, the results
// file, and exactly-once when a run is killed at any moment and run again.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "BatchTestSupport.h"
#include "PdfProbe.h"
#include "TestSupport.h"
#include "batch/UJobFolder.h"
#include "batch/UJournal.h"
#include "data/UGbk.h"
#include "platform/TOutputFile.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// A job whose detail record has 41 fields: the store refuses it.
void WriteBadJob(const std::string& path) {
    std::vector<std::string> fields(41, "x");
    WriteJobFile(path, {"1", "0", "20240101", "20241231", Record([&] {
                            std::vector<std::string> f{"2"};
                            f.insert(f.end(), fields.begin(), fields.end());
                            return f;
                        }())});
}

std::vector<std::string> JobFilesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> Batch(const std::string& dir, const std::vector<std::string>& options) {
    std::vector<std::string> args{"--batch", dir, "x", "x"};
    args.insert(args.end(), options.begin(), options.end());
    return args;
}

// Pages of a job's document as a single run makes it.
int PagesOf(int i) {
    static std::map<int, int> pages;
    int example = i % 9;
    if (!pages.count(example)) {
        std::string dir = TempDir("BatchReference");
        std::string job = CopyExample(ExampleJobs[example], dir);
        auto r = RunBillPrint({job, "x", "x", "--pdf", dir + "/ref.pdf", "--no-gui"});
        EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
        pages[example] = TPdfDoc(dir + "/ref.pdf").PageCount();
    }
    return pages[example];
}

// Every job of 0 .. count-1 has exactly one whole PDF in out and nothing else is there.
void ExpectEachDocumentOnce(const std::string& out, int count) {
    std::set<std::string> expected;
    for (int i = 0; i < count; ++i) expected.insert(JobName(i) + ".pdf");
    std::set<std::string> found;
    for (const auto& e : fs::directory_iterator(out)) found.insert(e.path().filename().string());
    EXPECT_EQ(found, expected);
    for (int i = 0; i < count; ++i) {
        std::string pdf = out + "/" + JobName(i) + ".pdf";
        if (!fs::exists(pdf)) continue;
        EXPECT_EQ(TPdfDoc(pdf).PageCount(), PagesOf(i)) << pdf;
    }
}

int TotalPages(int count) {
    int total = 0;
    for (int i = 0; i < count; ++i) total += PagesOf(i);
    return total;
}

class BatchRun : public TJobFolderTest {
protected:
    BatchRun() : TJobFolderTest("Batch") {}
};

TEST_F(BatchRun, GoodJobsWrittenBadOnesMovedAsideWithTheirReason) {
    FillFolder(Dir, 6);
    WriteBadJob(Dir + "/bad-a.txt");
    fs::copy_file(ExampleJobPath(1), Dir + "/.hidden");
    WriteJobFile(Dir + "/skip.txt", {"99", "0", "20240101", "20241231"});
    // Line 1 asks for a preview.
    WriteJobFile(Dir + "/preview.txt", {"2", "1", "20240101", "20241231", MasterRecord({{4, "张三"}})});
    fs::create_directory(Dir + "/sub");

    auto r = RunBillPrint(Batch(Dir, {"--pdf-dir", Out, "--results", Root + "/results.jsonl", "--workers", "2"}));
    EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
    EXPECT_NE(r.Stderr.find("bad-a.txt"), std::string::npos) << r.Stderr;

    // The bad job and its reason are in failed/; the rest of the folder is what is not a job.
    EXPECT_EQ(JobFilesIn(Dir), (std::vector<std::string>{".hidden"}));
    EXPECT_TRUE(fs::exists(Dir + "/failed/bad-a.txt"));
    EXPECT_NE(ReadFile(Dir + "/failed/bad-a.txt.err").find("c_col41"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(Dir + "/sub"));

    auto lines = ReadResults(Root + "/results.jsonl");
    std::vector<std::string> order, statuses;
    for (auto& l : lines) {
        order.push_back(l.Job);
        statuses.push_back(l.Status);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"bad-a.txt", "job-000.txt", "job-001.txt", "job-002.txt", "job-003.txt",
                                               "job-004.txt", "job-005.txt", "preview.txt", "skip.txt"}));
    EXPECT_EQ(statuses, (std::vector<std::string>{"failed", "done", "done", "done", "done", "done", "done", "done",
                                                  "skipped"}));
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_NE(lines[0].Error.find("c_col41"), std::string::npos);
    EXPECT_EQ(lines[0].Output, Dir + "/failed/bad-a.txt");
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(lines[static_cast<size_t>(i + 1)].Output, Out + "/" + JobName(i) + ".pdf");
        EXPECT_EQ(lines[static_cast<size_t>(i + 1)].Pages, PagesOf(i));
        EXPECT_EQ(lines[static_cast<size_t>(i + 1)].CupsJob, 0);
    }
    EXPECT_EQ(lines[8].Output, "");

    // The preview job became a PDF like the others.
    std::set<std::string> pdfs;
    for (const auto& e : fs::directory_iterator(Out)) pdfs.insert(e.path().filename().string());
    EXPECT_EQ(pdfs.size(), 7u);
    EXPECT_TRUE(pdfs.count("preview.txt.pdf"));
}

// Jobs that would print a wrong document fail alone in a mass run, each moved aside with its
// reason: a record broken across lines by a line break inside a value, a job without a master
// record. The other jobs are done.
TEST_F(BatchRun, JobsThatWouldPrintAWrongDocumentAreMovedAsideWithTheirReason) {
    FillFolder(Dir, 3);
    const std::vector<std::string> head{"7", "0", "20241030", "20241030"};
    const std::string master = MasterRecord({{4, "林书朗"}, {5, "上海市"}, {7, "林书朗"}, {42, "660100294816"}});
    const std::string row = Record({"6", "", "", "青岚远帆科技创新混合A", "50000.00", "49407.11"});
    auto job = [&](const std::string& name, const std::vector<std::string>& records) {
        std::vector<std::string> lines = head;
        lines.insert(lines.end(), records.begin(), records.end());
        WriteJobFile(Dir + "/" + name, lines);
    };
    job("broken-name.txt", {MasterRecord({{7, "林书\r朗"}, {42, "660100294816"}}), row});
    job("broken-row.txt", {master, Record({"6", "", "", "青岚远帆科技\n创新混合A", "50000.00"})});
    job("no-master.txt", {row});

    auto r = RunBillPrint(Batch(Dir, {"--pdf-dir", Out, "--results", Root + "/results.jsonl", "--workers", "2"}));
    EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
    EXPECT_EQ(JobFilesIn(Dir), std::vector<std::string>{});
    const std::pair<const char*, const char*> failed[] = {
        {"broken-name.txt", "第5行第7个字段在值中间断行，其余部分在第6行"},
        {"broken-row.txt", "第6行第4个字段在值中间断行，其余部分在第7行"},
        {"no-master.txt", "没有主记录"},
    };
    for (const auto& [name, says] : failed) {
        EXPECT_TRUE(fs::exists(Dir + "/failed/" + name)) << name;
        EXPECT_NE(ReadFile(Dir + "/failed/" + name + ".err").find(says), std::string::npos) << name;
    }
    std::map<std::string, std::string> statuses;
    for (const auto& l : ReadResults(Root + "/results.jsonl")) statuses[l.Job] = l.Status;
    EXPECT_EQ(statuses, (std::map<std::string, std::string>{{"broken-name.txt", "failed"},
                                                            {"broken-row.txt", "failed"},
                                                            {"no-master.txt", "failed"},
                                                            {JobName(0), "done"},
                                                            {JobName(1), "done"},
                                                            {JobName(2), "done"}}));
    ExpectEachDocumentOnce(Out, 3);
}

// A job that kills its worker (as a job that crashed the engine would) is moved aside with the
// reason; a new worker takes the remaining jobs.
TEST_F(BatchRun, AJobThatKillsItsWorkerIsMovedAsideAndTheRunGoesOn) {
    FillFolder(Dir, 6);
    auto r = RunBillPrint(Batch(Dir, {"--pdf-dir", Out, "--workers", "1", "--results", Root + "/results.jsonl"}),
                          {"BILLPRINT_TEST_WORKER_CRASH=" + JobName(2)});
    EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
    EXPECT_EQ(JobFilesIn(Dir), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(Dir + "/failed/" + JobName(2)));
    EXPECT_NE(ReadFile(Dir + "/failed/" + JobName(2) + ".err").find(std::to_string(SIGSEGV)), std::string::npos);
    auto lines = ReadResults(Root + "/results.jsonl");
    ASSERT_EQ(lines.size(), 6u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(lines[static_cast<size_t>(i)].Status, i == 2 ? "failed" : "done") << i;
    EXPECT_EQ(JobFilesIn(Out).size(), 5u);
}

// A worker that dies after it answered a job but before that job's PDF was in place: the job goes
// out again, whole and once, and nothing of the lost file is left. (The last job, so that its
// worker holds no other job: that one would be taken for the cause and fail.)
TEST_F(BatchRun, AJobWhoseWorkerDiesBeforeItsFileIsInPlaceGoesOutAgain) {
    FillFolder(Dir, 6);
    const std::string marker = Root + "/crashed-once";
    auto r = RunBillPrint(Batch(Dir, {"--pdf-dir", Out, "--workers", "1", "--results", Root + "/results.jsonl"}),
                          {"BILLPRINT_TEST_WORKER_CRASH_FINISHING=" + JobName(5) + ":" + marker});
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_EQ(JobFilesIn(Dir), std::vector<std::string>{});
    auto lines = ReadResults(Root + "/results.jsonl");
    ASSERT_EQ(lines.size(), 6u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(lines[static_cast<size_t>(i)].Job, JobName(i));
    for (const auto& l : lines) EXPECT_EQ(l.Status, "done") << l.Job;
    ExpectEachDocumentOnce(Out, 6);
}

// One PDF of every document in job order: page for page the documents of the single runs.
TEST_F(BatchRun, CombinedPdfHoldsTheDocumentsInJobOrder) {
    const int count = 11;
    FillFolder(Dir, count);
    std::string reference = Root + "/single";
    fs::create_directories(reference);
    // The characters of every page with their left edges, job after job. (Sorted: the order in
    // which a reader groups a page's blocks is not compared, nor the heights of the boxes, which
    // follow the font subsets a file happens to have.)
    auto words = [](const TPdfDoc& pdf, int page) {
        std::vector<std::string> out;
        for (const auto& c : pdf.Chars(page)) {
            char at[32];
            std::snprintf(at, sizeof at, "@%.1f", c.Box.X);
            out.push_back(c.Text + at);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    std::vector<std::vector<std::string>> expected;
    for (int i = 0; i < count; ++i) {
        std::string job = reference + "/" + JobName(i);
        fs::copy_file(fs::path(Dir) / JobName(i), job);
        auto r = RunBillPrint({job, "x", "x", "--pdf", job + ".pdf", "--no-gui"});
        ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
        TPdfDoc single(job + ".pdf");
        for (int p = 1; p <= single.PageCount(); ++p) expected.push_back(words(single, p));
    }

    auto r = RunBillPrint(Batch(Dir, {"--pdf", Root + "/all.pdf", "--workers", "3"}));
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_TRUE(JobFilesIn(Dir).empty());
    TPdfDoc all(Root + "/all.pdf");
    ASSERT_EQ(all.PageCount(), static_cast<int>(expected.size()));
    for (int p = 1; p <= all.PageCount(); ++p) EXPECT_EQ(words(all, p), expected[static_cast<size_t>(p - 1)]) << "page " << p;
    EXPECT_TRUE(all.AllFontsEmbedded());
    // Every page names the picture it shares with the others once: qpdf finds nothing to say.
    if (const int qpdf = testsupport::QpdfCheck(Root + "/all.pdf"); qpdf >= 0) {
        EXPECT_EQ(qpdf, 0);
    }
    EXPECT_EQ(fs::status(Root + "/all.pdf").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// Workers send the pictures every document shares once and then by reference: a combined file
// made by three workers, one of whose jobs fails half way through, is byte for byte the file one
// worker makes (bar its dates and IDs).
TEST_F(BatchRun, CombinedPdfIsTheSameWhicheverWorkerSentItsPictures) {
    auto combined = [&](const std::string& workers) {
        FillFolder(Dir, 14);
        WriteBadJob(Dir + "/" + JobName(6) + "-bad.txt");
        const std::string file = Root + "/all-" + workers + ".pdf";
        auto r = RunBillPrint(Batch(Dir, {"--pdf", file, "--workers", workers}));
        EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
        fs::remove_all(Dir + "/failed");
        std::istringstream in(ReadFile(file));
        std::string kept, line;
        static const char* const varying[] = {"CreationDate", "ModDate", "/ID", "xmp:", "xmpMM:", "DocumentID"};
        while (std::getline(in, line))
            if (std::none_of(std::begin(varying), std::end(varying),
                             [&](const char* v) { return line.find(v) != std::string::npos; }))
                kept += line + "\n";
        return kept;
    };
    const std::string one = combined("1");
    EXPECT_GT(one.size(), 10000u);
    EXPECT_TRUE(one == combined("3"));
}

// Three shards running side by side on one folder take every job once between them.
TEST_F(BatchRun, ShardsShareTheFolderWithoutOverlap) {
    const int count = 30;
    FillFolder(Dir, count);
    std::vector<std::unique_ptr<TBackgroundRun>> shards;
    for (int k = 0; k < 3; ++k)
        shards.push_back(std::make_unique<TBackgroundRun>(Batch(
            Dir, {"--pdf-dir", Out, "--shard", std::to_string(k) + "/3", "--workers", "1", "--results",
                  Root + "/shard" + std::to_string(k) + ".jsonl"})));
    for (auto& s : shards) EXPECT_EQ(s->Wait(), 0);

    std::map<std::string, int> owner;
    for (int k = 0; k < 3; ++k) {
        auto lines = ReadResults(Root + "/shard" + std::to_string(k) + ".jsonl");
        EXPECT_GT(lines.size(), 3u) << "shard " << k;
        for (auto& l : lines) {
            EXPECT_EQ(l.Status, "done");
            EXPECT_EQ(owner.count(l.Job), 0u) << l.Job << " in two shards";
            owner[l.Job] = k;
        }
    }
    EXPECT_EQ(owner.size(), static_cast<size_t>(count));
    EXPECT_TRUE(JobFilesIn(Dir).empty());
    ExpectEachDocumentOnce(Out, count);
}

// Killed at each step where a document is on its way out, then run again: each document exactly
// once, no partial file, no job left.
TEST_F(BatchRun, KilledAtEveryStepThenRunAgainMakesEachDocumentOnce) {
    struct TCase {
        const char* Output;  // "dir" or "file"
        const char* Point;
    } cases[] = {
        {"dir", "pdf-data-written:3"}, {"dir", "pdf-answered:3"},       {"dir", "pdf-renamed:4"},
        {"dir", "job-deleted:5"},
        {"file", "pdf-file-prepared"}, {"file", "pdf-file-journaled"}, {"file", "pdf-file-renamed"},
    };
    const int count = 12;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Output) + " killed at " + c.Point);
        fs::remove_all(Root);
        fs::create_directories(Out);
        FillFolder(Dir, count);
        const bool toDir = std::string(c.Output) == "dir";
        auto options = toDir ? std::vector<std::string>{"--pdf-dir", Out, "--workers", "2"}
                             : std::vector<std::string>{"--pdf", Out + "/all.pdf", "--workers", "2"};
        auto killed = RunBillPrint(Batch(Dir, options), {std::string("BILLPRINT_TEST_CRASH=") + c.Point});
        ASSERT_EQ(killed.ExitCode, 128 + SIGKILL) << killed.Stderr;

        auto again = RunBillPrint(Batch(Dir, options));
        EXPECT_EQ(again.ExitCode, 0) << again.Stderr;
        EXPECT_TRUE(JobFilesIn(Dir).empty());
        if (toDir) {
            ExpectEachDocumentOnce(Out, count);
        } else {
            EXPECT_EQ(JobFilesIn(Out), (std::vector<std::string>{"all.pdf"}));
            EXPECT_EQ(TPdfDoc(Out + "/all.pdf").PageCount(), TotalPages(count));
        }
    }
}

// Killed at moments nobody chose, a few times over, then run to the end.
TEST_F(BatchRun, KilledAtRandomMomentsThenRunAgainMakesEachDocumentOnce) {
    const int count = 60;
    for (const char* output : {"dir", "file"}) {
        SCOPED_TRACE(output);
        fs::remove_all(Root);
        fs::create_directories(Out);
        FillFolder(Dir, count);
        const bool toDir = std::string(output) == "dir";
        auto options = toDir ? std::vector<std::string>{"--pdf-dir", Out}
                             : std::vector<std::string>{"--pdf", Out + "/all.pdf"};
        unsigned seed = static_cast<unsigned>(::getpid());
        for (int round = 0; round < 3; ++round) {
            TBackgroundRun run(Batch(Dir, options));
            std::this_thread::sleep_for(std::chrono::milliseconds(50 + rand_r(&seed) % 400));
            ::kill(run.Pid, SIGKILL);
            run.Wait();
            // Whatever is there is whole: every PDF opens, and a job is gone only with its document.
            for (const auto& e : fs::directory_iterator(Out)) {
                std::string name = e.path().filename().string();
                if (name[0] == '.') continue;  // a complete file about to be renamed
                EXPECT_GT(TPdfDoc(e.path().string()).PageCount(), 0) << name;
            }
            if (toDir) {
                for (int i = 0; i < count; ++i)
                    if (!fs::exists(Dir + "/" + JobName(i))) {
                        EXPECT_TRUE(fs::exists(Out + "/" + JobName(i) + ".pdf"));
                    }
            } else if (JobFilesIn(Dir).size() < static_cast<size_t>(count)) {
                EXPECT_TRUE(fs::exists(Out + "/all.pdf"));
            }
        }
        auto done = RunBillPrint(Batch(Dir, options));
        EXPECT_EQ(done.ExitCode, 0) << done.Stderr;
        EXPECT_TRUE(JobFilesIn(Dir).empty());
        if (toDir)
            ExpectEachDocumentOnce(Out, count);
        else
            EXPECT_EQ(JobFilesIn(Out), (std::vector<std::string>{"all.pdf"}));
    }
}

// A shard killed once its combined PDF was complete, then the whole folder run for another file,
// and the reverse: the later run finds the combined file in the killed run's journal. It does not
// make those documents again into its own file; it says which file holds them, and a run with that
// file finishes it without writing over it. Every document ends up in exactly one of the files.
TEST_F(BatchRun, AKilledShardThenTheWholeFolderAndTheReverseWriteEachDocumentOnce) {
    const int count = 12;
    const std::string first = TShard{0, 2}.Takes(JobName(0)) ? "0/2" : "1/2";
    const std::string a = Out + "/a.pdf", b = Out + "/b.pdf";
    struct TStep {
        std::string Shard;  // "" for the whole folder
        std::string File;
        int Status;
    };
    struct TCase {
        const char* What;
        std::string KilledShard;
        const char* Point;
        std::vector<TStep> Then;
    } cases[] = {
        // The shard's file is in place, its jobs not yet deleted.
        {"shard, then whole", first, "pdf-file-renamed", {{"", b, 3}, {"", a, 3}, {first, a, 0}, {"", b, 0}}},
        // The whole folder's file is complete but not yet in place.
        {"whole, then shard", "", "pdf-file-journaled", {{first, b, 3}, {"", a, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        fs::remove_all(Root);
        fs::create_directories(Out);
        FillFolder(Dir, count);
        auto args = [&](const std::string& shard, const std::string& file) {
            std::vector<std::string> o{"--pdf", file, "--workers", "2"};
            if (!shard.empty()) o.insert(o.end(), {"--shard", shard});
            return Batch(Dir, o);
        };
        auto killed = RunBillPrint(args(c.KilledShard, a), {std::string("BILLPRINT_TEST_CRASH=") + c.Point});
        ASSERT_EQ(killed.ExitCode, 128 + SIGKILL) << killed.Stderr;
        for (const auto& step : c.Then) {
            const bool hadA = fs::exists(a);
            const int pagesOfA = hadA ? TPdfDoc(a).PageCount() : 0;
            auto r = RunBillPrint(args(step.Shard, step.File));
            EXPECT_EQ(r.ExitCode, step.Status) << step.Shard << " " << step.File << ": " << r.Stderr;
            if (step.Status == 3) {
                EXPECT_NE(r.Stderr.find(a), std::string::npos) << r.Stderr;  // names the file that has them
                if (hadA) {
                    EXPECT_EQ(TPdfDoc(a).PageCount(), pagesOfA) << "the killed run's file is kept as it was";
                }
            }
        }
        EXPECT_TRUE(JobFilesIn(Dir).empty());
        int pages = 0;
        for (const auto& file : {a, b})
            if (fs::exists(file)) pages += TPdfDoc(file).PageCount();
        EXPECT_EQ(pages, TotalPages(count)) << "every document once";
        for (const auto& e : fs::directory_iterator(Dir))
            EXPECT_NE(e.path().filename().string().rfind(".billprint-journal", 0), 0u) << e.path() << " left behind";
    }
}

// SIGTERM: the documents in hand are finished, nothing new starts, the process ends with the
// signal; what is done is done, the rest waits for the next run.
TEST_F(BatchRun, SigtermFinishesTheDocumentsInHandAndStops) {
    const int count = 300;
    FillFolder(Dir, count);
    const std::string results = Root + "/results.jsonl";
    TBackgroundRun run(Batch(Dir, {"--pdf-dir", Out, "--results", results, "--workers", "2"}));
    for (int i = 0; i < 400 && ReadResults(results).size() < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(run.Pid, SIGTERM);
    EXPECT_EQ(run.Wait(), 128 + SIGTERM);

    auto lines = ReadResults(results);
    std::set<std::string> done;
    for (auto& l : lines) {
        EXPECT_EQ(l.Status, "done");
        done.insert(l.Job);
    }
    EXPECT_LT(done.size(), static_cast<size_t>(count)) << "the run did not stop";
    for (int i = 0; i < count; ++i) {
        bool isDone = done.count(JobName(i)) > 0;
        EXPECT_NE(fs::exists(Dir + "/" + JobName(i)), isDone) << JobName(i);
        if (isDone) {
            EXPECT_TRUE(fs::exists(Out + "/" + JobName(i) + ".pdf")) << JobName(i);
        }
    }
    auto rest = RunBillPrint(Batch(Dir, {"--pdf-dir", Out}));
    EXPECT_EQ(rest.ExitCode, 0) << rest.Stderr;
    EXPECT_EQ(JobFilesIn(Out).size(), static_cast<size_t>(count));
}

// What a killed printing run left in the journal is finished without CUPS printing anything
// again: a document CUPS accepted is not printed again, and a job whose CUPS job nobody can
// vouch for is moved aside with the reason instead of being printed a second time.
TEST_F(BatchRun, JournalOfAKilledPrintingRunIsFinishedFirst) {
    FillFolder(Dir, 3);
    {
        TJournal journal(Dir, ".billprint-journal");
        journal.Append({TJournalRecord::CupsCreated, JobName(0), 41, {}, {}}, true);
        journal.Append({TJournalRecord::CupsAccepted, JobName(0), 41, {}, {}}, true);
        journal.Append({TJournalRecord::CupsCreated, JobName(1), 42, {}, {}}, true);
        journal.Append({TJournalRecord::CupsAccepted, "gone-meanwhile.txt", 40, {}, {}}, true);
    }
    auto r = RunBillPrint(Batch(Dir, {"--pdf-dir", Out, "--results", Root + "/results.jsonl"}),
                          {"CUPS_SERVER=" + Root + "/no-cups.sock"});
    EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
    EXPECT_TRUE(JobFilesIn(Dir).empty());
    EXPECT_FALSE(fs::exists(Out + "/" + JobName(0) + ".pdf"));  // printed before: not again
    EXPECT_TRUE(fs::exists(Dir + "/failed/" + JobName(1)));
    EXPECT_NE(ReadFile(Dir + "/failed/" + JobName(1) + ".err").find("42"), std::string::npos);
    EXPECT_TRUE(fs::exists(Out + "/" + JobName(2) + ".pdf"));
    EXPECT_FALSE(fs::exists(Dir + "/.billprint-journal"));

    auto lines = ReadResults(Root + "/results.jsonl");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].Job, JobName(0));
    EXPECT_EQ(lines[0].Status, "done");
    EXPECT_EQ(lines[0].CupsJob, 41);
    EXPECT_EQ(lines[1].Job, JobName(1));
    EXPECT_EQ(lines[1].Status, "failed");
    EXPECT_EQ(lines[2].Job, JobName(2));
    EXPECT_EQ(lines[2].Status, "done");
}

// The journal of another shard of the same count may be its live run's: a shard leaves the jobs
// of its share that journal names alone (here one whose document CUPS took, as a run of the whole
// folder left it and that shard took it over), and the run of that shard finishes them.
TEST_F(BatchRun, JobsNamedInTheJournalOfAShardOfTheSameCountAreLeftToIt) {
    FillFolder(Dir, 6);
    int mine = -1;
    for (int i = 0; i < 6 && mine < 0; ++i)
        if (TShard{0, 2}.Takes(JobName(i))) mine = i;
    ASSERT_GE(mine, 0);
    {
        TJournal journal(Dir, ".billprint-journal-1-of-2");
        journal.Append({TJournalRecord::CupsAccepted, JobName(mine), 41, {}, {}}, true);
    }
    const std::string noCups = "CUPS_SERVER=" + Root + "/no-cups.sock";
    auto zero = RunBillPrint(Batch(Dir, {"--pdf-dir", Out, "--shard", "0/2"}), {noCups});
    EXPECT_EQ(zero.ExitCode, 0) << zero.Stderr;
    EXPECT_TRUE(fs::exists(Dir + "/" + JobName(mine)));
    EXPECT_FALSE(fs::exists(Out + "/" + JobName(mine) + ".pdf")) << "printed before: not made again";
    EXPECT_TRUE(fs::exists(Dir + "/.billprint-journal-1-of-2"));
    auto one = RunBillPrint(Batch(Dir, {"--pdf-dir", Out, "--shard", "1/2"}), {noCups});
    EXPECT_EQ(one.ExitCode, 0) << one.Stderr;
    EXPECT_TRUE(JobFilesIn(Dir).empty());
    EXPECT_FALSE(fs::exists(Out + "/" + JobName(mine) + ".pdf"));
    EXPECT_EQ(JobFilesIn(Out).size(), 5u);
    EXPECT_FALSE(fs::exists(Dir + "/.billprint-journal-1-of-2"));
}

// A combined file's commit in a journal taken over is about the jobs of that journal only: a job
// this run's own journal has in an unfinished combined file is not taken to be in it, and is kept.
TEST_F(BatchRun, ACommitInATakenOverJournalDeletesOnlyItsOwnJobs) {
    FillFolder(Dir, 3);
    const std::string file = Out + "/all.pdf";
    std::ofstream(file) << "the shard's combined file, in place";
    {
        TJournal own(Dir, ".billprint-journal");
        own.Append({TJournalRecord::InFile, JobName(0), 0, {}, {}}, true);  // its file never finished
        TJournal shard(Dir, ".billprint-journal-0-of-2");
        shard.Append({TJournalRecord::InFile, JobName(1), 0, {}, {}}, true);
        shard.Append({TJournalRecord::FileCommit, {}, 0, TOutputFile::PartPath(file), file}, true);
    }
    auto r = RunBillPrint(Batch(Dir, {"--pdf", file}));
    EXPECT_EQ(r.ExitCode, 3) << r.Stderr;  // the file is in place; a new one would replace it
    EXPECT_EQ(JobFilesIn(Dir), (std::vector<std::string>{JobName(0), JobName(2)}));
    EXPECT_EQ(ReadFile(file), "the shard's combined file, in place");
    EXPECT_FALSE(fs::exists(Dir + "/.billprint-journal-0-of-2"));
}

// A job whose e-mail address is too long for its box even condensed: the value is cut with a
// warning that quotes it. The warning goes whole to the job's results line, as the single run's
// --json has it; standard error carries no value of the job. A job file named in GBK (not UTF-8)
// gets a results line that is still JSON, with its name's bytes that are not UTF-8 as U+FFFD.
TEST_F(BatchRun, WarningsGoToTheResultsLineAndResultsLinesAreJsonWhateverTheName) {
    const std::string email = "customer.service.department.precision.instruments@example.com";
    const std::string gbkName = Utf8ToGbk("张三") + "-0001.txt";
    for (const char* output : {"dir", "file"}) {
        SCOPED_TRACE(output);
        fs::remove_all(Root);
        fs::create_directories(Out);
        FillFolder(Dir, 1);
        WriteJobFile(Dir + "/cut.txt", {"0", "0", "20140812", "20140812", MasterRecord({{4, "欧阳青岚"}, {7, "欧阳青岚"}, {17, email}})});
        fs::copy_file(ExampleJobPath(2), fs::path(Dir) / gbkName);
        const std::string results = Root + "/results.jsonl";
        auto options = std::string(output) == "dir" ? std::vector<std::string>{"--pdf-dir", Out}
                                                    : std::vector<std::string>{"--pdf", Out + "/all.pdf"};
        options.insert(options.end(), {"--results", results, "--workers", "2"});

        auto r = RunBillPrint(Batch(Dir, options));
        ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
        for (const char* value : {"example.com", "欧阳", "放不下"}) EXPECT_EQ(r.Stderr.find(value), std::string::npos) << r.Stderr;

        auto lines = ReadResults(results);  // each line JSON, in UTF-8
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0].Job, "cut.txt");
        ASSERT_EQ(lines[0].Warnings.size(), 1u);
        EXPECT_NE(lines[0].Warnings[0].find("电子邮箱"), std::string::npos);
        EXPECT_NE(lines[0].Warnings[0].find("“" + email + "”"), std::string::npos);
        EXPECT_EQ(lines[1].Job, JobName(0));
        EXPECT_TRUE(lines[1].Warnings.empty());
        EXPECT_EQ(lines[2].Job, "\uFFFD\uFFFD\uFFFD\uFFFD-0001.txt");
        EXPECT_EQ(lines[2].Status, "done");
        EXPECT_TRUE(JobFilesIn(Dir).empty());
    }
}

// Composing a job finds the installation broken (the heading picture of the statements is
// missing): no job is at fault, so none moves to failed/. The run stops as when an output fails,
// with status 4; the jobs before it are done, it and the rest stay for the run after the repair.
TEST_F(BatchRun, ABrokenInstallationFoundByAJobStopsTheRunAndKeepsTheJobs) {
    const std::string assets = Root + "/assets";
    fs::create_directories(assets);
    fs::copy_file(fs::path(BILLPRINT_SOURCE_DIR) / "assets" / "fonts.conf", assets + "/fonts.conf");
    for (const char* output : {"dir", "file"}) {
        SCOPED_TRACE(output);
        fs::remove_all(Dir);
        fs::remove_all(Out);
        fs::create_directories(Out);
        FillFolder(Dir, 5);  // job-001 is a statement, the first with the heading picture
        const std::string results = Root + std::string("/results-") + output + ".jsonl";
        const bool toDir = std::string(output) == "dir";
        auto options = toDir ? std::vector<std::string>{"--pdf-dir", Out} : std::vector<std::string>{"--pdf", Out + "/all.pdf"};
        options.insert(options.end(), {"--workers", "2"});
        std::vector<std::string> withResults = options;
        withResults.insert(withResults.end(), {"--results", results});

        auto broken = RunBillPrint(Batch(Dir, withResults), {"BILLPRINT_ASSETS=" + assets});
        EXPECT_EQ(broken.ExitCode, 4) << broken.Stderr;
        EXPECT_NE(broken.Stderr.find(assets + "/heading.jpg"), std::string::npos) << broken.Stderr;
        EXPECT_FALSE(fs::exists(Dir + "/failed"));
        std::map<std::string, TResultLine> byJob;
        for (auto& l : ReadResults(results)) byJob[l.Job] = l;
        // A combined file goes out whole or not at all: the job before the fault waits with it.
        EXPECT_EQ(byJob[JobName(0)].Status, toDir ? "done" : "not-run");
        EXPECT_EQ(byJob[JobName(1)].Status, "not-run");
        EXPECT_NE(byJob[JobName(1)].Error.find("heading.jpg"), std::string::npos);
        for (int i = 2; i < 5; ++i) {
            if (byJob.count(JobName(i))) {
                EXPECT_EQ(byJob[JobName(i)].Status, "not-run") << JobName(i);
            }
        }
        std::vector<std::string> left;
        for (int i = toDir ? 1 : 0; i < 5; ++i) left.push_back(JobName(i));
        EXPECT_EQ(JobFilesIn(Dir), left);
        if (!toDir) {
            EXPECT_TRUE(JobFilesIn(Out).empty());
        }

        auto repaired = RunBillPrint(Batch(Dir, options));
        EXPECT_EQ(repaired.ExitCode, 0) << repaired.Stderr;
        EXPECT_TRUE(JobFilesIn(Dir).empty());
        if (toDir)
            ExpectEachDocumentOnce(Out, 5);
        else
            EXPECT_EQ(TPdfDoc(Out + "/all.pdf").PageCount(), TotalPages(5));
    }
}

TEST_F(BatchRun, CommandLineMistakesAndABusyFolder) {
    FillFolder(Dir, 1);
    const std::vector<std::vector<std::string>> wrong = {
        {"--batch"},
        {"--batch", Root + "/missing", "x", "x", "--pdf-dir", Out},
        {"--batch", Dir, "x", "x", "--pdf-dir", Root + "/missing"},
        {"--batch", Dir, "x", "x", "--pdf-dir", Out, "--pdf", Root + "/a.pdf"},
        {"--batch", Dir, "x", "x", "--pdf", "-"},
        {"--batch", Dir, "x", "x", "--pdf-dir", Out, "--shard", "3/3"},
        {"--batch", Dir, "x", "x", "--pdf-dir", Out, "--workers", "0"},
        {"--batch", Dir, "x", "x", "--pdf-dir", Out, "--bogus"},
        {"--batch", Dir, "x", "x", "--pdf-dir"},
    };
    for (const auto& args : wrong) {
        auto r = RunBillPrint(args);
        EXPECT_EQ(r.ExitCode, 2) << args.back() << ": " << r.Stderr;
        EXPECT_FALSE(r.Stderr.empty());
    }
    EXPECT_TRUE(fs::exists(Dir + "/" + JobName(0)));

    TJournal held(Dir, ".billprint-journal");  // another run works on the folder
    auto busy = RunBillPrint(Batch(Dir, {"--pdf-dir", Out}));
    EXPECT_EQ(busy.ExitCode, 3);
    EXPECT_NE(busy.Stderr.find(Dir), std::string::npos) << busy.Stderr;
    EXPECT_TRUE(fs::exists(Dir + "/" + JobName(0)));
}

}  // namespace
