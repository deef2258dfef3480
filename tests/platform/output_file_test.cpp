// Output files: written to an unnamed file (or, on file systems without those, a hidden one)
// beside the target and renamed into place, so that the target is either the old file or the
// whole new one, never a part; links replaced, other kinds of file refused; a prepared file kept
// under its ".part" name for a later run. Each test runs both ways: with unnamed files and without.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "TestSupport.h"
#include "engine/TEngineError.h"
#include "platform/TOutputFile.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;

namespace {

class OutputFileTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        Dir = testsupport::TempDir("output-file-" + name);
        TOutputFile::UseUnnamedFiles(Unnamed());
    }
    void TearDown() override { TOutputFile::UseUnnamedFiles(true); }
    static bool Unnamed() { return GetParam(); }
    std::string Put(const std::string& name, const std::string& bytes, mode_t mode = 0644) {
        std::string path = Dir + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        ::chmod(path.c_str(), mode);
        return path;
    }
    static mode_t Mode(const std::string& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
    }
    // The names in the folder: a temporary file left behind shows up here.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(Dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static void WriteAll(const std::string& target, const std::string& bytes) {
        TOutputFile out(target);
        out.Write(bytes.data(), bytes.size());
        out.Commit();
    }
    std::string Dir;
};

TEST_P(OutputFileTest, NewFileIsPrivateAndWhole) {
    const mode_t oldMask = ::umask(0);
    std::string target = Dir + "/new.pdf";
    std::string big(300000, 'x');
    WriteAll(target, big);
    EXPECT_EQ(ReadFile(target), big);
    EXPECT_EQ(Mode(target) & 07777, 0600u);
    EXPECT_EQ(Names(), std::vector<std::string>{"new.pdf"});
    ::umask(oldMask);
}

TEST_P(OutputFileTest, AnOlderFileIsReplacedNotOverwritten) {
    std::string target = Put("out.pdf", "old", 0644);
    std::string other = Dir + "/other-name";
    ASSERT_EQ(::link(target.c_str(), other.c_str()), 0);
    WriteAll(target, "new");
    EXPECT_EQ(ReadFile(target), "new");
    EXPECT_EQ(Mode(target) & 07777, 0600u);
    // The old file itself was not touched: its other name still shows it, mode and all.
    EXPECT_EQ(ReadFile(other), "old");
    EXPECT_EQ(Mode(other) & 07777, 0644u);
}

TEST_P(OutputFileTest, ALinkIsReplacedAndItsTargetLeftAlone) {
    std::string victim = Put("victim", "precious", 0644);
    for (const std::string& pointsTo : {victim, std::string("/etc"), Dir + "/dangling"}) {
        std::string link = Dir + "/link.pdf";
        fs::remove(link);
        fs::create_symlink(pointsTo, link);
        WriteFileAtomically(link, "pdf");
        EXPECT_TRUE(S_ISREG(Mode(link))) << pointsTo;
        EXPECT_EQ(ReadFile(link), "pdf");
        EXPECT_EQ(Mode(link) & 07777, 0600u);
    }
    EXPECT_EQ(ReadFile(victim), "precious");
    EXPECT_EQ(Mode(victim) & 07777, 0644u);
    EXPECT_FALSE(fs::exists(Dir + "/dangling"));
    EXPECT_EQ(Names(), (std::vector<std::string>{"link.pdf", "victim"}));
}

TEST_P(OutputFileTest, TargetsThatAreNotRegularFilesAreRefused) {
    fs::create_directory(Dir + "/sub");
    Put("sub/inside", "kept");
    ASSERT_EQ(::mkfifo((Dir + "/fifo").c_str(), 0644), 0);
    struct stat null {};
    ASSERT_EQ(::stat("/dev/null", &null), 0);

    const struct {
        std::string Target;
        std::string Why;
    } cases[] = {
        {Dir + "/sub", "目录"},
        {Dir + "/sub/", "目录"},
        {Dir + "/fifo", "命名管道"},  // opening it would block until a reader came
        {"/dev/null", "设备"},
        {Dir + "/missing/out.pdf", "No such file"},
        {"", "没有文件名"},
    };
    for (const auto& c : cases) {
        try {
            TOutputFile out(c.Target);
            FAIL() << "accepted " << c.Target;
        } catch (const EEngineError& e) {
            std::string message = e.what();
            EXPECT_EQ(message.rfind("无法写入文件 " + c.Target + ": ", 0), 0u) << message;
            EXPECT_NE(message.find(c.Why), std::string::npos) << message;
        }
    }
    EXPECT_THROW(WriteFileAtomically(Dir + "/sub", "x"), EEngineError);
    EXPECT_EQ(ReadFile(Dir + "/sub/inside"), "kept");
    EXPECT_TRUE(S_ISFIFO(Mode(Dir + "/fifo")));
    struct stat after {};
    ASSERT_EQ(::stat("/dev/null", &after), 0);
    EXPECT_EQ(after.st_mode, null.st_mode);
    EXPECT_EQ(Names(), (std::vector<std::string>{"fifo", "sub"}));
}

