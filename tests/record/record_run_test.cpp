// The record through the program: a mass run and a single run leave one ledger entry and one
// archival copy per document, on a SQLite file and on the test PostgreSQL server; a run killed
// between the archive, the ledger and the output, then run again, records every document once;
// --find, --verify-archive and --reprint work from what was recorded.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "BatchTestSupport.h"
#include "PdfProbe.h"
#include "RecordTestSupport.h"
#include "TestSupport.h"
#include "record/TArchive.h"
#include "record/TDocumentId.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// The document ID a PDF of ours names in its document information ("" for none).
std::string DocumentIdOf(const std::string& pdf) {
    const std::string bytes = ReadFile(pdf);
    const size_t key = bytes.find("/DocumentID <FEFF");
    if (key == std::string::npos) return "";
    std::string id;
    for (size_t at = key + 17; at + 4 <= bytes.size() && bytes[at] != '>'; at += 4)
        id += static_cast<char>(std::stoi(bytes.substr(at, 4), nullptr, 16));
    return id;
}

// The options that point a run at the test's ledger.
std::vector<std::string> LedgerOptions(const recordtest::TTestStore& store) {
    std::vector<std::string> options{"--ledger", store.Url()};
    const std::string passwordFile = store.Options().PasswordFile;
    if (!passwordFile.empty()) options.insert(options.end(), {"--ledger-password-file", passwordFile});
    return options;
}

