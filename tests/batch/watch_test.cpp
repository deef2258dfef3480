// A watched folder: jobs written into it while the run goes on are each done once and whole,
// in order of arrival, across restarts; SIGTERM ends the run within seconds.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "BatchTestSupport.h"
#include "PdfProbe.h"
#include "TestSupport.h"
#include "app/UBatchCommand.h"
#include "app/UCommandLine.h"
#include "batch/UWatch.h"
#include "engine/TEngineError.h"

using namespace testsupport;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string Example(int i) { return ReadFile(ExampleJobPath(i)); }

void WriteAll(int fd, const std::string& bytes) {
    for (size_t at = 0; at < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        ASSERT_GT(n, 0);
        at += static_cast<size_t>(n);
    }
}

// A host writing a job file in place: open, write, close.
void WriteInPlace(const std::string& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    WriteAll(fd, bytes);
    ::close(fd);
}

// A host handing a job over the safe way: a hidden temporary name, then a rename.
void WriteAndRename(const std::string& dir, const std::string& name, const std::string& bytes) {
    std::string temporary = dir + "/." + name + ".tmp";
    WriteInPlace(temporary, bytes);
    ASSERT_EQ(::rename(temporary.c_str(), (dir + "/" + name).c_str()), 0);
}

// The text of every page of a PDF.
std::string PdfText(const std::string& path) {
    TPdfDoc doc(path);
    std::string text;
    for (int p = 1; p <= doc.PageCount(); ++p) text += doc.Text(p) + "\f";
    return text;
}

// The text of example i's document as a single run makes it.
std::string ReferenceText(int i) {
    static std::map<int, std::string> texts;
    if (!texts.count(i % 9)) {
        std::string dir = TempDir("WatchReference");
        std::string job = CopyExample(ExampleJobs[i % 9], dir);
        auto r = RunBillPrint({job, "x", "x", "--pdf", dir + "/ref.pdf", "--no-gui"});
        EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
        texts[i % 9] = PdfText(dir + "/ref.pdf");
    }
    return texts[i % 9];
}

// billprint --batch ... --watch in the background; its standard error goes to a file.
struct TWatcher : TBackgroundRun {
    TWatcher(const std::vector<std::string>& args, const std::string& log) : TBackgroundRun(args, {}, log) {}
};

class BatchWatch : public TJobFolderTest {
protected:
    BatchWatch() : TJobFolderTest("Watch") {}
    void SetUp() override {
        TJobFolderTest::SetUp();
        ResultsPath = Root + "/results.jsonl";
    }
    std::vector<std::string> Args(std::vector<std::string> extra = {}) const {
        std::vector<std::string> args{"--batch", Dir, "x", "x", "--watch", "--pdf-dir", Out, "--results", ResultsPath};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    std::string ResultsPath;
};

// A job written slowly is not touched until its writer closes it, then printed once, whole; a
// job renamed in is printed once; a job present at start comes first; hidden files and folders
// are left alone.
TEST_F(BatchWatch, SlowlyWrittenAndRenamedJobsPrintOnceAndWhole) {
    WriteInPlace(Dir + "/present", Example(1));
    WriteInPlace(Dir + "/.hidden", Example(2));
    fs::create_directory(Dir + "/sub");
    TWatcher watcher(Args({"--workers", "2"}), Root + "/log");
    ASSERT_EQ(WaitForResults(ResultsPath, 1).size(), 1u);

    const std::string slow = Example(3);
    int fd = ::open((Dir + "/slow").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    WriteAll(fd, slow.substr(0, slow.size() / 2));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(ReadResults(ResultsPath).size(), 1u) << "a job still being written was taken";
    EXPECT_TRUE(fs::exists(Dir + "/slow"));
    WriteAll(fd, slow.substr(slow.size() / 2));
    ::close(fd);
    ASSERT_EQ(WaitForResults(ResultsPath, 2).size(), 2u);

    WriteAndRename(Dir, "renamed", Example(5));
    auto lines = WaitForResults(ResultsPath, 3);
    std::this_thread::sleep_for(500ms);  // room for a second, wrong, take of any of them
    auto [status, seconds] = watcher.Stop();
    EXPECT_EQ(status, 128 + SIGTERM);

    lines = ReadResults(ResultsPath);
    ASSERT_EQ(lines.size(), 3u) << ReadFile(Root + "/log");
    const std::pair<std::string, int> expected[] = {{"present", 1}, {"slow", 3}, {"renamed", 5}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(lines[i].Job, expected[i].first);
        EXPECT_EQ(lines[i].Status, "done");
        EXPECT_EQ(PdfText(Out + "/" + expected[i].first + ".pdf"), ReferenceText(expected[i].second));
    }
    EXPECT_TRUE(fs::exists(Dir + "/.hidden"));
    EXPECT_TRUE(fs::is_directory(Dir + "/sub"));
    EXPECT_FALSE(fs::exists(Dir + "/present") || fs::exists(Dir + "/slow") || fs::exists(Dir + "/renamed"));

    // One line per job in the log, without the job's content.
    std::string log = ReadFile(Root + "/log");
    EXPECT_NE(log.find("job=slow status=done document=\"product account statement\" pages="), std::string::npos) << log;
}

// The journal of the service gets one line per job and no personal data: of a job whose value
// was cut to fit (a warning quoting the value), only the number of warnings; the results file
// has the warning whole.
TEST_F(BatchWatch, AJobsWarningsReachTheLogOnlyAsTheirNumber) {
    const std::string email = "customer.service.department.precision.instruments@example.com";
    TWatcher watcher(Args({"--workers", "1"}), Root + "/log");
    std::this_thread::sleep_for(300ms);
    WriteJobFile(Root + "/cut", {"0", "0", "20140812", "20140812", MasterRecord({{4, "欧阳青岚"}, {7, "欧阳青岚"}, {17, email}})});
    fs::rename(Root + "/cut", Dir + "/cut");
    ASSERT_EQ(WaitForResults(ResultsPath, 1).size(), 1u) << ReadFile(Root + "/log");
    watcher.Stop();

    const std::string log = ReadFile(Root + "/log");
    EXPECT_NE(log.find("job=cut status=done document="), std::string::npos) << log;
    EXPECT_NE(log.find(" warnings=1\n"), std::string::npos) << log;
    for (const char* value : {"example.com", "欧阳", "放不下"}) EXPECT_EQ(log.find(value), std::string::npos) << log;
    auto lines = ReadResults(ResultsPath);
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].Warnings.size(), 1u);
    EXPECT_NE(lines[0].Warnings[0].find(email), std::string::npos);
}

