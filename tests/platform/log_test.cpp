// What the journal gets: a job's message without the values it quotes, and the entry's fields as
// libsystemd sends them to the journal's socket.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "TestSupport.h"
#include "platform/TLog.h"

namespace {

TEST(Journal, AJobsMessageLosesEveryQuotedValueAndNothingElse) {
    const struct {
        std::string Message, JournalForm;
    } cases[] = {
        {"第3行 金额的值" + QuotedValue("123456789012345.67") + "太长，文档没有打印", "第3行 金额的值“…”太长，文档没有打印"},
        {"基金账号" + QuotedValue("660100294816") + "的邮件不能发送: 电子邮件地址 @ 前含有不允许的字符" + QuotedValue(","),
         "基金账号“…”的邮件不能发送: 电子邮件地址 @ 前含有不允许的字符“…”"},
        // A value with quotes of its own: they become plain ones, so the value still ends where it ends.
        {"客户姓名" + QuotedValue("“周”曼青”") + "太长", "客户姓名“…”太长"},
        {"作业 q3.job 失败：没有主记录", "作业 q3.job 失败：没有主记录"},
        // An opening quote that never closes hides everything after it.
        {"地址“北京市朝阳区", "地址“…”"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JournalForm(c.Message), c.JournalForm) << c.Message;
    }
    EXPECT_EQ(QuotedValue("“周”曼青”"), "“\"周\"曼青\"”");
}

// Reads one datagram from a socket: the fields of a journal entry, "NAME=value" lines.
std::map<std::string, std::string> ReadEntry(int fd) {
    char buf[65536];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    std::map<std::string, std::string> fields;
    if (n <= 0) return fields;
    std::istringstream lines(std::string(buf, static_cast<size_t>(n)));
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
}

// A process whose standard error is the journal's stream sends its lines to the journal through
// libsystemd, with the job's fields and without the job's values, and writes nothing to standard
// error. The journal's socket is one of the test's own, put where libsystemd looks for it in a
// mount namespace of the child alone (journald itself is not run here); without it, the line goes
// to standard error with its priority.
TEST(Journal, LinesGoToTheJournalsSocketWithTheJobsFields) {
    const std::string dir = testsupport::TempDir("JournalSocket");
    const std::string socketPath = dir + "/socket", errPath = dir + "/stderr";
    const int sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    ::fcntl(sock, F_SETFL, O_NONBLOCK);

    auto child = [&](bool withSocket) {
        const pid_t pid = ::fork();
        if (pid != 0) return pid;
        // The child: its own mount namespace, where /run/systemd/journal is the test's folder
        // (or, without the socket, an empty one: a journald of the machine never hears the test).
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(10);
        std::error_code ignored;
        std::filesystem::create_directories("/run/systemd", ignored);
        if (::mount("tmpfs", "/run/systemd", "tmpfs", 0, "mode=0755") != 0) ::_exit(11);
        ::mkdir("/run/systemd/journal", 0755);
        if (withSocket && ::mount(dir.c_str(), "/run/systemd/journal", nullptr, MS_BIND, nullptr) != 0) ::_exit(12);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, STDERR_FILENO);
        struct stat st;
        ::fstat(STDERR_FILENO, &st);
        const std::string stream = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
        ::setenv("JOURNAL_STREAM", stream.c_str(), 1);
        WriteLog(TLogPriority::Err, "作业 q3-00042.job 失败：金额的值" + QuotedValue("86520123456789.33") + "太长",
                 TLogFields{"q3-00042.job", "20270104-K7Q2M9XW4P", true});
        ::_exit(0);
    };
    int status = 0;
    const pid_t pid = child(true);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) >= 10) GTEST_SKIP() << "no mount namespace here (" << WEXITSTATUS(status) << ")";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::map<std::string, std::string> entry = ReadEntry(sock);
    EXPECT_EQ(entry["MESSAGE"], "作业 q3-00042.job 失败：金额的值“…”太长");
    EXPECT_EQ(entry["PRIORITY"], "3");
    EXPECT_EQ(entry["SYSLOG_IDENTIFIER"], "billprint");
    EXPECT_EQ(entry["BILLPRINT_JOB"], "q3-00042.job");
    EXPECT_EQ(entry["BILLPRINT_DOCUMENT_ID"], "20270104-K7Q2M9XW4P");
    EXPECT_EQ(testsupport::ReadFile(errPath), "");  // not twice

    // No journal socket: the same line on standard error, in the same form, with its priority.
    const pid_t plain = child(false);
    ASSERT_EQ(::waitpid(plain, &status, 0), plain);
    EXPECT_EQ(testsupport::ReadFile(errPath), "<3>作业 q3-00042.job 失败：金额的值“…”太长\n");
    EXPECT_TRUE(ReadEntry(sock).empty());
    ::close(sock);
}

}  // namespace
