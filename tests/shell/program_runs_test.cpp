// The program end to end on the example jobs: printing on the CUPS queue, the preview window and
// the message box on the X server (typed at with xdotool), and what becomes of the job file.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "PdfProbe.h"
#include "ShellTestSupport.h"
#include "TestJson.h"
#include "TestSupport.h"

using namespace shelltest;
using testsupport::FileExists;

namespace {

const char* const kStatement = "1-fund-account-statement.job";
const char* const kCertificate = "2-fund-balance-certificate.job";

// A copy of an example job; with preview, its line 1 (the output mode) becomes "1".
std::string JobCopy(const std::string& example, const std::string& dir, bool preview = false) {
    // Each call works on its own copy because a successful run deletes the job file it was given.
    std::string path = testsupport::CopyExample(example, dir);
    if (preview) {
        std::string bytes = testsupport::ReadFile(path);
        // Lines count from 0, so the mode is the text between the first two newlines. In
        // "A\r\n0\r\nB" these are at 2 and 5, and replace(3, 2, "1\r") changes "0\r" only, leaving
        // the CRLF ending whole. The job needs both newlines: without the second, the replacement
        // would run to the end of the text.
        size_t first = bytes.find('\n');
        size_t second = bytes.find('\n', first + 1);
        bytes.replace(first + 1, second - first - 1, "1\r");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a caller starts the program on it.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    return path;
}

// The document as --pdf writes it, to compare the printer's copy with.
std::string ReferencePdf(const std::string& example, const std::string& dir) {
    // The copy goes into the parent of dir, where the callers then put their own job. They
    // therefore make the reference first, and dir must already exist for the ".." to resolve.
    std::string job = JobCopy(example, dir + "/..");
    std::string pdf = dir + "/reference.pdf";
    auto run = testsupport::RunBillPrint({job, "x", "x", "--pdf", pdf, "--no-gui"});
    // An ASSERT cannot be used in a function that returns a value, so after a failed run the path
    // is still returned and the comparison fails later.
    EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
    return pdf;
}

// The ASSERT leaves only this helper, not the test that called it. It also keeps the loop from
// asking for a page that one of the documents lacks.
void ExpectSameDocument(const std::string& printed, const std::string& reference) {
    TPdfDoc got(printed), want(reference);
    ASSERT_EQ(got.PageCount(), want.PageCount());
    for (int page = 1; page <= got.PageCount(); ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        EXPECT_NEAR(got.PageWidthMm(page), 210.0, 0.5);
        EXPECT_NEAR(got.PageHeightMm(page), 297.0, 0.5);
        // At 100 %: everything printed covers the same area as in the file.
        TInkBox a = InkBox(printed, page), b = InkBox(reference, page);
        // Comparing the edges of the ink, with a little tolerance, lets small rendering
        // differences pass but catches a page that was shifted, shrunk to fit or cut off.
        EXPECT_NEAR(a.Left, b.Left, 2);
        EXPECT_NEAR(a.Top, b.Top, 2);
        EXPECT_NEAR(a.Right, b.Right, 2);
        EXPECT_NEAR(a.Bottom, b.Bottom, 2);
    }
}

// Runs the program to its end while answering (and turning away) anyone who opens the fake
// display, so that an unwanted connection cannot hang the test. Returns the exit status.
int RunBeside(TFakeDisplay& fake, const std::vector<std::string>& args, std::string* stderrText = nullptr) {
    std::vector<std::string> argv{BILLPRINT_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    TChild child(argv, {"DISPLAY=" + fake.Name()});
    int status = -1;
    // Each pass waits up to 0.05 s for the exit and then serves the display, so 1200 passes give
    // the program about 60 s. A negative status means it is still running, and that is what the
    // caller gets when the time is up.
    for (int i = 0; i < 1200 && (status = child.Wait(0.05)) < 0; ++i) fake.Connected();
    // One more look, for a connection made between the last pass and the exit.
    fake.Connected();
    if (stderrText) *stderrText = child.Stderr();
    return status;
}

// Takes the list by value, so the caller's copy stays as it is. A name that is not in the list
// changes nothing.
std::vector<std::string> Without(std::vector<std::string> all, const std::string& one) {
    all.erase(std::remove(all.begin(), all.end(), one), all.end());
    return all;
}

}  // namespace

TEST(ProgramRuns, PrintModeSendsTheDocumentToTheDefaultQueueWithoutTouchingTheDisplay) {
    NEED_CUPS();
    TServicesLock lock;
    for (const char* example : {kStatement, kCertificate}) {
        SCOPED_TRACE(example);
        std::string dir = testsupport::TempDir(std::string("print-") + example);
        std::filesystem::create_directories(dir + "/ref");
        std::string reference = ReferencePdf(example, dir + "/ref");
        std::string job = JobCopy(example, dir);

        // Made afresh for each example and after the reference run, so a connection seen here can
        // only come from the print run below.
        TFakeDisplay display;
        ASSERT_TRUE(display.Ok());
        // Read just before the run: JobsAfter then counts what this run sent. That holds only
        // while nobody else prints on the server, hence the lock at the top.
        const int before = NewestJobId();
        std::string err;
        // Neither --no-gui nor --printer is given, so the program itself has to stay off the
        // display and pick the default queue.
        EXPECT_EQ(RunBeside(display, {job, "x", "x"}, &err), 0) << err;
        EXPECT_FALSE(display.Connected()) << "a print run opened the display (GTK was started)";
        EXPECT_FALSE(FileExists(job)) << "the job file was not deleted";

        std::vector<int> jobs = JobsAfter(before, "billprint");
        ASSERT_EQ(jobs.size(), 1u);
        auto attributes = JobAttributes(jobs[0]);
        // Without "none" the queue could fit the page to the printable area, and the comparison of
        // ink edges at 100 % below would fail.
        EXPECT_EQ(attributes["print-scaling"], "none");
        EXPECT_EQ(attributes["media"], "iso_a4_210x297mm");
        EXPECT_FALSE(attributes["job-name"].empty());
        // CUPS accepts a job before the queue has written its output, so the file has to be waited
        // for even though the program has ended.
        std::string printed = WaitForJobPdf(jobs[0]);
        ASSERT_FALSE(printed.empty()) << "the queue wrote no PDF for job " << jobs[0];
        ExpectSameDocument(printed, reference);
    }
}

TEST(ProgramRuns, APrintThatCannotBeMadeFailsWithTheMessageAndKeepsTheJobFile) {
    NEED_CUPS();
    TServicesLock lock;
    // Options are added to the command line and Env to the environment; every part in MessageHas
    // must appear on stderr.
    struct TCase {
        const char* Name;
        std::vector<std::string> Options, Env;
        std::vector<std::string> MessageHas;
    };
    const TCase cases[] = {
        {"no default destination", {}, {"CUPS_SERVER=" + Services().EmptyCups}, {"没有默认打印机"}},
        {"unknown queue", {"--printer", "billprint-no-such-queue"}, {}, {"找不到打印队列", "billprint-no-such-queue"}},
        {"queue refusing jobs", {"--printer", Services().Rejecting}, {}, {"拒绝了打印任务", Services().Rejecting}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string job = JobCopy(kStatement, testsupport::TempDir("print-fails"));
        // With --no-gui the error goes to stderr alone. Otherwise the program would open a message
        // box and wait for someone to close it.
        std::vector<std::string> args{job, "x", "x", "--no-gui"};
        args.insert(args.end(), c.Options.begin(), c.Options.end());
        const int before = NewestJobId();
        auto run = testsupport::RunBillPrint(args, c.Env);
        // Status 3 is distinct from the 1 that a job file which cannot be opened gives in the
        // message box test below.
        EXPECT_EQ(run.ExitCode, 3);  // the output failed
        for (const auto& part : c.MessageHas) EXPECT_NE(run.Stderr.find(part), std::string::npos) << run.Stderr;
        EXPECT_TRUE(FileExists(job)) << "the job file was deleted after a failed print";
        EXPECT_TRUE(JobsAfter(before, "billprint").empty()) << "a job reached CUPS";
    }
}

TEST(ProgramRuns, CopiesReachCupsAndItsJobIdTheJsonRecord) {
    NEED_CUPS();
    TServicesLock lock;
    std::string job = JobCopy(kStatement, testsupport::TempDir("print-copies"));
    const int before = NewestJobId();
    auto run = testsupport::RunBillPrint({job, "x", "x", "--no-gui", "--copies", "2", "--json"});
    ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
    std::vector<int> jobs = JobsAfter(before, "billprint");
    // Two copies are one CUPS job with copies=2, not two jobs.
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(JobAttributes(jobs[0])["copies"], "2");
    // The whole of stdout is parsed, so with --json nothing but the record may be written there.
    TJson j = TJson::Parse(run.Stdout);
    EXPECT_EQ(j["outcome"].String, "printed");
    EXPECT_EQ(j["destination"]["type"].String, "printer");
    EXPECT_EQ(j["destination"]["queue"].String, Services().Queue);
    EXPECT_EQ(j["destination"]["job_id"].Int(), jobs[0]);
    EXPECT_EQ(j["copies"].Int(), 2);
}

// A printed document is recorded with the CUPS job that took it, and its reprint from the
// archive reaches the queue with the mark on every page.
TEST(ProgramRuns, APrintedDocumentIsRecordedAndItsReprintReachesTheQueueMarked) {
    NEED_CUPS();
    TServicesLock lock;
    const std::string dir = testsupport::TempDir("print-recorded");
    // All three runs share this ledger and archive: the print fills them, --find looks the
    // document up, and --reprint takes it from there by its id.
    const std::vector<std::string> record{"--ledger", "sqlite:" + dir + "/ledger.sqlite", "--archive", dir + "/archive"};
    std::string job = JobCopy(kStatement, dir);
    int before = NewestJobId();
    std::vector<std::string> args{job, "x", "x", "--no-gui", "--json"};
    args.insert(args.end(), record.begin(), record.end());
    auto run = testsupport::RunBillPrint(args);
    ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
    std::vector<int> jobs = JobsAfter(before, "billprint");
    ASSERT_EQ(jobs.size(), 1u);
    // The id ties the steps together: it is searched for, reprinted, and finally looked for in the
    // text of the reprinted pages.
    const std::string id = TJson::Parse(run.Stdout)["document_id"].String;

    std::vector<std::string> find{"--find", "--id", id, "--json"};
    find.insert(find.end(), record.begin(), record.end());
    auto found = testsupport::RunBillPrint(find);
    ASSERT_EQ(found.ExitCode, 0) << found.Stderr;
    const TJson list = TJson::Parse(found.Stdout);
    ASSERT_EQ(list.Array.size(), 1u) << found.Stdout;
    // A reference into list, which is why the parsed result is kept in a named variable rather
    // than a temporary.
    const TJson& entry = list.Array[0];
    EXPECT_EQ(entry["channel"].String, "print");
    EXPECT_EQ(entry["outcome"].String, "issued");
    // The receipt is the CUPS job number as text: job 57 is recorded as "57".
    EXPECT_EQ(entry["receipt"].String, std::to_string(jobs[0]));

    // Moved past the first print; with the old value JobsAfter would return both jobs and the size
    // check would fail.
    before = NewestJobId();
    std::vector<std::string> reprint{"--reprint", id, "--printer", Services().Queue, "--reason", "原件遗失"};
    reprint.insert(reprint.end(), record.begin(), record.end());
    auto again = testsupport::RunBillPrint(reprint);
    ASSERT_EQ(again.ExitCode, 0) << again.Stderr;
    jobs = JobsAfter(before, "billprint");
    ASSERT_EQ(jobs.size(), 1u);
    const std::string printed = WaitForJobPdf(jobs[0]);
    ASSERT_FALSE(printed.empty()) << "the queue wrote no PDF for job " << jobs[0];
    TPdfDoc doc(printed);
    // Fixes the page count before the loop, so that a document with no pages cannot pass by having
    // nothing to check.
    ASSERT_EQ(doc.PageCount(), 2);
    for (int page = 1; page <= doc.PageCount(); ++page) {
        EXPECT_NE(doc.Text(page).find("补打"), std::string::npos) << "page " << page;
        EXPECT_NE(doc.Text(page).find(id), std::string::npos) << "page " << page;
    }
}

TEST(ProgramRuns, ThePreviewKeepsTheJobFileUntilItsWindowIsClosed) {
    NEED_DISPLAY();
    TServicesLock lock;
    std::string job = JobCopy(kStatement, testsupport::TempDir("preview-close"), true);
    // Started as a child and not run to its end, since the program stays up until its window is
    // closed.
    TChild run({BILLPRINT_BINARY, job, "x", "x"}, {"DISPLAY=" + Services().Display});

    std::string window = WaitForWindow(run.Pid(), "^单封打印$", 30);
    ASSERT_FALSE(window.empty()) << "no window titled 单封打印; stderr: " << run.Stderr();
    // The first page is on the screen: a white sheet with print on it.
    TGreyImage shot;
    // The window can appear before the page is drawn, so screenshots are repeated for 5 s or a
    // little more until enough dark pixels show.
    for (int i = 0; i < 50 && shot.CountDarker(100) < 2000; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        shot = Screenshot(window);
    }
    ASSERT_GT(shot.Width, 0) << "no screenshot";
    EXPECT_GT(shot.CountDarker(100), 2000) << "nothing printed on the page";
    // All pixels minus those darker than 250 leaves the nearly white ones. A window of 800 by 600
    // has 480000, so fewer than 280000 of them may be darker.
    EXPECT_GT(shot.Width * shot.Height - shot.CountDarker(250), 200000) << "no white page";
    EXPECT_GT(shot.DistinctValues(), 16);

    EXPECT_TRUE(run.Running());
    EXPECT_TRUE(FileExists(job)) << "the job file went while the preview was open";
    PressKeys(window, "Escape");
    // The exit is awaited before the file is looked for; checking right after the key press would
    // race with the deletion.
    EXPECT_EQ(run.Wait(30), 0) << run.Stderr();
    EXPECT_FALSE(FileExists(job)) << "the job file is still there after the preview closed";
}

TEST(ProgramRuns, PrintingFromThePreviewReachesTheQueue) {
    NEED_DISPLAY();
    NEED_CUPS();
    TServicesLock lock;
    std::string dir = testsupport::TempDir("preview-print");
    std::filesystem::create_directories(dir + "/ref");
    std::string reference = ReferencePdf(kStatement, dir + "/ref");
    std::string job = JobCopy(kStatement, dir, true);
    const int before = NewestJobId();
    TChild run({BILLPRINT_BINARY, job, "x", "x"}, {"DISPLAY=" + Services().Display});

    std::string window = WaitForWindow(run.Pid(), "^单封打印$", 30);
    ASSERT_FALSE(window.empty()) << "no preview window; stderr: " << run.Stderr();
    PressKeys(window, "ctrl+p");
    std::string dialog;
    for (int i = 0; i < 100 && dialog.empty(); ++i) {
        // The dialog is recognised as any window of the program other than the preview, so its
        // title does not matter. It gets about 10 s to appear.
        auto others = Without(WindowsOf(run.Pid(), "."), window);
        if (!others.empty()) dialog = others.front();
        else std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(dialog.empty()) << "Ctrl+P opened no print dialog";
    // Enter prints on the selected printer, the default destination, once CUPS has named it.
    std::vector<int> jobs;
    // An Enter pressed before the printer is selected may do nothing, so it is repeated every
    // second. Once the dialog has closed, no more keys are sent and the remaining passes only wait
    // for the job.
    for (int i = 0; i < 30 && jobs.empty(); ++i) {
        auto open = WindowsOf(run.Pid(), ".");
        if (std::find(open.begin(), open.end(), dialog) != open.end()) PressKeys(dialog, "Return");
        std::this_thread::sleep_for(std::chrono::seconds(1));
        jobs = JobsAfter(before);
    }
    ASSERT_EQ(jobs.size(), 1u) << "printing from the preview sent no job";
    // Printing does not end the preview: the window and the job file both stay until Escape, and
    // only then may the file go.
    EXPECT_TRUE(run.Running()) << "the preview closed after printing";
    EXPECT_TRUE(FileExists(job));

    PressKeys(window, "Escape");
    EXPECT_EQ(run.Wait(30), 0) << run.Stderr();
    EXPECT_FALSE(FileExists(job));
    std::string printed = WaitForJobPdf(jobs[0]);
    ASSERT_FALSE(printed.empty()) << "the queue wrote no PDF for job " << jobs[0];
    ExpectSameDocument(printed, reference);
}

TEST(ProgramRuns, AnErrorIsShownInAMessageBoxUnlessNoGuiIsGiven) {
    NEED_DISPLAY();
    TServicesLock lock;
    std::string missing = testsupport::TempDir("error-box") + "/no-such.job";

    TChild withBox({BILLPRINT_BINARY, missing, "x", "x"}, {"DISPLAY=" + Services().Display});
    std::string box = WaitForWindow(withBox.Pid(), "^单封打印$", 30);
    ASSERT_FALSE(box.empty()) << "no message box captioned 单封打印; stderr: " << withBox.Stderr();
    EXPECT_TRUE(withBox.Running()) << "the program did not wait for the box";
    // The message is on stderr while the box is still open, so a log has it even if nobody answers
    // the box.
    EXPECT_NE(withBox.Stderr().find("Cannot open file " + missing), std::string::npos) << withBox.Stderr();
    PressKeys(box, "Return");
    EXPECT_EQ(withBox.Wait(30), 1);

    // The same missing file and a display that works, so --no-gui is the only reason for no box to
    // appear.
    TChild noGui({BILLPRINT_BINARY, missing, "x", "x", "--no-gui"}, {"DISPLAY=" + Services().Display});
    EXPECT_EQ(noGui.Wait(30), 1) << "with --no-gui the program must not wait for a window";
    EXPECT_TRUE(WindowsOf(noGui.Pid(), ".").empty());
    EXPECT_NE(noGui.Stderr().find("Cannot open file " + missing), std::string::npos) << noGui.Stderr();
}

// GTK is started only for a window. The fake display sees every attempt to open it: writing a
// PDF makes none; an error without --no-gui does (to show its box).
TEST(ProgramRuns, TheDisplayIsOpenedOnlyForAWindow) {
    std::string dir = testsupport::TempDir("no-gtk");
    {
        // Each block has its own display, so the connection expected in the second cannot be
        // mistaken for one in the first.
        TFakeDisplay display;
        ASSERT_TRUE(display.Ok());
        std::string job = JobCopy(kCertificate, dir);
        std::string err;
        EXPECT_EQ(RunBeside(display, {job, "x", "x", "--pdf", dir + "/out.pdf"}, &err), 0) << err;
        EXPECT_FALSE(display.Connected()) << "writing a PDF opened the display";
        EXPECT_TRUE(FileExists(dir + "/out.pdf"));
    }
    {
        TFakeDisplay display;
        ASSERT_TRUE(display.Ok());
        // The fake display turns the program away, so no box can be shown; it must still end with
        // status 1 instead of hanging.
        EXPECT_EQ(RunBeside(display, {dir + "/no-such.job", "x", "x"}), 1);
        EXPECT_TRUE(display.Connected()) << "the error box did not even try the display";
    }
}