TEST_P(OutputFileTest, WithoutCommitNothingChanges) {
    std::string target = Put("out.pdf", "old");
    {
        TOutputFile out(target);
        out.Write("half", 4);
        if (Unnamed()) {
            // Nothing has a name but the target while the file is written.
            EXPECT_TRUE(out.TemporaryPath().empty());
            EXPECT_EQ(Names(), std::vector<std::string>{"out.pdf"});
        } else {
            EXPECT_FALSE(out.TemporaryPath().empty());
            EXPECT_TRUE(fs::exists(out.TemporaryPath()));
        }
    }  // destroyed without Commit
    {
        TOutputFile out(target);
        out.Write("half", 4);
        out.Abort();
        EXPECT_THROW(out.Commit(), EEngineError);
    }
    {
        TOutputFile out(target);
        out.Write("whole", 5);
        EXPECT_TRUE(fs::exists(out.Prepare()));
    }  // destroyed once complete, before it was put in place
    EXPECT_EQ(ReadFile(target), "old");
    EXPECT_EQ(Names(), std::vector<std::string>{"out.pdf"});
}

// Prepare gives the finished file its ".part" name beside the target, where a run that records it
// before the rename can find it again; Commit then puts it in place.
TEST_P(OutputFileTest, APreparedFileWaitsUnderItsPartName) {
    std::string target = Put("out.pdf", "old");
    Put(".out.pdf.part", "left by a run killed before its commit");
    TOutputFile out(target);
    out.Write("whole", 5);
    const std::string part = out.Prepare();
    EXPECT_EQ(part, TOutputFile::PartPath(target));
    EXPECT_EQ(part, Dir + "/.out.pdf.part");
    EXPECT_EQ(out.Prepare(), part);
    EXPECT_EQ(ReadFile(part), "whole");
    EXPECT_EQ(Mode(part) & 07777, 0600u);
    EXPECT_EQ(ReadFile(target), "old");
    EXPECT_FALSE(out.Write("more", 4));  // the prepared file is finished
    out.Commit(true);
    EXPECT_EQ(ReadFile(target), "whole");
    EXPECT_EQ(Names(), std::vector<std::string>{"out.pdf"});
}

// Runs body in a child process and returns its wait status.
template <class F>
int InChild(F body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

TEST_P(OutputFileTest, AFailedWriteLeavesTheOlderFileAsItWas) {
    // A file-size limit stands in for a full disk: the write fails part-way.
    std::string target = Put("out.pdf", "old");
    int status = InChild([&] {
        IgnoreOutputSignals();
        struct rlimit limit {4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            WriteAll(target, std::string(200000, 'x'));
        } catch (const EEngineError& e) {
            bool named = std::string(e.what()).find("File too large") != std::string::npos;
            ::_exit(named ? 3 : 4);
        }
        ::_exit(0);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(ReadFile(target), "old");
    EXPECT_EQ(Names(), std::vector<std::string>{"out.pdf"});
}

TEST_P(OutputFileTest, ASignalWhileWritingLeavesNoTemporaryFile) {
    std::string target = Put("out.pdf", "old");
    std::vector<int> signals = {SIGTERM, SIGINT, SIGHUP};
    // Nothing removes a named file after SIGKILL; an unnamed one goes with the process.
    if (Unnamed()) signals.push_back(SIGKILL);
    for (int sig : signals) {
        int status = InChild([&] {
            TOutputFile out(target);
            out.Write(std::string(100000, 'x').data(), 100000);
            ::raise(sig);
            ::_exit(0);  // not reached: the signal ends the process
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << sig;
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_EQ(ReadFile(target), "old");
        EXPECT_EQ(Names(), std::vector<std::string>{"out.pdf"}) << sig;
    }
}

// A child forked while a file is being written (a mass run starting a new worker) and then ended
// by a signal leaves its parent's file alone.
TEST_P(OutputFileTest, AForkedChildsSignalLeavesItsParentsFileAlone) {
    std::string target = Put("out.pdf", "old");
    TOutputFile out(target);
    out.Write("whole", 5);
    int status = InChild([] {
        ::raise(SIGTERM);
        ::_exit(0);
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    if (!Unnamed()) {
        EXPECT_TRUE(fs::exists(out.TemporaryPath()));
    }
    out.Commit();
    EXPECT_EQ(ReadFile(target), "whole");
}

// A prepared file may be in a run's journal already: a signal that ends the process leaves it for
// the next run, which finishes the rename.
TEST_P(OutputFileTest, APreparedFileOutlivesTheSignalThatEndsTheProcess) {
    std::string target = Put("out.pdf", "old");
    for (int sig : {SIGTERM, SIGKILL}) {
        fs::remove(TOutputFile::PartPath(target));
        int status = InChild([&] {
            TOutputFile out(target);
            out.Write("whole", 5);
            out.Prepare();
            ::raise(sig);
            ::_exit(0);
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << sig;
        EXPECT_EQ(ReadFile(TOutputFile::PartPath(target)), "whole") << sig;
        EXPECT_EQ(ReadFile(target), "old");
        EXPECT_EQ(Names(), (std::vector<std::string>{".out.pdf.part", "out.pdf"})) << sig;
    }
}

INSTANTIATE_TEST_SUITE_P(UnnamedAndNamed, OutputFileTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Unnamed" : "Named");
                         });

}  // namespace
