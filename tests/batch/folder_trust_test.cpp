// The job folder as someone who may write into it would use it against the program: planted
// journals, a failed/ that leads elsewhere, a job swapped for a link while the run is busy, a
// results file that is a FIFO or a link, a job name too long for its PDF, and runs of different
// shard counts on one folder. Each runs the program itself; nothing outside the folder may change.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "BatchTestSupport.h"
#include "TestSupport.h"
#include "batch/UJobFolder.h"
#include "batch/UJournal.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// The names in a folder (files, links and folders alike), sorted.
std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void Write(const std::string& path, const std::string& text, mode_t mode = 0600) {
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

// A job whose detail record has 41 fields: the store refuses it.
void WriteBadJob(const std::string& path) {
    std::vector<std::string> fields{"2"};
    fields.resize(42, "x");
    WriteJobFile(path, {"1", "0", "20240101", "20241231", Record(fields)});
}

std::vector<std::string> Batch(const std::string& dir, const std::vector<std::string>& options) {
    std::vector<std::string> args{"--batch", dir, "x", "x"};
    args.insert(args.end(), options.begin(), options.end());
    return args;
}

// Files outside the job folder that an attack aims at, and their contents before it.
class TOutside {
public:
    explicit TOutside(std::string root) : Root(std::move(root)) { fs::create_directories(Root); }
    std::string Add(const std::string& name, const std::string& text) {
        std::string path = Root + "/" + name;
        Write(path, text, 0644);
        Before[path] = text;
        return path;
    }
    void ExpectUntouched() const {
        for (const auto& [path, text] : Before) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << path;
            EXPECT_EQ(ReadFile(path), text) << path;
        }
        std::set<std::string> now;
        for (const auto& e : fs::recursive_directory_iterator(Root)) now.insert(e.path().string());
        std::set<std::string> expected;
        for (const auto& [path, text] : Before) expected.insert(path);
        EXPECT_EQ(now, expected) << "something new outside the folder";
    }

private:
    std::string Root;
    std::map<std::string, std::string> Before;
};

class FolderTrust : public TJobFolderTest {
protected:
    FolderTrust() : TJobFolderTest("Trust") {}
};

// A journal planted in the folder (while the service was stopped, or swapped in), under any name
// a run gives its journal, is read whole before anything in it is done: records that name files outside the folder, a commit that is
// not this run's own, or a journal that is not the run's own file, refuse it as a whole. The
// run ends with status 3 and says so; every job, the journal and every file outside stay.
TEST_F(FolderTrust, APlantedJournalIsRefusedAndNothingInItIsDone) {
    TOutside outside(Root + "/outside");
    struct TCase {
        const char* What;
        std::string Journal;
        mode_t Mode = 0600;
        bool OtherOwner = false;
        bool CombinedPdf = false;  // the run writes --pdf Out/all.pdf
    };
    std::vector<TCase> cases;
    auto add = [&](const char* what, std::string journal, mode_t mode = 0600, bool otherOwner = false, bool pdf = false) {
        cases.push_back({what, std::move(journal), mode, otherOwner, pdf});
    };
    const std::string victim = outside.Add("victim.txt", "someone else's file");
    const std::string planted = outside.Add("planted.part", "the attacker's bytes");
    add("cups-accepted ../", "cups-accepted 5 ../outside/victim.txt\n");
    add("cups-accepted absolute", "cups-accepted 5 " + victim + "\n");
    add("cups-created ..", "cups-created 5 ..\n");
    add("in-file absolute", "in-file " + victim + "\nfile-commit " + planted + " " + victim + "\n", 0600, false, true);
    add("file-commit over any file", "in-file " + JobName(0) + "\nfile-commit " + planted + " " + victim + "\n");
    add("file-commit over any file, run writing a combined PDF",
        "in-file " + JobName(0) + "\nfile-commit " + planted + " " + victim + "\n", 0600, false, true);
    add("a good record after a bad one", "cups-accepted 5 ../outside/victim.txt\ncups-accepted 6 " + JobName(1) + "\n");
    add("world-writable", "cups-accepted 6 " + JobName(1) + "\n", 0666);
    add("group-writable", "cups-accepted 6 " + JobName(1) + "\n", 0660);
    if (::geteuid() == 0) add("another user's", "cups-accepted 6 " + JobName(1) + "\n", 0600, true);

    // Under the name of this run's journal, and under a shard's name no run of this folder uses:
    // every run reads every journal of its folder.
    for (const std::string name : {".billprint-journal", ".billprint-journal-5-of-7"})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.What) + " as " + name);
            FreshFolders();
            FillFolder(Dir, 3);
            const std::string journal = Dir + "/" + name;
            Write(journal, c.Journal, c.Mode);
            if (c.OtherOwner) {
                ASSERT_EQ(::chown(journal.c_str(), NobodyId, NobodyId), 0);
            }
            const std::string results = Root + "/results.jsonl";
            fs::remove(results);

            auto r = RunBillPrint(Batch(Dir, {c.CombinedPdf ? "--pdf" : "--pdf-dir", c.CombinedPdf ? Out + "/all.pdf" : Out,
                                              "--results", results}),
                                  {"CUPS_SERVER=" + Root + "/no-cups.sock"});
            EXPECT_EQ(r.ExitCode, 3) << r.Stderr;
            EXPECT_NE(r.Stderr.find(journal), std::string::npos) << r.Stderr;
            EXPECT_NE(r.Stderr.find("一条也没有执行"), std::string::npos) << r.Stderr;
            std::vector<std::string> entries{".billprint-journal", JobName(0), JobName(1), JobName(2)};
            if (name != entries[0]) entries.insert(entries.begin() + 1, name);
            EXPECT_EQ(Entries(Dir), entries);
            EXPECT_EQ(ReadFile(journal), c.Journal);
            EXPECT_TRUE(Entries(Out).empty());
            EXPECT_TRUE(ReadResults(results).empty());
            outside.ExpectUntouched();
        }
}

