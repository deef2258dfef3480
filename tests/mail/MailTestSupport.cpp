/*
 * Runs outside programs for the mail tests and keeps a local SMTP relay process running for the
 * lifetime of an object. Programs start through one spawn helper that sends their output to files,
 * which are read back afterwards. The relay signals that it is ready by putting its port number in
 * a file in its folder, and the messages are later picked up as .eml files from that same folder.
 * A program that does not start is reported as a non-fatal gtest failure or a return value of -1,
 * so the calling test goes on.
 */
#include "MailTestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "TestSupport.h"

extern char** environ;
namespace fs = std::filesystem;

namespace mailtest {

namespace {

const std::string Python = "/usr/bin/python3";  // Debian's, with python3-aiosmtpd

std::string Here() { return std::string(BILLPRINT_SOURCE_DIR) + "/tests/mail"; }

// The first argument must be a path, since posix_spawn does not search PATH. The caller has to
// reap the returned process; -1 means that none was started.
pid_t Spawn(const std::vector<std::string>& args, const std::string& outPath, const std::string& errPath) {
    // These pointers borrow the strings in args, and the null at the end marks where the list
    // stops.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// A signal's death is folded into the exit status as a shell does it: SIGKILL, 9, gives 137. A
// wait interrupted by a signal is taken up again.
int WaitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

// Output goes to files rather than pipes, so a talkative tool cannot block on a full pipe while we
// wait for its exit. The counter gives each call its own directory name. Either pointer may be
// null; on -1 both strings stay untouched.
int RunTool(const std::vector<std::string>& args, std::string* out, std::string* err) {
    static int counter = 0;
    std::string base = testsupport::TempDir("MailTool" + std::to_string(++counter));
    pid_t pid = Spawn(args, base + "/out", base + "/err");
    if (pid < 0) return -1;
    int status = WaitFor(pid);
    if (out) *out = testsupport::ReadFile(base + "/out");
    if (err) *err = testsupport::ReadFile(base + "/err");
    fs::remove_all(base);
    return status;
}

void WriteFileWithMode(const std::string& path, const std::string& bytes, unsigned mode) {
    {
        // The inner scope closes the stream, so the bytes are written out before the mode changes.
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f << bytes;
    }
    ::chmod(path.c_str(), mode);
}

// The program runs on the first call only and later calls get the same bytes, so a failed run is
// reported just in the test that called first.
const std::string& StatementPdf() {
    static const std::string pdf = [] {
        std::string dir = testsupport::TempDir("MailStatementPdf");
        std::string job = testsupport::CopyExample("1-fund-account-statement.job", dir);
        testsupport::TRunResult r = testsupport::RunBillPrint({job, "x", "x", "--pdf", dir + "/statement.pdf", "--no-gui"});
        EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
        return testsupport::ReadFile(dir + "/statement.pdf");
    }();
    return pdf;
}

std::string PdfText(const std::string& path) {
    std::string text, err;
    int rc = RunTool({"/usr/bin/pdftotext", "-enc", "UTF-8", path, "-"}, &text, &err);
    EXPECT_EQ(rc, 0) << err;
    return text;
}

TTestRelay::TTestRelay(const std::string& folder, const std::string& user, const std::string& password,
                       const std::string& host, const std::vector<std::string>& options)
    : Folder(folder), Host(host) {
    // The folder must exist before the paths through "/../" below can resolve.
    fs::create_directories(folder);
    std::vector<std::string> args = {Python, Here() + "/smtp_relay.py", folder, "--host", host};
    args.insert(args.end(), options.begin(), options.end());
    if (!user.empty()) {
        WriteFileWithMode(folder + "/../relay-password", password, 0600);
        args.insert(args.end(), {"--user", user, "--password-file", folder + "/../relay-password"});
    }
    Pid = Spawn(args, folder + "/../relay.out", folder + "/../relay.err");
    if (Pid < 0) {
        ADD_FAILURE() << "could not start " << Python << " (python3-aiosmtpd: scripts/install-deps.sh)";
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(folder + "/port")) {
        int status;
        // A relay that has already exited is reaped here. Clearing Pid keeps the destructor from
        // signalling a number the system may have given to another process.
        if (::waitpid(Pid, &status, WNOHANG) == Pid) {
            Pid = -1;
            ADD_FAILURE() << "the test relay ended at once: " << testsupport::ReadFile(folder + "/../relay.err");
            return;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // Pid stays set here, so the destructor still stops the slow relay.
            ADD_FAILURE() << "the test relay did not start in 30 s";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Port = std::stoi(testsupport::ReadFile(folder + "/port"));
}

TTestRelay::~TTestRelay() {
    if (Pid > 0) {
        ::kill(Pid, SIGTERM);
        // Waits up to 100 times 20 ms, about 2 s, for a orderly exit before SIGKILL; both ways
        // reap the child, so no zombie is left.
        for (int i = 0; i < 100; ++i) {
            int status;
            if (::waitpid(Pid, &status, WNOHANG) == Pid) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(Pid, SIGKILL);
        WaitFor(Pid);
    }
}

std::string TTestRelay::Url() const { return "smtp://" + Host + ":" + std::to_string(Port); }

std::vector<std::string> TTestRelay::Messages() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(Folder))
        if (entry.path().extension() == ".eml") found.push_back(entry.path().string());
    // Directory iteration has no specified order; sorting by path makes the list repeatable.
    std::sort(found.begin(), found.end());
    return found;
}

std::string ReadMessage(const std::string& emlPath, const std::string& attachmentOut) {
    std::string out, err;
    int rc = RunTool({Python, Here() + "/read_message.py", emlPath, attachmentOut}, &out, &err);
    EXPECT_EQ(rc, 0) << err;
    return out;
}

}  // namespace mailtest
