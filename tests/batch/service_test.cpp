// What operators see of a mass run and of the hot folder service: the journal's priorities, the
// service manager's readiness and status, --status on a folder, the --metrics file, and the mass
// run's command line from the option table of single runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>

#include "../../src/batch/URun.h"
#include "BatchTestSupport.h"
#include "TestJson.h"
#include "TestSupport.h"

using namespace testsupport;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> Batch(const std::string& dir, const std::vector<std::string>& options) {
    std::vector<std::string> args{"--batch", dir, "x", "x"};
    args.insert(args.end(), options.begin(), options.end());
    return args;
}

// A job whose detail record has 41 fields: the store refuses it.
void WriteBadJob(const std::string& path) {
    std::vector<std::string> fields{"2"};
    fields.insert(fields.end(), 41, "x");
    WriteJobFile(path, {"1", "0", "20240101", "20241231", Record(fields)});
}

// What a folder holds: every entry below it with its size and change time, to see that nothing
// was made, changed or removed.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        struct stat st;
        ::lstat(e.path().c_str(), &st);
        out[e.path().string()] = std::to_string(st.st_size) + "/" + std::to_string(st.st_mode) + "/" +
                                 std::to_string(st.st_mtim.tv_nsec) + "/" + std::to_string(st.st_ctim.tv_nsec);
    }
    return out;
}

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A metrics file's samples by name and labels, the folder label left out.
std::map<std::string, double> MetricValues(const std::string& text) {
    std::map<std::string, double> values;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        const size_t space = line.rfind(' ');
        const std::string name = std::regex_replace(line.substr(0, space), std::regex(R"(folder="[^"]*",?)"), "");
        values[name] = std::stod(line.substr(space + 1));
    }
    return values;
}

std::string JournalStreamOf(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return "JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

class Service : public TJobFolderTest {
protected:
    Service() : TJobFolderTest("Service") {}
};

// The mass run reads the single run's option table: --help and --version in every mode, the same
// abbreviations, and options of the other mode named when refused.
TEST_F(Service, MassRunsShareTheSingleRunsCommandLine) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--batch", "--help"}, {"--batch", Dir, "x", "x", "--help"}, {"--status", "--help"}}) {
        auto r = RunBillPrint(args);
        EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
        EXPECT_EQ(r.Stdout.rfind("Usage: billprint", 0), 0u) << r.Stdout;
    }
    EXPECT_EQ(RunBillPrint({"--batch", "--version"}).Stdout.rfind("billprint ", 0), 0u);

    fs::copy_file(ExampleJobPath(1), Dir + "/a.txt");
    auto r = RunBillPrint(Batch(Dir, {"--pdf-dir", Out, "--work", "2"}));
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_TRUE(fs::exists(Out + "/a.txt.pdf"));

    const struct {
        std::vector<std::string> Args;
        std::string Says;
    } wrong[] = {
        {Batch(Dir, {"--copies", "2"}), "--copies"},
        {Batch(Dir, {"--pdf-dir"}), "--pdf-dir 缺少取值"},
        {Batch(Dir, {"--colour"}), "无法识别的参数：--colour"},
        {Batch(Dir, {"--p", "x"}), "有歧义"},
        {Batch(Dir, {"--pdf", Root + "/a.pdf", "--printer", "q"}), "--printer"},
        {{"job", "x", "x", "--workers", "2"}, "--workers"},
        {{"--status"}, "缺少作业目录"},
        {{"--status", Dir, "--pdf-dir", Out}, "--pdf-dir"},
    };
    for (const auto& w : wrong) {
        std::vector<std::string> args = w.Args;
        if (args[0] == "job") args.push_back("--no-gui");
        auto bad = RunBillPrint(args);
        EXPECT_EQ(bad.ExitCode, 2) << w.Says;
        EXPECT_EQ(bad.Stderr.rfind("billprint: ", 0), 0u) << bad.Stderr;
        EXPECT_NE(bad.Stderr.find(w.Says), std::string::npos) << bad.Stderr;
    }
}