std::vector<std::string> Args(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

class RecordRun : public TJobFolderTest {
protected:
    RecordRun() : TJobFolderTest("Record") {}
    void SetUp() override {
        TJobFolderTest::SetUp();
        Archive = Root + "/archive";
    }
    std::vector<std::string> Batch(const recordtest::TTestStore& store, const std::vector<std::string>& more = {}) {
        return Args(Args({"--batch", Dir, "x", "x", "--pdf-dir", Out, "--archive", Archive, "--workers", "2"},
                         LedgerOptions(store)),
                    more);
    }
    // Every job of 0 .. count-1 went out once and is recorded once: one entry "issued" per job,
    // none left "issuing", no ID twice, the PDF in Out naming the entry's ID, and the entry's
    // archival copy the one whose SHA-256 it holds.
    void ExpectEachDocumentRecordedOnce(const recordtest::TTestStore& store, int count) {
        auto ledger = store.Open();
        const std::vector<TLedgerEntry> entries = ledger->Find({});
        std::map<std::string, TLedgerEntry> byJob;
        std::set<std::string> ids;
        for (const TLedgerEntry& e : entries) {
            EXPECT_TRUE(ids.insert(e.Id).second) << "ID recorded twice: " << e.Id;
            EXPECT_EQ(e.Outcome, TLedgerOutcome::Issued) << e.Id << " " << e.JobName;
            EXPECT_TRUE(byJob.emplace(fs::path(e.JobName).filename().string(), e).second) << e.JobName;
        }
        EXPECT_TRUE(ledger->Unsettled({}).empty());
        ASSERT_EQ(byJob.size(), static_cast<size_t>(count));
        const TArchive archive(Archive);
        for (int i = 0; i < count; ++i) {
            SCOPED_TRACE(JobName(i));
            ASSERT_TRUE(byJob.count(JobName(i)));
            const TLedgerEntry& e = byJob[JobName(i)];
            EXPECT_EQ(e.Channel, TLedgerChannel::Pdf);
            EXPECT_EQ(e.JobName, fs::canonical(Dir).string() + "/" + JobName(i));
            EXPECT_EQ(e.Destination, fs::canonical(Out).string() + "/" + JobName(i) + ".pdf");
            EXPECT_EQ(DocumentIdOf(e.Destination), e.Id);
            EXPECT_EQ(archive.Verify(e.Id, e.ArchiveSha256).State, TArchiveState::Ok);
            EXPECT_EQ(e.ArchivePath, TArchive::RelativePathFor(e.Id));
            EXPECT_FALSE(e.FundAccount.empty());
        }
    }
    std::string Archive;
};

class RecordedMassRun : public RecordRun, public ::testing::WithParamInterface<const char*> {};

TEST_P(RecordedMassRun, LeavesOneEntryAndOneArchivalCopyPerDocumentToFindAndVerify) {
    if (std::string(GetParam()) != "sqlite") NEED_POSTGRES();
    recordtest::TTestStore store(GetParam(), "mass_run");
    const int count = 12;
    FillFolder(Dir, count);
    const std::string results = Root + "/results.jsonl";
    auto run = RunBillPrint(Batch(store, {"--results", results}));
    ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
    ExpectEachDocumentRecordedOnce(store, count);

    // The results lines carry the IDs the ledger has.
    auto ledger = store.Open();
    std::ifstream lines(results);
    int withId = 0;
    std::string runId;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("{\"summary\"", 0) == 0) {
            const size_t at = line.find("\"run\": \"");
            ASSERT_NE(at, std::string::npos) << line;
            runId = line.substr(at + 8, 19);
            continue;
        }
        const size_t at = line.find("\"document_id\": \"");
        ASSERT_NE(at, std::string::npos) << line;
        EXPECT_TRUE(ledger->Lookup(line.substr(at + 16, 19)).has_value()) << line;
        ++withId;
    }
    EXPECT_EQ(withId, count);

    // The run's documents, found by the run the summary names.
    auto ofTheRun = RunBillPrint(Args({"--find", "--run", runId, "--json"}, LedgerOptions(store)));
    ASSERT_EQ(ofTheRun.ExitCode, 0) << ofTheRun.Stderr;
    size_t inRun = 0;
    for (size_t at = 0; (at = ofTheRun.Stdout.find("\"run_id\": \"" + runId, at)) != std::string::npos; ++at) ++inRun;
    EXPECT_EQ(inRun, static_cast<size_t>(count)) << ofTheRun.Stdout.substr(0, 400);

    // A customer's documents, found by the account.
    const TLedgerEntry someone = ledger->Find({}).front();
    size_t theirs = 0;
    for (const TLedgerEntry& e : ledger->Find({})) theirs += e.FundAccount == someone.FundAccount;
    auto found = RunBillPrint(Args({"--find", "--account", someone.FundAccount, "--json"}, LedgerOptions(store)));
    ASSERT_EQ(found.ExitCode, 0) << found.Stderr;
    EXPECT_NE(found.Stdout.find(someone.Id), std::string::npos);
    size_t listed = 0;
    for (size_t at = 0; (at = found.Stdout.find("\"fund_account\"", at)) != std::string::npos; ++at) ++listed;
    EXPECT_EQ(listed, theirs);

    // One copy altered, one removed: --verify-archive names both and fails.
    const std::vector<TLedgerEntry> all = ledger->Find({});
    const TArchive archive(Archive);
    const std::string altered = archive.PathFor(all[0].Id), removed = archive.PathFor(all[1].Id);
    fs::permissions(altered, fs::perms::owner_write, fs::perm_options::add);
    std::ofstream(altered, std::ios::app) << "%";
    fs::remove(removed);
    auto verify = RunBillPrint(Args({"--verify-archive", "--archive", Archive}, LedgerOptions(store)));
    EXPECT_EQ(verify.ExitCode, 1) << verify.Stderr;
    EXPECT_NE(verify.Stdout.find(all[0].Id), std::string::npos) << verify.Stdout;
    EXPECT_NE(verify.Stdout.find(all[1].Id), std::string::npos) << verify.Stdout;
    EXPECT_EQ(verify.Stdout.find(all[2].Id), std::string::npos) << verify.Stdout;
    bool checkRecorded = false;
    for (const TLedgerEvent& event : ledger->Events(std::nullopt)) checkRecorded |= event.Kind == TEventKind::Verify;
    EXPECT_TRUE(checkRecorded);
}

INSTANTIATE_TEST_SUITE_P(Ledgers, RecordedMassRun, ::testing::Values("sqlite", "postgresql"));