// SIGHUP (systemctl reload) between jobs: the next document has the profile's new hotline, the
// results go to a new file where logrotate moved the old one away, a change of the signing
// settings is named as one a restart takes, and a profile with a mistake is refused, said, and
// the run goes on with the one it had. No job is lost or done twice.
TEST_F(BatchWatch, AReloadTakesANewProfileAndRefusesABrokenOne) {
    const std::string profile = Root + "/company.conf", log = Root + "/log";
    auto writeProfile = [&](const std::string& text) {
        std::ofstream(profile + ".new") << text;
        fs::rename(profile + ".new", profile);
    };
    writeProfile("hotline=400-111-2222\n");
    const std::string config = Root + "/watch.conf";
    const std::string settings = "folder=" + Dir + "\npdf-dir=" + Out + "\nresults=" + ResultsPath + "\nworkers=2\n";
    std::ofstream(config) << settings;
    TBackgroundRun run({"--batch", "--config", config, "--watch"}, {"BILLPRINT_PROFILE=" + profile}, log);
    auto job = [&](const std::string& name) {
        WriteAndRename(Dir, name, Example(3));
        EXPECT_TRUE(WaitUntil([&] { return fs::exists(Out + "/" + name + ".pdf") && !fs::exists(Dir + "/" + name); }))
            << ReadFile(log);
        return PdfText(Out + "/" + name + ".pdf");
    };
    auto reload = [&](const std::string& says) {
        ASSERT_EQ(::kill(run.Pid, SIGHUP), 0);
        EXPECT_TRUE(WaitUntil([&] { return ReadFile(log).find(says) != std::string::npos; })) << ReadFile(log);
    };
    EXPECT_NE(job("a").find("400-111-2222"), std::string::npos);

    fs::rename(ResultsPath, ResultsPath + ".1");  // as logrotate does
    writeProfile("hotline=400-333-4444\n");
    reload("已重新加载配置文件和公司资料");
    const std::string b = job("b");
    EXPECT_NE(b.find("400-333-4444"), std::string::npos) << b;
    EXPECT_EQ(b.find("400-111-2222"), std::string::npos);

    // The signing settings are taken only by a restart (the workers hold the key), and the log
    // says so.
    writeProfile("hotline=400-333-4444\nseal_size=30\n");
    reload("签名设置（signing_key、signing_token、sign_codes、seal_image 等） 的改动要重新启动服务才生效");

    writeProfile("hotline=400-555-6666\nno-such-key=1\n");
    reload("重新加载被拒绝，继续使用原来的配置和公司资料");
    EXPECT_NE(job("c").find("400-333-4444"), std::string::npos);
    // A configuration with a mistake is refused as well, the profile's good new hotline with it.
    writeProfile("hotline=400-777-8888\n");
    std::ofstream(config) << settings << "colour=red\n";
    reload("配置文件 " + config);
    EXPECT_NE(job("d").find("400-333-4444"), std::string::npos);
    EXPECT_TRUE(run.Running());
    run.Stop();

    auto jobsIn = [](const std::string& path) {
        std::string names;
        for (const auto& line : ReadResults(path)) names += line.Job + ":" + line.Status + " ";
        return names;
    };
    EXPECT_EQ(jobsIn(ResultsPath + ".1"), "a:done ");
    EXPECT_EQ(jobsIn(ResultsPath), "b:done c:done d:done ");
}