// A journal record is about the job file it was written for: a file that has taken that name
// since (a new job under a name used again) is not deleted on the record's word, but run.
TEST_F(FolderTrust, AJournalRecordDoesNotDeleteAFileThatTookItsJobsName) {
    FillFolder(Dir, 2);
    const std::string old = Root + "/old-job";
    Write(old, "the job that was printed");
    struct stat printed;
    ASSERT_EQ(::stat(old.c_str(), &printed), 0);
    {
        TJournal journal(Dir, ".billprint-journal");
        journal.Append({TJournalRecord::CupsAccepted, JobName(0), 41, {}, {}, printed.st_dev, printed.st_ino}, true);
    }
    const std::string results = Root + "/results.jsonl";
    auto r = RunBillPrint(Batch(Dir, {"--pdf-dir", Out, "--results", results}), {"CUPS_SERVER=" + Root + "/no-cups.sock"});
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_EQ(Entries(Out), (std::vector<std::string>{JobName(0) + ".pdf", JobName(1) + ".pdf"}));
    EXPECT_TRUE(Entries(Dir).empty());
    auto lines = ReadResults(results);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].CupsJob, 41);  // the document CUPS had: done, its file long gone
    EXPECT_EQ(lines[1].Job, JobName(0));
    EXPECT_EQ(lines[1].Output, Out + "/" + JobName(0) + ".pdf");
}

// failed/ leads elsewhere (a link to another folder), is not a folder, or is not the run's own:
// a failing job named like a file there stays where it is, the run says why and goes on.
TEST_F(FolderTrust, AFailedFolderThatIsNotTheRunsOwnKeepsTheJobWhereItIs) {
    TOutside outside(Root + "/elsewhere");
    const std::string passwd = outside.Add("passwd", "root:x:0:0:root:/root:/bin/bash\n");
    struct TCase {
        const char* What;
        std::function<void()> Plant;
    };
    std::vector<TCase> cases = {
        {"a link to another folder", [&] { fs::create_directory_symlink(Root + "/elsewhere", Dir + "/failed"); }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo((Dir + "/failed").c_str(), 0600), 0); }},
    };
    if (::geteuid() == 0)
        cases.push_back({"another user's folder", [&] {
                             fs::create_directory(Dir + "/failed");
                             ASSERT_EQ(::chown((Dir + "/failed").c_str(), NobodyId, NobodyId), 0);
                         }});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        FreshFolders();
        FillFolder(Dir, 2);
        WriteBadJob(Dir + "/passwd");
        c.Plant();
        const std::string results = Root + "/results.jsonl";
        fs::remove(results);

        auto r = RunBillPrint(Batch(Dir, {"--pdf-dir", Out, "--results", results}));
        EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
        EXPECT_NE(r.Stderr.find(Dir + "/failed"), std::string::npos) << r.Stderr;
        EXPECT_NE(r.Stderr.find("作业留在原处"), std::string::npos) << r.Stderr;
        EXPECT_TRUE(fs::is_regular_file(Dir + "/passwd"));
        EXPECT_FALSE(fs::exists(Dir + "/passwd.err"));
        EXPECT_EQ(Entries(Out), (std::vector<std::string>{JobName(0) + ".pdf", JobName(1) + ".pdf"}));
        auto lines = ReadResults(results);
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[2].Job, "passwd");
        EXPECT_EQ(lines[2].Status, "failed");
        EXPECT_EQ(lines[2].Output, "");
        outside.ExpectUntouched();
    }
    // A missing failed/ is made by the run, for its user alone.
    fs::remove_all(Dir + "/failed");
    auto r = RunBillPrint(Batch(Dir, {"--pdf-dir", Out}));
    EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
    EXPECT_TRUE(fs::is_regular_file(Dir + "/failed/passwd"));
    EXPECT_EQ(fs::status(Dir + "/failed").permissions() & fs::perms::all, fs::perms::owner_all);
}