// Killed between keeping the archival copy, beginning the entry, writing the PDF, deleting the job
// and settling the entry, then run again: every document is recorded once, under the ID its PDF
// names. A copy kept just before the kill whose entry was never begun stays behind, unrecorded:
// its document never went out under that ID.
TEST_F(RecordRun, KilledAtEachStepThenRunAgainRecordsEachDocumentOnce) {
    const char* points[] = {"archive-kept:3", "ledger-begun:4", "pdf-answered:5", "pdf-renamed:5", "job-deleted:6", "ledger-settled:7"};
    const int count = 10;
    for (const char* point : points) {
        SCOPED_TRACE(point);
        fs::remove_all(Root);
        FreshFolders();
        recordtest::TTestStore store("sqlite", std::string("killed_") + point);
        FillFolder(Dir, count);
        auto killed = RunBillPrint(Batch(store), {std::string("BILLPRINT_TEST_CRASH=") + point});
        ASSERT_EQ(killed.ExitCode, 128 + SIGKILL) << killed.Stderr;
        auto again = RunBillPrint(Batch(store));
        ASSERT_EQ(again.ExitCode, 0) << again.Stderr;
        ExpectEachDocumentRecordedOnce(store, count);
        size_t copies = 0;
        for (const auto& e : fs::recursive_directory_iterator(Archive)) copies += e.is_regular_file();
        // A kill between keeping a copy and beginning its entry leaves that copy alone.
        EXPECT_GE(copies, static_cast<size_t>(count));
        EXPECT_LE(copies, static_cast<size_t>(count) + 1);
    }
}

// Killed at moments nobody chose, a few times over, then run to the end.
TEST_F(RecordRun, KilledAtRandomMomentsThenRunAgainRecordsEachDocumentOnce) {
    recordtest::TTestStore store("sqlite", "killed_at_random");
    const int count = 300;
    FillFolder(Dir, count);
    unsigned seed = static_cast<unsigned>(::getpid());
    for (int round = 0; round < 3; ++round) {
        TBackgroundRun run(Batch(store));
        std::this_thread::sleep_for(std::chrono::milliseconds(30 + rand_r(&seed) % 200));
        ::kill(run.Pid, SIGKILL);
        run.Wait();
        // Whatever went out is recorded: a job is gone only with its document's entry begun.
        auto ledger = store.Open();
        for (int i = 0; i < count; ++i)
            if (!fs::exists(Dir + "/" + JobName(i))) {
                const std::string pdf = Out + "/" + JobName(i) + ".pdf";
                ASSERT_TRUE(fs::exists(pdf)) << pdf;
                EXPECT_TRUE(ledger->Lookup(DocumentIdOf(pdf)).has_value()) << pdf;
            }
    }
    auto done = RunBillPrint(Batch(store));
    ASSERT_EQ(done.ExitCode, 0) << done.Stderr;
    ExpectEachDocumentRecordedOnce(store, count);
}

// A single run started by a host gets the ledger and the archive from the company profile; its
// document is then reprinted from the archive, with the mark on every page, into a PDF.
TEST_F(RecordRun, ASingleRunIsRecordedFromTheProfileAndReprintedFromItsArchivalCopy) {
    recordtest::TTestStore store("sqlite", "single_run");
    const std::string profile = Root + "/company.conf";
    std::ofstream(profile) << "ledger=" << store.Url() << "\narchive=" << Archive << "\n";
    const std::vector<std::string> env{"BILLPRINT_PROFILE=" + profile};
    const std::string job = CopyExample(ExampleJobs[1], Dir);  // a statement of two pages
    const std::string pdf = Out + "/statement.pdf";
    auto run = RunBillPrint({job, "x", "x", "--pdf", pdf, "--no-gui", "--json"}, env);
    ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
    const std::string id = DocumentIdOf(pdf);
    ASSERT_TRUE(IsDocumentId(id)) << id;
    EXPECT_NE(run.Stdout.find("\"document_id\": \"" + id + "\""), std::string::npos) << run.Stdout;
    auto ledger = store.Open();
    const std::optional<TLedgerEntry> entry = ledger->Lookup(id);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->Outcome, TLedgerOutcome::Issued);
    EXPECT_EQ(entry->Pages, 2);
    EXPECT_EQ(entry->BillCode, "1");
    const TArchive archive(Archive);
    const std::string archived = archive.PathFor(id);
    ASSERT_EQ(archive.Verify(id, entry->ArchiveSha256).State, TArchiveState::Ok);
    EXPECT_EQ(fs::status(archived).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    const std::string before = ReadFile(archived);

    const std::string reprint = Out + "/reprint.pdf";
    auto again = RunBillPrint({"--reprint", id, "--pdf", reprint, "--reason", "客户来电索取"}, env);
    ASSERT_EQ(again.ExitCode, 0) << again.Stderr;
    TPdfDoc doc(reprint);
    ASSERT_EQ(doc.PageCount(), 2);
    const std::string mark = "补打 " + DashedDate(LocalToday());
    for (int page = 1; page <= doc.PageCount(); ++page) {
        const std::string text = doc.Text(page);
        EXPECT_NE(text.find(mark), std::string::npos) << "page " << page;
        EXPECT_NE(text.find(id), std::string::npos) << "page " << page;
    }
    EXPECT_EQ(ReadFile(archived), before);  // the archived copy is never changed
    const std::vector<TLedgerEvent> events = ledger->Events(id);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Kind, TEventKind::Reprint);
    EXPECT_NE(events[0].Text.find("客户来电索取"), std::string::npos);
}