// 200 jobs written at once, half in place and half renamed in, named so that arrival order is
// not name order: all printed, in order of arrival, none twice. The run is started as the
// service starts it, from a configuration file.
TEST_F(BatchWatch, BurstOfJobsAllPrintInOrderOfArrivalNoneTwice) {
    const int count = 200;
    WriteInPlace(Root + "/watch.conf", "folder=" + Dir + "\ndelimiter=x\nquote=x\npdf-dir=" + Out +
                                           "\nworkers=2\nresults=" + ResultsPath + "\n");
    TWatcher watcher({"--batch", "--config", Root + "/watch.conf", "--watch", "--no-gui"}, Root + "/log");
    std::this_thread::sleep_for(300ms);  // the run is watching
    std::vector<std::string> arrival;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%03d-job", (i * 37) % count);  // a permutation of 0..199
        arrival.push_back(name);
        if (i % 2)
            WriteAndRename(Dir, name, Example(i));
        else
            WriteInPlace(Dir + "/" + name, Example(i));
    }
    auto lines = WaitForResults(ResultsPath, count);
    auto [status, seconds] = watcher.Stop();
    EXPECT_EQ(status, 128 + SIGTERM);

    lines = ReadResults(ResultsPath);
    ASSERT_EQ(lines.size(), static_cast<size_t>(count)) << ReadFile(Root + "/log");
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(lines[i].Job, arrival[i]) << "line " << i;
        EXPECT_EQ(lines[i].Status, "done") << arrival[i];
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(Out), fs::directory_iterator()), count);
    EXPECT_TRUE(fs::is_empty(Dir));
    for (int i : {0, 1, 100, 199}) EXPECT_EQ(PdfText(Out + "/" + arrival[i] + ".pdf"), ReferenceText(i)) << arrival[i];
}

// Jobs keep arriving while the run is stopped (SIGTERM, which must end it within seconds even
// with documents in hand) and started again, twice: nothing is lost, nothing done twice, and
// the jobs that arrived while it was down come first, oldest first.
TEST_F(BatchWatch, RestartInTheMiddleLosesAndRepeatsNothing) {
    const int count = 90;
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back("j" + std::to_string(1000 - i));  // name order is reversed
    auto watcher = std::make_unique<TWatcher>(Args({"--workers", "2"}), Root + "/log");
    std::this_thread::sleep_for(300ms);
    std::vector<double> stopSeconds;
    for (int i = 0; i < count; ++i) {
        WriteAndRename(Dir, names[i], Example(i));
        if (i == 30 || i == 60) {
            auto [status, seconds] = watcher->Stop();
            EXPECT_EQ(status, 128 + SIGTERM);
            stopSeconds.push_back(seconds);
        }
        if (i == 40 || i == 70) watcher = std::make_unique<TWatcher>(Args({"--workers", "2"}), Root + "/log");
        // Apart by more than the clock tick of file times, so the jobs that arrive while the
        // run is down have an order.
        std::this_thread::sleep_for(15ms);
    }
    WaitForResults(ResultsPath, count);
    auto [status, seconds] = watcher->Stop();
    stopSeconds.push_back(seconds);

    auto lines = ReadResults(ResultsPath);
    ASSERT_EQ(lines.size(), static_cast<size_t>(count)) << ReadFile(Root + "/log");
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(lines[i].Job, names[i]) << "line " << i;
        EXPECT_EQ(lines[i].Status, "done") << names[i];
    }
    EXPECT_TRUE(fs::is_empty(Dir));
    EXPECT_EQ(std::distance(fs::directory_iterator(Out), fs::directory_iterator()), count);
    for (double s : stopSeconds) EXPECT_LT(s, 10.0) << "SIGTERM took too long to end the run";
}