// Whether some process has the file open (the worker holds the job it composes open).
bool SomeoneHasOpen(const std::string& path) {
    const std::string want = fs::canonical(path).string();
    for (const auto& proc : fs::directory_iterator("/proc")) {
        const std::string pid = proc.path().filename().string();
        if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
        std::error_code ec;
        for (const auto& fd : fs::directory_iterator(proc.path() / "fd", ec)) {
            std::error_code linkError;
            if (fs::read_symlink(fd.path(), linkError).string() == want) return true;
        }
    }
    return false;
}

// A statement long enough to keep a worker busy for a while.
void WriteLongJob(const std::string& path) {
    std::ifstream in(ExampleJobPath(1), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t row = text.find("\r\n\"3\"");
    ASSERT_NE(row, std::string::npos);
    const size_t end = text.find("\r\n", row + 2);
    const std::string line = text.substr(row, end - row);
    std::string more;
    for (int i = 0; i < 12000; ++i) more += line;  // a few seconds of work
    text.insert(end, more);
    Write(path, text);
}

// The listing saw a job; while the only worker is busy with a long first job, its name is made
// to stand for something else: a link to another folder's job, a hard link to it, another file.
// That is not the job that was listed: it is not printed, and stays as it is.
TEST_F(FolderTrust, AJobSwappedAfterTheListingIsNotPrinted) {
    TOutside outside(Root + "/other-office");
    std::ifstream example(ExampleJobPath(2), std::ios::binary);
    const std::string secretJob((std::istreambuf_iterator<char>(example)), std::istreambuf_iterator<char>());
    const std::string secret = outside.Add("customer.txt", secretJob);
    // The next run: a link is no job; a file with a second name is not read but set aside; a
    // plain file of the folder is a job like any other.
    struct TCase {
        const char* What;
        std::function<void(const std::string& at)> Swap;
        int NextStatus;
        bool NextPrints;
    } cases[] = {
        {"symbolic link", [&](const std::string& at) { fs::create_symlink(secret, at); }, 0, false},
        {"hard link", [&](const std::string& at) { fs::create_hard_link(secret, at); }, 1, false},
        {"another file", [&](const std::string& at) { Write(at, secretJob); }, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        FreshFolders();
        WriteLongJob(Dir + "/a-long.txt");
        fs::copy_file(ExampleJobPath(0), Dir + "/b-victim.txt");
        const std::string results = Root + "/results.jsonl";
        fs::remove(results);

        TBackgroundRun run(Batch(Dir, {"--pdf-dir", Out, "--workers", "1", "--results", results}));
        ASSERT_TRUE(WaitUntil([&] { return SomeoneHasOpen(Dir + "/a-long.txt"); }, std::chrono::seconds(60)));
        // Swapped in by rename, as a share would: the name never goes missing.
        c.Swap(Dir + "/.swap");
        fs::rename(Dir + "/.swap", Dir + "/b-victim.txt");
        ASSERT_TRUE(SomeoneHasOpen(Dir + "/a-long.txt")) << "the first job ended before the swap";
        EXPECT_EQ(run.Wait(), 0);

        EXPECT_EQ(Entries(Out), std::vector<std::string>{"a-long.txt.pdf"});
        EXPECT_EQ(Entries(Dir), std::vector<std::string>{"b-victim.txt"});
        auto lines = ReadResults(results);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1].Job, "b-victim.txt");
        EXPECT_EQ(lines[1].Status, "not-run");
        outside.ExpectUntouched();

        auto next = RunBillPrint(Batch(Dir, {"--pdf-dir", Out}));
        EXPECT_EQ(next.ExitCode, c.NextStatus) << next.Stderr;
        EXPECT_EQ(fs::exists(Out + "/b-victim.txt.pdf"), c.NextPrints);
        outside.ExpectUntouched();
    }
}