// A single run killed once its entry was begun, then run again by the host: one entry, issued,
// under the ID the first run gave the document.
TEST_F(RecordRun, ASingleRunKilledOnTheWayIsRecordedOnceWhenRunAgain) {
    recordtest::TTestStore store("sqlite", "single_killed");
    const std::string job = CopyExample(ExampleJobs[2], Dir);
    const std::string pdf = Out + "/certificate.pdf";
    const std::vector<std::string> args =
        Args({job, "x", "x", "--pdf", pdf, "--no-gui", "--archive", Archive}, LedgerOptions(store));
    auto killed = RunBillPrint(args, {"BILLPRINT_TEST_CRASH=ledger-begun"});
    ASSERT_EQ(killed.ExitCode, 128 + SIGKILL) << killed.Stderr;
    ASSERT_TRUE(fs::exists(job));
    const std::vector<TLedgerEntry> begun = store.Open()->Find({});
    ASSERT_EQ(begun.size(), 1u);
    EXPECT_EQ(begun[0].Outcome, TLedgerOutcome::Issuing);
    auto again = RunBillPrint(args);
    ASSERT_EQ(again.ExitCode, 0) << again.Stderr;
    const std::vector<TLedgerEntry> entries = store.Open()->Find({});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Id, begun[0].Id);
    EXPECT_EQ(entries[0].Outcome, TLedgerOutcome::Issued);
    EXPECT_EQ(DocumentIdOf(pdf), begun[0].Id);
    EXPECT_EQ(TArchive(Archive).Verify(begun[0].Id, entries[0].ArchiveSha256).State, TArchiveState::Ok);
}

// What the record's commands refuse, each with its reason and status.
TEST_F(RecordRun, TheRecordsCommandsRefuseWhatTheyCannotDo) {
    recordtest::TTestStore store("sqlite", "refusals");
    const std::string ledger = "--ledger=" + store.Url();
    struct TCase {
        std::vector<std::string> Args;
        int Status;
        const char* Says;
    } cases[] = {
        {{"--find"}, 2, "需要账本"},
        {{"--verify-archive", ledger}, 2, "需要归档目录"},
        {{"--reprint", "not-an-id", "--pdf", Out + "/r.pdf", ledger, "--archive", Archive}, 2, "不是文档编号"},
        {{"--reprint", "20270104-K7Q2M9XW4P", "--pdf", Out + "/r.pdf", ledger, "--archive", Archive}, 2, "没有文档"},
        {{"--reprint", "20270104-K7Q2M9XW4P", ledger, "--archive", Archive}, 2, "--pdf FILE 或 --printer QUEUE"},
        {{"--find", "--from", "2027-02-30", ledger}, 2, "2027-02-30"},
        {{"--find", "--reason", "x", ledger}, 2, "--reason"},
        {{"--batch", Dir, "x", "x", "--pdf", Out + "/all.pdf", ledger}, 3, "合并 PDF"},
        {{"--batch", Dir, "x", "x", "--pdf-dir", Out, "--archive", Dir + "/archive"}, 2, "--archive"},
    };
    FillFolder(Dir, 1);
    const std::string empty = Root + "/empty.conf";
    std::ofstream{empty};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Args.front() + " " + c.Says);
        auto r = RunBillPrint(c.Args, {"BILLPRINT_PROFILE=" + empty});
        EXPECT_EQ(r.ExitCode, c.Status) << r.Stderr;
        EXPECT_NE(r.Stderr.find(c.Says), std::string::npos) << r.Stderr;
    }
    EXPECT_TRUE(fs::exists(Dir + "/" + JobName(0)));  // nothing went out
}

}  // namespace