// A run killed outright (SIGKILL) in the middle of a stream of jobs and started again: every
// job gets its whole document and none is left. (That no document goes to a printer twice after
// a kill is the journal's work, shown by the mass run's own tests.)
TEST_F(BatchWatch, KilledInTheMiddleThenStartedAgainLosesNothing) {
    const int count = 40;
    auto name = [](int i) { return "k" + std::to_string(100 + i); };
    auto watcher = std::make_unique<TWatcher>(Args({"--workers", "2"}), Root + "/log");
    std::this_thread::sleep_for(300ms);
    for (int i = 0; i < count; ++i) {
        WriteAndRename(Dir, name(i), Example(i));
        if (i == 20) {
            WaitForResults(ResultsPath, 5);
            ::kill(watcher->Pid, SIGKILL);
            EXPECT_EQ(watcher->Wait(), 128 + SIGKILL);
            watcher = std::make_unique<TWatcher>(Args({"--workers", "2"}), Root + "/log");
        }
    }
    WaitUntil([&] {
        int jobsLeft = 0;
        for (const auto& e : fs::directory_iterator(Dir)) jobsLeft += e.path().filename().string()[0] != '.';
        return jobsLeft == 0;
    });
    EXPECT_TRUE(watcher->Running()) << ReadFile(Root + "/log");
    watcher->Stop();
    EXPECT_TRUE(fs::is_empty(Dir)) << ReadFile(Root + "/log");
    for (int i = 0; i < count; ++i) EXPECT_EQ(PdfText(Out + "/" + name(i) + ".pdf"), ReferenceText(i)) << name(i);
}

// A job file whose name is too long for its PDF, the oldest in the folder: it fails alone and the
// service goes on with the jobs after it, instead of stopping on it at every start.
TEST_F(BatchWatch, AJobNameTooLongForItsPdfFailsAloneAndTheServiceGoesOn) {
    const std::string longName = std::string(251, 'n') + ".job";  // 255 bytes
    WriteInPlace(Dir + "/" + longName, Example(0));
    std::this_thread::sleep_for(20ms);
    WriteInPlace(Dir + "/after-1", Example(1));
    TWatcher watcher(Args({"--workers", "1"}), Root + "/log");
    WaitForResults(ResultsPath, 2);
    WriteAndRename(Dir, "after-2", Example(2));
    auto lines = WaitForResults(ResultsPath, 3);
    EXPECT_TRUE(watcher.Running()) << ReadFile(Root + "/log");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].Job, longName);
    EXPECT_EQ(lines[0].Status, "failed");
    EXPECT_TRUE(fs::exists(lines[0].Output)) << lines[0].Output;
    EXPECT_EQ(lines[1].Status, "done");
    EXPECT_EQ(lines[2].Status, "done");
    EXPECT_EQ(watcher.Stop().first, 128 + SIGTERM);
    EXPECT_TRUE(fs::exists(Out + "/after-1.pdf"));
    EXPECT_TRUE(fs::exists(Out + "/after-2.pdf"));
}

// More completions than the kernel queues at once: the queue overflows, the folder is listed
// again, and every job is still handed out exactly once.
TEST(WatchedFolder, QueueOverflowIsMadeUpForByListingTheFolder) {
    long limit = 0;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
    if (limit <= 0 || limit > 100000) GTEST_SKIP() << "inotify queue limit " << limit;
    std::string dir = TempDir("WatchOverflow");
    TWatchedFolderJobs jobs(dir, TShard{});
    ASSERT_FALSE(jobs.Next());
    const long count = limit + 50;
    for (long i = 0; i < count; ++i) WriteInPlace(dir + "/" + std::to_string(i), "");
    std::set<std::string> seen;
    while (auto job = jobs.Next()) {
        const std::string& name = job->Name;
        EXPECT_TRUE(seen.insert(name).second) << name << " twice";
        jobs.Settled(name);
        fs::remove(dir + "/" + name);
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(count));
    EXPECT_EQ(jobs.Rescans(), 1);
    WriteInPlace(dir + "/after", "");
    auto after = jobs.Next();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->Name, "after");
    EXPECT_FALSE(jobs.Next());
}

