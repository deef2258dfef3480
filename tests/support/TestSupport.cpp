#include "TestSupport.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <mutex>
#include <thread>

#include "data/UGbk.h"

extern char** environ;

namespace fs = std::filesystem;

namespace testsupport {

std::string TempDir(const std::string& name) {
    fs::path dir = fs::path(BILLPRINT_TEST_TMP) / (name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}

namespace {

// The tests never read the machine's /etc/billprint/company.conf (an installed package's, edited
// or not): unless a test or its caller names a profile, the test programs and the programs they
// run read the tree's own copy of that file, whose values are all the built-in ones.
const bool ProfileOfTheTree = [] {
    ::setenv("BILLPRINT_PROFILE", BILLPRINT_SOURCE_DIR "/debian/company.conf", 0);
    return true;
}();

// The folders ReachableTempDir made, removed when the test program ends.
struct TReachableDirs {
    std::vector<std::string> Dirs;
    ~TReachableDirs() {
        std::error_code ec;
        for (const auto& d : Dirs) fs::remove_all(d, ec);
    }
};
TReachableDirs& ReachableDirs() {
    static TReachableDirs dirs;
    return dirs;
}

// The program as installed in a folder anyone can reach: bin/billprint, its modules in
// lib/billprint and its assets in share/billprint, which it finds beside its own path.
const std::string& ReachableProgram() {
    static const std::string program = [] {
        const fs::path root = ReachableTempDir("installed");
        const fs::path built(BILLPRINT_BINARY);
        // Whatever the umask the build ran under: the program and modules 0755, the assets 0644.
        auto put = [](const fs::path& from, const fs::path& to, unsigned mode) {
            fs::create_directories(to.parent_path());
            fs::copy_file(from, to);
            fs::permissions(to, fs::perms(mode));
        };
        put(built, root / "bin/billprint", 0755);
        for (const auto& e : fs::directory_iterator(built.parent_path())) {
            const std::string name = e.path().filename().string();
            if (name.rfind("billprint-", 0) == 0 && e.path().extension() == ".so")
                put(e.path(), root / "lib/billprint" / name, 0755);
        }
        for (const auto& e : fs::directory_iterator(fs::path(BILLPRINT_SOURCE_DIR) / "assets"))
            if (e.is_regular_file()) put(e.path(), root / "share/billprint" / e.path().filename(), 0644);
        for (const char* dir : {"bin", "lib", "lib/billprint", "share", "share/billprint"})
            fs::permissions(root / dir, fs::perms(0755));
        return (root / "bin/billprint").string();
    }();
    return program;
}

// The company profile this process names (the tree's own unless its caller named another),
// copied where "nobody" can read it: the checkout may lie in a private home folder.
const std::string& ReachableProfile() {
    static const std::string profile = [] {
        const char* named = std::getenv("BILLPRINT_PROFILE");
        if (!named || !*named || !fs::is_regular_file(named)) return std::string(named ? named : "");
        const fs::path copy = fs::path(ReachableTempDir("profile")) / "company.conf";
        fs::copy_file(named, copy);
        fs::permissions(copy, fs::perms(0644));
        return copy.string();
    }();
    return profile;
}

}  // namespace

std::string ReachableTempDir(const std::string& name) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/billprint-test-" + name + "-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
    fs::permissions(pattern, fs::perms(0755));
    ReachableDirs().Dirs.push_back(pattern);
    return pattern;
}

void WriteJobFile(const std::string& path, const std::vector<std::string>& utf8Lines) {
    std::string bytes;
    for (size_t i = 0; i < utf8Lines.size(); ++i) {
        if (i) bytes += "\r\n";
        bytes += Utf8ToGbk(utf8Lines[i]);
    }
    bytes += "\r\n";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string CopyExample(const std::string& exampleName, const std::string& dir) {
    fs::path from = fs::path(BILLPRINT_SOURCE_DIR) / "examples" / exampleName;
    fs::path to = fs::path(dir) / exampleName;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    return to.string();
}

std::unique_ptr<TBillPrintStorage> MakeStore(const std::vector<std::string>& utf8Lines) {
    auto store = std::make_unique<TBillPrintStorage>();
    for (const auto& line : utf8Lines) store->Lines.push_back(Utf8ToGbk(line));
    store->Delimiter = ",";
    store->QuoteChar = "\"";
    store->PeriodBegin = store->Line(2);
    store->PeriodEnd = store->Line(3);
    store->FirstLine = 4;
    store->LastLine = static_cast<int>(store->Lines.size()) - 1;
    store->LoadRecords();
    return store;
}

std::string Record(const std::vector<std::string>& fields) {
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) line += ",";
        line += "\"" + fields[i] + "\"";
    }
    return line;
}

std::string MasterRecord(const std::vector<std::pair<int, std::string>>& fields) {
    std::vector<std::string> all(46);
    all[0] = "1";
    for (const auto& [n, value] : fields)
        if (n >= 1 && n <= 46) all[static_cast<size_t>(n - 1)] = value;
    return Record(all);
}