// Where standard error is the journal, each line starts with its priority; elsewhere the lines
// are as they were.
TEST_F(Service, JournalLinesCarryTheirPriority) {
    for (bool journal : {true, false}) {
        SCOPED_TRACE(journal ? "journal" : "file");
        fs::remove_all(Dir);
        fs::create_directories(Dir);
        fs::copy_file(ExampleJobPath(1), Dir + "/a-good.txt");
        WriteBadJob(Dir + "/b-bad.txt");
        const std::string log = Root + (journal ? "/journal" : "/file");
        { std::ofstream touch(log); }
        std::vector<std::string> env;
        if (journal) env.push_back(JournalStreamOf(log));
        TBackgroundRun run(Batch(Dir, {"--pdf-dir", Out, "--watch", "--workers", "1"}), env, log);
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(Dir + "/failed/b-bad.txt.err") && !fs::exists(Dir + "/a-good.txt"); }))
            << ReadFile(log);
        std::this_thread::sleep_for(200ms);
        run.Stop();
        const std::string text = ReadFile(log);
        std::map<std::string, std::string> starts;  // what each kind of line begins with
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("job=a-good.txt status=done") != std::string::npos) starts["done"] = line.substr(0, 3);
            if (line.find("job=b-bad.txt status=failed") != std::string::npos) starts["failed"] = line.substr(0, 3);
            if (line.find("billprint: 作业 b-bad.txt 失败") != std::string::npos)
                starts["error"] = line.substr(0, line.find("billprint: "));
        }
        if (journal) {
            EXPECT_EQ(starts["done"], "<6>") << text;
            EXPECT_EQ(starts["failed"], "<3>") << text;
            EXPECT_EQ(starts["error"], "<3>") << text;
        } else {
            EXPECT_EQ(starts["done"], "job") << text;
            EXPECT_EQ(starts["failed"], "job") << text;
            EXPECT_EQ(starts["error"], "") << text;
            EXPECT_EQ(text.find("<"), std::string::npos) << text;
        }
    }
}

// The example balance certificate with an amount far too wide for its column, and the values of
// its customer that a journal line must never hold.
void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string TooWideAmountJob() {
    std::string job = ReadFile(ExampleJobPath(2));
    const std::string amount = "86520.33";
    job.replace(job.find(amount), amount.size(), "865201234567890123456789012345678901234567.33");
    return job;
}
const char* const CustomerValues[] = {"865201234567890123456789012345678901234567", "660100294816", "ZHOU MANQING", "ZM2025000317",
                                      "330106198803170027", "周曼青"};

// Under the journal a failed job's lines (the mass run's and a single run's) name the job, the
// field and the row, never a value of the job; the .err file and the results keep the whole
// message. At a terminal or in a host's log the single run's line is as it was.
TEST_F(Service, TheJournalGetsNoValueOfAFailedJob) {
    WriteFile(Dir + "/q3-00042.job", TooWideAmountJob());
    const std::string log = Root + "/journal";
    { std::ofstream touch(log); }
    TBackgroundRun run(Batch(Dir, {"--pdf-dir", Out, "--results", Root + "/results.jsonl"}), {JournalStreamOf(log)}, log);
    EXPECT_EQ(run.Wait(), 1);
    const std::string text = ReadFile(log);
    EXPECT_NE(text.find("<3>billprint: 作业 q3-00042.job 失败：余额证明书 第1行 基金份额（份）的值“…”太长"), std::string::npos) << text;
    for (const char* value : CustomerValues) EXPECT_EQ(text.find(value), std::string::npos) << value << " in " << text;
    EXPECT_NE(ReadFile(Dir + "/failed/q3-00042.job.err").find("“865201234567890123456789012345678901234567.33”"), std::string::npos);
    EXPECT_NE(ReadFile(Root + "/results.jsonl").find("“865201234567890123456789012345678901234567.33”"), std::string::npos);

    const std::string single = Root + "/single.job", singleLog = Root + "/single-journal";
    for (bool journal : {true, false}) {
        SCOPED_TRACE(journal ? "journal" : "terminal");
        WriteFile(single, TooWideAmountJob());
        { std::ofstream truncate(singleLog); }
        std::vector<std::string> env;
        if (journal) env.push_back(JournalStreamOf(singleLog));
        TBackgroundRun one({single, "x", "x", "--pdf", Out + "/single.pdf", "--no-gui"}, env, singleLog);
        EXPECT_EQ(one.Wait(), 1);
        const std::string line = ReadFile(singleLog);
        EXPECT_NE(line.find("太长"), std::string::npos) << line;
        EXPECT_EQ(line.find("865201234567890123456789012345678901234567") == std::string::npos, journal) << line;
        if (journal) {
            for (const char* value : CustomerValues) EXPECT_EQ(line.find(value), std::string::npos) << value << " in " << line;
        }
    }
}

