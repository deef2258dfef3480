#include "BatchTestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "TestJson.h"
#include "TestSupport.h"

namespace testsupport {

const char* const ExampleJobs[9] = {
    "0-fund-account-opening.job",          "1-fund-account-statement.job",
    "2-fund-balance-certificate.job",      "3-product-account-statement.job",
    "4-product-dividend-confirmation.job", "5-product-account-opening.job",
    "6-product-subscription-confirmation.job", "7-fund-subscription-confirmation.job",
    "8-product-balance-certificate.job",
};

std::string ExampleJobPath(int i) { return std::string(BILLPRINT_SOURCE_DIR) + "/examples/" + ExampleJobs[i % 9]; }

std::string JobName(int i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "job-%03d.txt", i);
    return buf;
}

std::vector<std::string> FillFolder(const std::string& dir, int count) {
    std::filesystem::create_directories(dir);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        names.push_back(JobName(i));
        std::filesystem::copy_file(ExampleJobPath(i), std::filesystem::path(dir) / names.back(),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    return names;
}

void TJobFolderTest::SetUp() {
    Root = TempDir(Prefix + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    Dir = Root + "/jobs";
    Out = Root + "/out";
    FreshFolders();
}

void TJobFolderTest::FreshFolders() {
    std::filesystem::remove_all(Dir);
    std::filesystem::remove_all(Out);
    std::filesystem::create_directories(Dir);
    std::filesystem::create_directories(Out);
}

std::vector<TResultLine> ReadResults(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    std::vector<TResultLine> lines;
    for (size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = all.substr(start, end - start);
        try {
            const TJson j = TJson::Parse(line);
            if (j.Has("summary")) continue;  // the run's summary, not a job's line
            auto text = [&](const char* key) { return j[key].IsNull() ? std::string() : j[key].String; };
            TResultLine r{text("job"), text("status"), text("document"), text("output"), text("error"),
                          j["pages"].Int(), j["cups_job"].IsNull() ? 0 : j["cups_job"].Int(), {}};
            for (const auto& w : j["warnings"].Array) r.Warnings.push_back(w.String);
            lines.push_back(std::move(r));
        } catch (const std::exception& e) {
            ADD_FAILURE() << path << ": " << e.what() << " in the line " << line;
        }
    }
    return lines;
}

std::vector<TResultLine> WaitForResults(const std::string& path, size_t count) {
    std::vector<TResultLine> lines;
    WaitUntil([&] { return (lines = ReadResults(path)).size() >= count; });
    return lines;
}

TBackgroundRun::TBackgroundRun(const std::vector<std::string>& args, const std::vector<std::string>& env,
                               const std::string& stderrPath) {
    std::vector<std::string> store{BILLPRINT_BINARY};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore = ProgramEnvironment(env);
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (stderrPath.empty())
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    EXPECT_EQ(posix_spawn(&Pid, BILLPRINT_BINARY, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
}

int TBackgroundRun::Wait() {
    int status = 0;
    while (::waitpid(Pid, &status, 0) < 0 && errno == EINTR) {
    }
    Pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool TBackgroundRun::Running() { return Pid > 0 && ::waitpid(Pid, nullptr, WNOHANG) == 0; }

std::pair<int, double> TBackgroundRun::Stop() {
    auto start = std::chrono::steady_clock::now();
    ::kill(Pid, SIGTERM);
    int status = Wait();
    return {status, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
}

TBackgroundRun::~TBackgroundRun() {
    if (Pid > 0) {
        ::kill(Pid, SIGKILL);
        Wait();
    }
}

}  // namespace testsupport