// A configuration file gives the folder, the parameters and the options, each value exactly as
// written; its mistakes are named with their line.
TEST(BatchConfig, ValuesAsWrittenAndMistakesNamed) {
    std::string dir = TempDir("BatchConfig");
    std::string good = dir + "/good.conf";
    WriteInPlace(good,
                 "# a hot folder\r\n\nfolder=/srv/jobs/\ndelimiter=               |=# \nquote=\n"
                 "  workers = 3\nresults=/var/lib/r 1.jsonl\npdf-dir=/srv/pdf\n");
    auto cl = TCommandLine::Parse({"--batch", "--config", good, "--watch", "--workers", "2"});
    EXPECT_EQ(cl.Batch.Dir, "/srv/jobs");
    EXPECT_EQ(cl.Options.DelimParam, "               |=# ");
    EXPECT_EQ(cl.Options.QuoteParam, "");
    EXPECT_EQ(cl.Batch.Workers, 2);  // the command line after the file has the last word
    EXPECT_EQ(cl.Batch.ResultsPath, "/var/lib/r 1.jsonl");
    EXPECT_EQ(cl.Batch.OutPath, "/srv/pdf");
    EXPECT_TRUE(cl.Batch.Watch);

    // A printer and a PDF folder together: each document printed and its PDF kept.
    WriteInPlace(dir + "/both.conf", "folder=/a\nprinter=q\npdf-dir=/b\nmetrics=/m/billprint.prom\n");
    auto both = TCommandLine::Parse({"--batch", "--config", dir + "/both.conf"});
    EXPECT_EQ(both.Batch.Output, TBatchOptions::TOutput::Printer);
    EXPECT_EQ(both.Batch.Printer, "q");
    EXPECT_EQ(both.Batch.CopyDir, "/b");
    EXPECT_EQ(both.Batch.MetricsPath, "/m/billprint.prom");

    // A hot folder that mails: every mail key.
    WriteInPlace(dir + "/mail.conf",
                 "folder=/a\nmail=/b.csv\nsmtp=smtps://relay.example:465\nmail-from=e@x.example\nsmtp-credentials=/c\n"
                 "smtp-ca-file=/ca.pem\nowner-password-file=/o\nmail-template=/t\nmail-rate=60\nsmtp-timeout=20\n");
    auto mail = TCommandLine::Parse({"--batch", "--config", dir + "/mail.conf", "--watch"});
    EXPECT_EQ(mail.Batch.Output, TBatchOptions::TOutput::Mail);
    EXPECT_EQ(mail.Batch.Mail.Book, "/b.csv");
    EXPECT_EQ(mail.Batch.Mail.Smtp, "smtps://relay.example:465");
    EXPECT_EQ(mail.Batch.Mail.From, "e@x.example");
    EXPECT_EQ(mail.Batch.Mail.Credentials, "/c");
    EXPECT_EQ(mail.Batch.Mail.CaFile, "/ca.pem");
    EXPECT_EQ(mail.Batch.Mail.OwnerPasswordFile, "/o");
    EXPECT_EQ(mail.Batch.Mail.Template, "/t");
    EXPECT_EQ(mail.Batch.Mail.Rate, 60u);
    EXPECT_EQ(mail.Batch.Mail.Timeout, 20u);

    const std::pair<const char*, const char*> wrong[] = {
        {"folder=/a\nprinter\n", "第 2 行"},
        {"folder=/a\ncolour=red\n", "colour"},
        {"folder=/a\nfolder=/b\n", "folder"},
        {"delimiter=,\n", "folder"},
        {"folder=/a\nworkers=many\n", "--workers"},
        {"folder=/a\npdf=/all.pdf\n", "pdf"},
        {"folder=/a\nprinter=q\n", "--pdf"},
    };
    for (const auto& [text, named] : wrong) {
        WriteInPlace(dir + "/bad.conf", text);
        try {
            TCommandLine::Parse({"--batch", "--config", dir + "/bad.conf", "--pdf", "/x.pdf"});
            ADD_FAILURE() << text << ": accepted";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(named), std::string::npos) << text << ": " << e.what();
        }
    }
    EXPECT_THROW(TCommandLine::Parse({"--batch", "--config", dir + "/missing.conf"}), std::exception);
    EXPECT_THROW(TCommandLine::Parse({"--batch", "--config", dir}), std::exception);  // a folder
}

TEST_F(BatchWatch, CommandLineMistakes) {
    const std::vector<std::vector<std::string>> wrong = {
        {"--batch", Dir, "x", "x", "--watch", "--pdf", Root + "/all.pdf"},  // finished only at the end
        {"--batch", Dir, "x", "x", "--watch", "--pdf-dir", Dir},            // its PDFs would be jobs
    };
    for (const auto& args : wrong) {
        auto r = RunBillPrint(args);
        EXPECT_EQ(r.ExitCode, 2) << r.Stderr;
        EXPECT_FALSE(r.Stderr.empty());
    }
}

}  // namespace