// A watching run tells the service manager that it is ready once it watches, counts the jobs in
// its status, and says when it stops.
TEST_F(Service, TheServiceManagerHearsReadyStatusAndStopping) {
    const std::string socketPath = Root + "/notify";
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    struct timeval wait {1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::vector<std::string> heard;
    auto listen = [&](const std::string& wanted) {
        return WaitUntil(
            [&] {
                char buf[4096];
                ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n > 0) heard.emplace_back(buf, static_cast<size_t>(n));
                for (const auto& m : heard)
                    if (m.find(wanted) != std::string::npos) return true;
                return false;
            },
            60s);
    };
    fs::copy_file(ExampleJobPath(1), Dir + "/early.txt");
    TBackgroundRun run(Batch(Dir, {"--pdf-dir", Out, "--watch"}), {"NOTIFY_SOCKET=" + socketPath});
    EXPECT_TRUE(listen("READY=1"));
    fs::copy_file(ExampleJobPath(3), Dir + "/.q3-00042.job.tmp");
    fs::rename(Dir + "/.q3-00042.job.tmp", Dir + "/q3-00042.job");
    EXPECT_TRUE(listen("STATUS=2 done, 0 failed, 0 waiting; last: ")) << heard.back();
    const std::regex status(R"(STATUS=2 done, 0 failed, 0 waiting; last: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d q3-00042\.job)");
    EXPECT_TRUE(std::any_of(heard.begin(), heard.end(), [&](const std::string& m) { return std::regex_match(m, status); }));
    run.Stop();
    EXPECT_TRUE(listen("STOPPING=1"));
    ::close(fd);
}