// Waits at most limit for the run to end; -1 (and the run killed) when it hangs.
int WaitAtMost(TBackgroundRun& run, std::chrono::seconds limit) {
    int status = 0;
    const bool ended = WaitUntil([&] { return ::waitpid(run.Pid, &status, WNOHANG) == run.Pid; }, limit);
    if (!ended) return -1;
    run.Pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// --results names a FIFO (with or without a reader), a link, a folder, or a file others may
// read: refused at once with status 3, before any job; nothing is written through it.
TEST_F(FolderTrust, AResultsFileThatIsNotTheRunsOwnIsRefusedAndNeverWaitedFor) {
    FillFolder(Dir, 2);
    TOutside outside(Root + "/outside");
    const std::string target = outside.Add("target.txt", "not a results file\n");
    struct TCase {
        const char* What;
        std::function<void(const std::string& at)> Plant;
        bool Reader = false;
    } cases[] = {
        {"FIFO without a reader", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
        {"FIFO with a reader", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, true},
        {"link to a file", [&](const std::string& at) { fs::create_symlink(target, at); }},
        {"link to nowhere", [&](const std::string& at) { fs::create_symlink(Root + "/outside/new.txt", at); }},
        {"folder", [](const std::string& at) { fs::create_directory(at); }},
        {"file others may read", [](const std::string& at) { Write(at, "{}\n", 0644); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string results = Root + "/results.jsonl";
        fs::remove_all(results);
        c.Plant(results);
        int reader = c.Reader ? ::open(results.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        TBackgroundRun run(Batch(Dir, {"--pdf-dir", Out, "--results", results}));
        EXPECT_EQ(WaitAtMost(run, std::chrono::seconds(30)), 3) << "hung, or not refused";
        if (reader >= 0) {
            char buf[16];
            EXPECT_LE(::read(reader, buf, sizeof buf), 0) << "a line reached the FIFO";
            ::close(reader);
        }
        EXPECT_TRUE(fs::exists(Dir + "/" + JobName(0)));
        EXPECT_TRUE(Entries(Out).empty());
        if (c.What == std::string("file others may read")) {
            EXPECT_EQ(ReadFile(results), "{}\n");
        }
        outside.ExpectUntouched();
    }
    // A new results file is the owner's alone; the next run appends to it.
    fs::remove_all(Root + "/results.jsonl");
    auto r = RunBillPrint(Batch(Dir, {"--pdf-dir", Out, "--results", Root + "/results.jsonl"}));
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_EQ(fs::status(Root + "/results.jsonl").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    FillFolder(Dir, 1);
    r = RunBillPrint(Batch(Dir, {"--pdf-dir", Out, "--results", Root + "/results.jsonl"}));
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_EQ(ReadResults(Root + "/results.jsonl").size(), 3u);
}

// A job file name of 252 to 255 bytes (legal here and over a share) cannot have "<name>.pdf":
// that job fails alone, moved to failed/ under a shortened name whose .err gives the whole name;
// the jobs around it are done, and a second run finds nothing left to do.
TEST_F(FolderTrust, AJobNameTooLongForItsPdfFailsAloneAndTheRunGoesOn) {
    FillFolder(Dir, 4);
    const std::string fits = std::string(247, 'f') + ".txt";  // 251 bytes: "<name>.pdf" is 255
    const std::vector<std::string> tooLong{std::string(248, 'l') + ".txt", std::string(242, 'm') + "一二三.txt"};
    ASSERT_EQ(tooLong[0].size(), 252u);
    ASSERT_EQ(tooLong[1].size(), 255u);
    for (const auto& name : tooLong) fs::copy_file(ExampleJobPath(3), Dir + "/" + name);
    fs::copy_file(ExampleJobPath(4), Dir + "/" + fits);
    const std::string results = Root + "/results.jsonl";

    auto r = RunBillPrint(Batch(Dir, {"--pdf-dir", Out, "--results", results, "--workers", "2"}));
    EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
    std::vector<std::string> expectedPdfs{fits + ".pdf"};
    for (int i = 0; i < 4; ++i) expectedPdfs.push_back(JobName(i) + ".pdf");
    std::sort(expectedPdfs.begin(), expectedPdfs.end());
    EXPECT_EQ(Entries(Out), expectedPdfs);

    std::map<std::string, TResultLine> byJob;
    for (auto& l : ReadResults(results)) byJob[l.Job] = l;
    EXPECT_EQ(byJob.size(), 7u);
    for (const auto& name : tooLong) {
        SCOPED_TRACE(name.size());
        const TResultLine& line = byJob[name];
        EXPECT_EQ(line.Status, "failed");
        EXPECT_NE(line.Error.find("255"), std::string::npos) << line.Error;
        ASSERT_EQ(line.Output.rfind(Dir + "/failed/", 0), 0u) << line.Output;
        EXPECT_TRUE(fs::is_regular_file(line.Output));
        const std::string err = ReadFile(line.Output + ".err");
        EXPECT_NE(err.find(line.Error), std::string::npos);
        EXPECT_NE(err.find(name), std::string::npos) << "the .err gives the whole name";
    }
    EXPECT_NE(byJob[tooLong[0]].Output, byJob[tooLong[1]].Output);
    EXPECT_EQ(byJob[fits].Status, "done");

    auto again = RunBillPrint(Batch(Dir, {"--pdf-dir", Out}));
    EXPECT_EQ(again.ExitCode, 0) << again.Stderr;
}

// One folder, one kind of run at a time: while shards of 2 work on it, a shard of 3 or a run of
// the whole folder is refused (status 3, naming what holds it), a shard of the same count joins
// in; afterwards a shard of 3 may run. No document is made twice.
TEST_F(FolderTrust, RunsOfDifferentShardCountsNeverShareTheFolder) {
    const int count = 40;
    FillFolder(Dir, count);
    WriteLongJob(Dir + "/a-long.txt");  // keeps the first shard busy
    const std::string firstShard = TShard{0, 2}.Takes("a-long.txt") ? "0/2" : "1/2";
    const std::string otherShard = firstShard == "0/2" ? "1/2" : "0/2";
    auto shard = [&](const std::string& which, const std::string& results) {
        return Batch(Dir, {"--pdf-dir", Out, "--shard", which, "--workers", "1", "--results", results});
    };

    TBackgroundRun held(shard(firstShard, Root + "/a.jsonl"));
    ASSERT_TRUE(WaitUntil([&] { return SomeoneHasOpen(Dir + "/a-long.txt"); }, std::chrono::seconds(60)));
    for (const auto& args : {shard("0/3", Root + "/b.jsonl"), shard("2/3", Root + "/b.jsonl"),
                             Batch(Dir, {"--pdf-dir", Out, "--results", Root + "/b.jsonl"})}) {
        auto refused = RunBillPrint(args);
        EXPECT_EQ(refused.ExitCode, 3) << refused.Stderr;
        EXPECT_NE(refused.Stderr.find("分成 2 份的分片任务"), std::string::npos) << refused.Stderr;
    }
    EXPECT_TRUE(ReadResults(Root + "/b.jsonl").empty());
    auto same = RunBillPrint(shard(otherShard, Root + "/c.jsonl"));
    EXPECT_EQ(same.ExitCode, 0) << same.Stderr;
    EXPECT_EQ(held.Wait(), 0);

    // The folder is free again: a whole run takes the rest (nothing), a shard of 3 may run.
    FillFolder(Dir, 3);
    fs::remove(Out + "/" + JobName(0) + ".pdf");
    fs::remove(Out + "/" + JobName(1) + ".pdf");
    fs::remove(Out + "/" + JobName(2) + ".pdf");
    for (const char* which : {"0/3", "1/3", "2/3"}) {
        auto later = RunBillPrint(shard(which, Root + "/d.jsonl"));
        EXPECT_EQ(later.ExitCode, 0) << later.Stderr;
    }

    std::map<std::string, int> made;
    for (const char* file : {"/a.jsonl", "/c.jsonl"})
        for (auto& l : ReadResults(Root + file)) made[l.Job] += l.Status == "done";
    EXPECT_EQ(made.size(), static_cast<size_t>(count + 1));
    for (const auto& [job, times] : made) EXPECT_EQ(times, 1) << job;
    EXPECT_EQ(ReadResults(Root + "/d.jsonl").size(), 3u);
    EXPECT_TRUE(Entries(Dir).empty());
    EXPECT_EQ(Entries(Out).size(), static_cast<size_t>(count + 1));

    // And the other way round: while the whole folder is run, no shard starts.
    WriteLongJob(Dir + "/a-long.txt");
    fs::remove(Out + "/a-long.txt.pdf");
    TBackgroundRun whole(Batch(Dir, {"--pdf-dir", Out, "--workers", "1"}));
    ASSERT_TRUE(WaitUntil([&] { return SomeoneHasOpen(Dir + "/a-long.txt"); }, std::chrono::seconds(60)));
    auto refused = RunBillPrint(shard("0/2", Root + "/e.jsonl"));
    EXPECT_EQ(refused.ExitCode, 3) << refused.Stderr;
    EXPECT_NE(refused.Stderr.find("处理整个目录的任务"), std::string::npos) << refused.Stderr;
    EXPECT_EQ(whole.Wait(), 0);
}

}  // namespace