namespace {

std::string ReadAllFd(int fd) {
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) out.append(buf, static_cast<size_t>(n));
        else if (n < 0 && errno == EINTR) continue;
        else break;
    }
    return out;
}

}  // namespace

std::vector<std::string> ProgramEnvironment(const std::vector<std::string>& env) {
    // No display unless the test asks for one: an error would otherwise open a message box.
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0) continue;
        // An entry given in env takes the place of the inherited one of that name.
        const std::string key = entry.substr(0, entry.find('=') + 1);
        if (std::any_of(env.begin(), env.end(), [&](const std::string& e) { return e.rfind(key, 0) == 0; })) continue;
        envStore.push_back(entry);
    }
    envStore.insert(envStore.end(), env.begin(), env.end());
    return envStore;
}

TRunResult RunBillPrint(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    TRunSetup setup;
    setup.Env = env;
    return RunBillPrint(args, setup);
}

TRunResult RunBillPrint(const std::vector<std::string>& args, const TRunSetup& setup) {
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");

    const bool dropRoot = setup.Unprivileged && ::geteuid() == 0;
    const std::string program = dropRoot ? ReachableProgram() : std::string(BILLPRINT_BINARY);
    std::vector<std::string> argStore{program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    // A run as "nobody" reads its company profile from a copy it can reach, unless the test names one.
    std::vector<std::string> env = setup.Env;
    if (dropRoot && std::none_of(env.begin(), env.end(), [](const std::string& e) { return e.rfind("BILLPRINT_PROFILE=", 0) == 0; }))
        env.push_back("BILLPRINT_PROFILE=" + ReachableProfile());
    std::vector<std::string> envStore = ProgramEnvironment(env);
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    int stdinFd = -1;
    if (!setup.Stdin.empty()) {
        stdinFd = ::open(setup.Stdin.c_str(), O_RDONLY | O_CLOEXEC);
        if (stdinFd < 0) throw std::runtime_error("cannot open " + setup.Stdin);
    }

    // Between fork and exec only async-signal-safe calls.
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        if (stdinFd >= 0) ::dup2(stdinFd, 0);
        if (setup.FileSizeLimit > 0) {
            struct rlimit limit {static_cast<rlim_t>(setup.FileSizeLimit), static_cast<rlim_t>(setup.FileSizeLimit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (dropRoot && (::setgroups(0, nullptr) != 0 || ::setgid(NobodyId) != 0 || ::setuid(NobodyId) != 0))
            ::_exit(126);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    if (stdinFd >= 0) ::close(stdinFd);
    ::close(outPipe[1]);
    ::close(errPipe[1]);

    TRunResult result;
    // A run that hangs is killed, so that the test fails instead of hanging too.
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (!finished.wait_for(lock, std::chrono::seconds(setup.TimeoutSeconds), [&] { return done; })) {
            result.TimedOut = true;
            ::kill(pid, SIGKILL);
        }
    });
    std::thread errReader([&] { result.Stderr = ReadAllFd(errPipe[0]); });
    result.Stdout = ReadAllFd(outPipe[0]);
    errReader.join();
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    finished.notify_one();
    watchdog.join();
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

bool FileExists(const std::string& path) { return fs::exists(path); }

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void SaveFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string Shell(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

bool InflateZlib(const std::string& bytes, std::string* out) {
    z_stream s{};
    if (inflateInit(&s) != Z_OK) return false;
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    s.avail_in = static_cast<uInt>(bytes.size());
    char buffer[16384];
    int rc = Z_OK;
    while (rc == Z_OK) {
        s.next_out = reinterpret_cast<Bytef*>(buffer);
        s.avail_out = sizeof buffer;
        rc = inflate(&s, Z_NO_FLUSH);
        if (out) out->append(buffer, sizeof buffer - s.avail_out);
    }
    inflateEnd(&s);
    return rc == Z_STREAM_END;
}

const TPageItem* FindItem(const TPageModel& model, const std::string& element, int* pageOut) {
    for (const auto& page : model.Pages)
        for (const auto& item : page.Items)
            if (item.Element == element) {
                if (pageOut) *pageOut = page.Number;
                return &item;
            }
    return nullptr;
}

std::vector<const TPageItem*> FindItems(const TPage& page, const std::string& element) {
    std::vector<const TPageItem*> found;
    for (const auto& item : page.Items)
        if (item.Element == element) found.push_back(&item);
    return found;
}

std::vector<const TPageItem*> ItemsOfBand(const TPage& page, const std::string& band) {
    std::vector<const TPageItem*> found;
    for (const auto& item : page.Items)
        if (item.Band == band) found.push_back(&item);
    return found;
}

std::vector<std::string> Texts(const TPage& page) {
    std::vector<std::string> texts;
    for (const auto& item : page.Items)
        if (item.Is<TTextItem>()) texts.push_back(item.AsText().Text);
    return texts;
}

int QpdfCheck(const std::string& path) {
    std::string quoted = "'";
    for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    int rc = std::system(("qpdf --check " + quoted + " >/dev/null 2>&1").c_str());
    if (rc == -1 || !WIFEXITED(rc) || WEXITSTATUS(rc) == 127) return -1;
    return WEXITSTATUS(rc);
}

}  // namespace testsupport