// --status reads a folder and changes nothing in it: the jobs waiting, the failed ones with the
// newest failure's reason, whether a run holds the folder, and the journal's unfinished records.
TEST_F(Service, StatusReadsAFolderAndChangesNothing) {
    WriteBadJob(Dir + "/old-bad.txt");
    ASSERT_EQ(RunBillPrint(Batch(Dir, {"--pdf-dir", Out})).ExitCode, 1);
    std::this_thread::sleep_for(20ms);
    WriteBadJob(Dir + "/new-bad.txt");
    ASSERT_EQ(RunBillPrint(Batch(Dir, {"--pdf-dir", Out})).ExitCode, 1);
    fs::copy_file(ExampleJobPath(1), Dir + "/w1.txt");
    fs::copy_file(ExampleJobPath(2), Dir + "/w2.txt");
    {
        std::ofstream journal(Dir + "/.billprint-journal");
        journal << "cups-accepted 41 w1.txt\n";
    }
    fs::permissions(Dir + "/.billprint-journal", fs::perms::owner_read | fs::perms::owner_write);
    const auto before = Snapshot(Root);

    auto r = RunBillPrint({"--status", Dir, "--json"});
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    const TJson s = TJson::Parse(r.Stdout);
    EXPECT_EQ(s["waiting"].Int(), 2);
    EXPECT_EQ(s["failed"].Int(), 2);
    EXPECT_EQ(s["newest_failure"]["job"].String, "new-bad.txt");
    EXPECT_NE(s["newest_failure"]["reason"].String.find("c_col41"), std::string::npos) << r.Stdout;
    EXPECT_TRUE(s["run"].IsNull());
    ASSERT_EQ(s["journals"].Array.size(), 1u);
    const TJson& unfinished = s["journals"].Array[0]["unfinished"];
    ASSERT_EQ(unfinished.Array.size(), 1u);
    EXPECT_EQ(unfinished.Array[0]["kind"].String, "cups-accepted");
    EXPECT_EQ(unfinished.Array[0]["job"].String, "w1.txt");
    EXPECT_EQ(unfinished.Array[0]["cups_job"].Int(), 41);
    auto text = RunBillPrint({"--status", Dir});
    EXPECT_NE(text.Stdout.find("等待中的作业：2"), std::string::npos) << text.Stdout;
    EXPECT_EQ(Snapshot(Root), before);

    // A journal its checks refuse is reported, not read; still nothing changes.
    {
        std::ofstream journal(Dir + "/.billprint-journal", std::ios::app);
        journal << "cups-accepted 42 ../outside.txt\n";
    }
    const auto planted = Snapshot(Root);
    auto refused = RunBillPrint({"--status", Dir, "--json"});
    EXPECT_EQ(refused.ExitCode, 3);
    EXPECT_FALSE(TJson::Parse(refused.Stdout)["journals"].Array[0]["refused"].IsNull()) << refused.Stdout;
    EXPECT_EQ(Snapshot(Root), planted);
    fs::remove(Dir + "/.billprint-journal");

    // A run holding the folder is seen, and not held up.
    const std::string empty = Root + "/watched";
    fs::create_directories(empty);
    TBackgroundRun run(Batch(empty, {"--pdf-dir", Out, "--watch"}));
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(empty + "/.billprint-lock"); }));
    auto held = RunBillPrint({"--status", empty, "--json"});
    EXPECT_EQ(TJson::Parse(held.Stdout)["run"].String, "whole") << held.Stdout;
    EXPECT_TRUE(run.Running());
    run.Stop();
}

// Runs the program and returns its peak resident memory in bytes (its exit status in status).
long PeakMemoryOf(const std::vector<std::string>& args, int& status) {
    std::vector<std::string> all{BILLPRINT_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int raw = 0;
    struct rusage usage {};
    ::wait4(pid, &raw, 0, &usage);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return usage.ru_maxrss * 1024L;
}

// --status reads a journal only if a run would (its own user's regular file, not a link, that
// group and others cannot write, with no other name) and only up to the journal's size limit;
// one it refuses is named with the reason, and the others are still shown. A journal of 500 MB
// planted under a shard's name that no run uses costs no more memory than a small one.
TEST_F(Service, StatusReadsOnlyJournalsARunWouldReadAndStaysSmall) {
    fs::copy_file(ExampleJobPath(1), Dir + "/w1.txt");
    const std::string good = Dir + "/.billprint-journal";
    {
        std::ofstream journal(good);
        journal << "cups-accepted 41 w1.txt\n";
    }
    fs::permissions(good, fs::perms::owner_read | fs::perms::owner_write);
    const std::string planted = Dir + "/.billprint-journal-6-of-7";
    struct TCase {
        const char* What;
        std::function<void()> Plant;
        const char* Reason;
    };
    std::vector<TCase> cases = {
        {"500 MB",
         [&] {
             std::ofstream(planted) << "cups-accepted 41 w1.txt\n";
             fs::resize_file(planted, 500LL << 20);  // sparse
             ::chmod(planted.c_str(), 0600);
         },
         "超过日志文件的上限"},
        {"group-writable",
         [&] {
             std::ofstream(planted) << "cups-accepted 41 w1.txt\n";
             ::chmod(planted.c_str(), 0620);
         },
         "同组或其他用户可以写入"},
        {"a second name",
         [&] {
             std::ofstream(Root + "/elsewhere") << "cups-accepted 41 w1.txt\n";
             ::chmod((Root + "/elsewhere").c_str(), 0600);
             fs::create_hard_link(Root + "/elsewhere", planted);
         },
         "硬链接"},
        {"a link", [&] { fs::create_symlink(good, planted); }, "符号链接"},
    };
    if (::geteuid() == 0)
        cases.push_back({"another user's",
                         [&] {
                             std::ofstream(planted) << "cups-accepted 41 w1.txt\n";
                             ::chmod(planted.c_str(), 0600);
                             ASSERT_EQ(::chown(planted.c_str(), NobodyId, NobodyId), 0);
                         },
                         "属于用户 65534"});
    int smallStatus = 0;
    const long small = PeakMemoryOf({"--status", Dir}, smallStatus);
    EXPECT_EQ(smallStatus, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        fs::remove(planted);
        fs::remove(Root + "/elsewhere");
        c.Plant();
        const auto before = Snapshot(Root);
        int status = 0;
        const long peak = PeakMemoryOf({"--status", Dir}, status);
        EXPECT_EQ(status, 3);
        EXPECT_LT(peak, 100L << 20) << "peak memory " << peak << " bytes, " << small << " for a small journal";
        auto r = RunBillPrint({"--status", Dir, "--json"});
        EXPECT_EQ(r.ExitCode, 3);
        const TJson s = TJson::Parse(r.Stdout);
        ASSERT_EQ(s["journals"].Array.size(), 2u) << r.Stdout;
        EXPECT_TRUE(s["journals"].Array[0]["refused"].IsNull()) << r.Stdout;
        EXPECT_EQ(s["journals"].Array[0]["unfinished"].Array.size(), 1u);
        const TJson& refused = s["journals"].Array[1];
        EXPECT_EQ(refused["file"].String, ".billprint-journal-6-of-7");
        ASSERT_FALSE(refused["refused"].IsNull()) << r.Stdout;
        EXPECT_NE(refused["refused"].String.find(c.Reason), std::string::npos) << refused["refused"].String;
        EXPECT_TRUE(refused["unfinished"].Array.empty());
        EXPECT_EQ(Snapshot(Root), before);
    }
}

// --metrics holds counters that match the run, written whole with mode 0644; a link in its place
// is replaced, not followed.
TEST_F(Service, MetricsMatchTheRun) {
    for (int i = 0; i < 9; ++i) fs::copy_file(ExampleJobPath(i), Dir + "/job-" + std::to_string(i) + ".txt");
    fs::copy_file(ExampleJobPath(1), Dir + "/job-9.txt");
    WriteBadJob(Dir + "/bad.txt");
    const std::string metrics = Root + "/billprint.prom", elsewhere = Root + "/elsewhere";
    { std::ofstream(elsewhere) << "untouched\n"; }
    fs::create_symlink(elsewhere, metrics);
    const std::string results = Root + "/results.jsonl";
    auto r = RunBillPrint(Batch(Dir, {"--pdf-dir", Out, "--metrics", metrics, "--results", results}));
    EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
    EXPECT_EQ(ReadFile(elsewhere), "untouched\n");
    ASSERT_FALSE(fs::is_symlink(metrics));
    struct stat st;
    ASSERT_EQ(::stat(metrics.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    int pages = 0;
    for (const auto& line : ReadResults(results)) pages += line.Pages;
    const std::string text = ReadFile(metrics);
    std::map<std::string, double> values;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        const size_t space = line.rfind(' ');
        const std::string name = std::regex_replace(line.substr(0, space), std::regex(R"(folder="[^"]*",?)"), "");
        values[name] = std::stod(line.substr(space + 1));
    }
    for (int code = 0; code < 9; ++code)
        EXPECT_EQ(values["billprint_jobs_done_total{code=\"" + std::to_string(code) + "\"}"], code == 1 ? 2 : 1) << text;
    EXPECT_EQ(values["billprint_jobs_failed_total{code=\"1\"}"], 1) << text;
    EXPECT_EQ(values["billprint_pages_total{}"], pages) << text;
    EXPECT_EQ(values["billprint_jobs_waiting{}"], 0) << text;
    EXPECT_GT(values["billprint_last_success_timestamp_seconds{}"], 1.7e9) << text;
    EXPECT_GE(values["billprint_last_success_timestamp_seconds{}"], values["billprint_start_time_seconds{}"]) << text;
    for (const char* family : {"billprint_jobs_done_total counter", "billprint_jobs_failed_total counter",
                               "billprint_pages_total counter", "billprint_jobs_waiting gauge"})
        EXPECT_NE(text.find(std::string("# TYPE ") + family), std::string::npos) << family;
}

// The counters go on from where the last run with the metrics file left them, kept in an owner-only
// state file (under the service's state folder when systemd names one), and every code has its
// series from the first writing on: a failed-jobs series at 0 before any failure.
TEST_F(Service, MetricsCountersGoOnAcrossRunsFromZeroForEveryCode) {
    const std::string metrics = Root + "/billprint.prom", state = Root + "/state";
    fs::create_directories(state);
    const std::vector<std::string> env{"STATE_DIRECTORY=" + state};
    const std::vector<std::string> args = Batch(Dir, {"--pdf-dir", Out, "--metrics", metrics});
    fs::copy_file(ExampleJobPath(1), Dir + "/first.txt");
    auto r = RunBillPrint(args, env);
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    auto values = MetricValues(ReadFile(metrics));
    const double firstPages = values["billprint_pages_total{}"];
    EXPECT_GT(firstPages, 0);
    for (const char* code : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "other"}) {
        const std::string label = std::string("{code=\"") + code + "\"}";
        ASSERT_EQ(values.count("billprint_jobs_failed_total" + label), 1u) << code;
        EXPECT_EQ(values["billprint_jobs_failed_total" + label], 0) << code;
        EXPECT_EQ(values["billprint_jobs_done_total" + label], std::string(code) == "1" ? 1 : 0) << code;
    }
    struct stat st;
    ASSERT_EQ(::stat((state + "/metrics-billprint.prom.state").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_FALSE(fs::exists(Root + "/.billprint.prom.state"));

    // The next run (a restart of the service) counts on.
    fs::copy_file(ExampleJobPath(1), Dir + "/second.txt");
    fs::copy_file(ExampleJobPath(2), Dir + "/third.txt");
    WriteBadJob(Dir + "/bad.txt");
    r = RunBillPrint(args, env);
    ASSERT_EQ(r.ExitCode, 1) << r.Stderr;
    const std::string text = ReadFile(metrics);
    values = MetricValues(text);
    EXPECT_EQ(values["billprint_jobs_done_total{code=\"1\"}"], 2) << text;
    EXPECT_EQ(values["billprint_jobs_done_total{code=\"2\"}"], 1) << text;
    EXPECT_EQ(values["billprint_jobs_failed_total{code=\"1\"}"], 1) << text;
    EXPECT_GT(values["billprint_pages_total{}"], 2 * firstPages) << text;
    EXPECT_EQ(values["billprint_jobs_failed_dir{}"], 1) << text;
    EXPECT_EQ(r.Stderr.find("指标状态文件"), std::string::npos) << r.Stderr;
}

// A state file the run cannot trust or read starts the counters from 0 with a warning (a
// monitoring system takes that as the counter's restart) and is kept aside; the run goes on.
TEST_F(Service, AStateFileThatCannotBeUsedStartsTheCountersFromZero) {
    const std::string metrics = Root + "/billprint.prom", state = Root + "/.billprint.prom.state";
    const std::string other = Root + "/other";
    struct TCase {
        const char* Name;
        std::function<void()> Make;
        const char* Reason;
    };
    const std::vector<TCase> cases{
        {"not a state file", [&] { WriteText(state, "done.1=999\n"); }, "不是 billprint 的指标状态文件"},
        {"a garbled count",
         [&] { WriteText(state, "format=billprint-metrics-1\nfolder=" + Dir + "\nshard=\ndone.1=x\n"); }, "第 4 行无法识别"},
        {"another folder's",
         [&] { WriteText(state, "format=billprint-metrics-1\nfolder=/srv/other\nshard=\ndone.1=999\n"); },
         "另一个作业目录"},
        {"writable by others",
         [&] {
             WriteText(state, "format=billprint-metrics-1\nfolder=" + Dir + "\nshard=\ndone.1=999\n");
             fs::permissions(state, fs::perms(0622));
         },
         "其他用户可以写"},
        {"a link",
         [&] {
             WriteText(other, "format=billprint-metrics-1\nfolder=" + Dir + "\nshard=\ndone.1=999\n");
             fs::create_symlink(other, state);
         },
         "符号链接"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        FreshFolders();
        fs::remove(state);
        fs::remove(state + ".bad");
        fs::remove(other);
        c.Make();
        const std::string before = fs::is_symlink(state) ? ReadFile(other) : ReadFile(state);
        fs::copy_file(ExampleJobPath(1), Dir + "/job.txt");
        auto r = RunBillPrint(Batch(Dir, {"--pdf-dir", Out, "--metrics", metrics}));
        EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
        EXPECT_NE(r.Stderr.find("指标状态文件 " + state + " 无法使用"), std::string::npos) << r.Stderr;
        EXPECT_NE(r.Stderr.find(c.Reason), std::string::npos) << r.Stderr;
        EXPECT_EQ(MetricValues(ReadFile(metrics))["billprint_jobs_done_total{code=\"1\"}"], 1);
        EXPECT_EQ(ReadFile(fs::is_symlink(state + ".bad") ? other : state + ".bad"), before) << "kept aside";
        EXPECT_FALSE(fs::is_symlink(state));
        struct stat st;
        ASSERT_EQ(::stat(state.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
}

// The gauges of failed/: its job files (not their .err, nor an .err without its job), and those
// whose .err says their message's fate is unknown.
TEST_F(Service, MetricsCountTheJobsInFailedAndThoseOfUnknownFate) {
    const std::string failed = Dir + "/failed", metrics = Root + "/billprint.prom";
    fs::create_directories(failed);
    fs::permissions(failed, fs::perms(0700));
    auto failedJob = [&](const std::string& name, const std::string& message) {
        fs::copy_file(ExampleJobPath(1), failed + "/" + name);
        WriteText(failed + "/" + name + ".err", message + "\n");
    };
    failedJob("broken.txt", "明细记录有 41 个字段");
    failedJob("unsure.txt", batchrun::MailFateUnknown("<1@billprint.example>", "邮件服务器没有答复"));
    failedJob("unsure-too.txt", batchrun::MailFateUnknown("<2@billprint.example>", "上次运行在发送时中断"));
    fs::remove(failed + "/unsure-too.txt");  // its job dealt with: only the .err is left
    WriteText(failed + "/lone.txt.err", batchrun::MailFateUnknown("<3@billprint.example>", "x") + "\n");
    auto r = RunBillPrint(Batch(Dir, {"--pdf-dir", Out, "--metrics", metrics}));
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    const std::string text = ReadFile(metrics);
    auto values = MetricValues(text);
    EXPECT_EQ(values["billprint_jobs_failed_dir{}"], 2) << text;
    EXPECT_EQ(values["billprint_mail_fate_unknown{}"], 1) << text;
    EXPECT_EQ(values["billprint_waiting_for_cups{}"], 0) << text;
    EXPECT_EQ(values["billprint_waiting_for_relay{}"], 0) << text;
    for (const char* family : {"billprint_jobs_failed_dir gauge", "billprint_mail_fate_unknown gauge",
                               "billprint_waiting_for_cups gauge", "billprint_waiting_for_relay gauge"})
        EXPECT_NE(text.find(std::string("# TYPE ") + family), std::string::npos) << family;
}

}  // namespace
