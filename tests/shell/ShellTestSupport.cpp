/*
 * Starts programs and helper tools as child processes and inspects what they leave: jobs on a
 * private CUPS server, windows on a test X display, output text and ink on PDF pages. The
 * services' addresses are read once from a file and shared through Services(); a static
 * initializer points CUPS at the private server before main. Processes start through Spawn: TChild
 * keeps one running beside the test, Capture runs one to its end and returns its output. Job
 * lookups work from an earlier job id, and a job's PDF must be fetched while TServicesLock is
 * held, because the queue writes each job over the same file.
 */
#include "ShellTestSupport.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "PdfProbe.h"

extern char** environ;

namespace fs = std::filesystem;

namespace shelltest {

namespace {

// Required is set as soon as the variable is non-empty, but File only once that file opens.
// Required with an empty File therefore means that the services were asked for and cannot be read.
TServices LoadServices() {
    TServices s;
    const char* named = std::getenv("BILLPRINT_TEST_SERVICES");
    s.Required = named && *named;
    if (!s.Required) return s;
    std::ifstream in(named);
    if (!in) return s;
    s.File = named;
    std::string line;
    while (std::getline(in, line)) {
        // Splits at the first '=', so a value may itself contain one. Lines without '=' and
        // unknown keys are passed over.
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "BILLPRINT_TEST_CUPS") s.Cups = value;
        else if (key == "BILLPRINT_TEST_QUEUE") s.Queue = value;
        else if (key == "BILLPRINT_TEST_QUEUE_FILE") s.QueueFile = value;
        else if (key == "BILLPRINT_TEST_REJECTING_QUEUE") s.Rejecting = value;
        else if (key == "BILLPRINT_TEST_EMPTY_CUPS") s.EmptyCups = value;
        else if (key == "BILLPRINT_TEST_DISPLAY") s.Display = value;
        else if (key == "BILLPRINT_TEST_LOCK") s.Lock = value;
    }
    return s;
}

// Before main, before anything asks CUPS: this process and the programs it starts print on the
// private server, and no destination of the user's own (LPDEST, PRINTER) is taken instead of the
// server's default. Without the services the environment is left alone: the tests that need
// CUPS are skipped, and the others print nowhere.
const bool kCupsServerSet = [] {
    // Services() builds its static on the first call, so it can be used here, during static
    // initialization.
    const TServices& s = Services();
    if (s.Cups.empty()) return false;
    ::setenv("CUPS_SERVER", s.Cups.c_str(), 1);
    ::unsetenv("LPDEST");
    ::unsetenv("PRINTER");
    return true;
}();

std::string NotStarted() {
    return "the printing and window tests need the services of tests/shell/services.sh; start them as "
           "root with: eval \"$(tests/shell/services.sh start)\" (BILLPRINT_TEST_SERVICES names them)";
}

// Only connects and sends nothing: a socket file left behind without a listener refuses the
// connection and counts as no answer.
bool SocketAnswers(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // One byte less than the array is copied, and addr starts zeroed, so the path stays
    // null-terminated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// The test's environment less DISPLAY and WAYLAND_DISPLAY, with the extra "K=V" entries in place
// of those of the same name.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
    // The comparison includes the '=', so an extra "PATH=x" replaces "PATH=/bin" but leaves
    // "PATHEXT=y" alone. An extra entry without '=' replaces nothing.
    auto overridden = [&](const std::string& entry) {
        return std::any_of(extra.begin(), extra.end(), [&](const std::string& e) {
            auto eq = e.find('=');
            return eq != std::string::npos && entry.compare(0, eq + 1, e, 0, eq + 1) == 0;
        });
    };
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        // With both display variables dropped, a child cannot open windows on the user's own
        // screen; a test that wants a display names it in extra.
        if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0 || overridden(entry)) continue;
        env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// The result points into the strings' own buffers, so they must outlive it and stay unchanged. The
// closing null marks the end of the list for posix_spawnp.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (auto& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
            posix_spawn_file_actions_t* actions) {
    // Copies, because posix_spawnp takes pointers to non-const characters. argv must hold at least
    // the program's name.
    std::vector<std::string> args = argv, env = ChildEnvironment(extraEnv);
    auto argp = Pointers(args), envp = Pointers(env);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0].c_str(), actions, nullptr, argp.data(), envp.data());
    // posix_spawnp returns the error number itself, so rc and not errno goes to strerror.
    if (rc != 0) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
    return pid;
}

// The process id keeps parallel test programs apart, the counter the calls within one. Only the
// directory is created, not the file.
std::string TempFile(const std::string& stem) {
    static int counter = 0;
    fs::path dir = fs::path(BILLPRINT_TEST_TMP) / "shell";
    fs::create_directories(dir);
    return (dir / (stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter))).string();
}

}  // namespace

const TServices& Services() {
    static const TServices services = LoadServices();
    return services;
}

// Returns the first problem found, or an empty text when printing can be tested. Each check relies
// on the one before: services named, server answering, queues present, default queue right, empty
// server answering.
std::string CupsProblem() {
    const TServices& s = Services();
    if (s.File.empty() || s.Cups.empty() || s.Queue.empty()) return NotStarted();
    if (!SocketAnswers(s.Cups)) return "the test CUPS server (" + s.Cups + ") does not answer; " + NotStarted();
    cups_dest_t* dests = nullptr;
    int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    cups_dest_t* def = cupsGetDest(nullptr, nullptr, count, dests);
    std::string problem;
    if (count == 0) problem = std::string("the test CUPS server has no queue (") + cupsLastErrorString() + "); " + NotStarted();
    else if (!def) problem = "the test CUPS server has no default destination; " + NotStarted();
    else if (s.Queue != def->name)
        problem = "the default destination is \"" + std::string(def->name) + "\", not the test queue \"" + s.Queue + "\"";
    // def points into dests, so the messages that use its name must be built before this call.
    cupsFreeDests(count, dests);
    if (problem.empty() && !SocketAnswers(s.EmptyCups))
        problem = "the empty CUPS server (" + s.EmptyCups + ") does not answer; " + NotStarted();
    return problem;
}

std::string DisplayProblem() {
    const TServices& s = Services();
    if (s.File.empty() || s.Display.empty()) return NotStarted();
    int code = -1;
    // Any exit code but 0 counts as no answer, including the 127 that Capture gives when xdotool
    // cannot be started.
    Capture({"xdotool", "getdisplaygeometry"}, {"DISPLAY=" + s.Display}, &code);
    if (code != 0) return "the X server " + s.Display + " does not answer; " + NotStarted();
    return "";
}

TServicesLock::TServicesLock() {
    const std::string& path = Services().Lock;
    if (path.empty()) return;  // no services: nothing to share
    // Close-on-exec keeps the descriptor out of the programs the tests start. A child that
    // inherited it would hold the lock after this object has closed its own.
    Fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (Fd >= 0)
        while (::flock(Fd, LOCK_EX) != 0 && errno == EINTR) {}
}

TServicesLock::~TServicesLock() {
    // Closing the only descriptor of this open file also releases the lock.
    if (Fd >= 0) ::close(Fd);
}

namespace {

TPageItem Block(int x, int y, int w, int h) {
    TPageItem item;
    item.Content = TBoxItem{};
    item.Band = "TestBand";
    item.Element = "Block";
    item.X = x, item.Y = y, item.W = w, item.H = h;
    item.AsBox().FillColor = 0x000000;
    item.AsBox().OutlineColor = 0x000000;
    return item;
}

}  // namespace

// Builds count pages, numbered from 1, whose third block moves with the page number, so a printed
// page can be told by where its ink lies.
TPageModel MarkedPages(int count) {
    TPageModel model;
    for (int n = 1; n <= count; ++n) {
        TPage page;
        page.Number = n;
        TPageItem fill;
        fill.Content = TBandFill{};
        fill.Band = "TestBand";
        fill.W = 756;
        fill.H = 1046;
        page.Items.push_back(fill);
        page.Items.push_back(Block(0, 0, 10, 10));
        // Ends exactly at the fill's far corner, 746 + 10 = 756 and 1036 + 10 = 1046. With the
        // block at 0,0 it makes the ink span the whole area.
        page.Items.push_back(Block(746, 1036, 10, 10));
        page.Items.push_back(Block(BlockX(n), BlockY(n), kBlockW, kBlockH));
        TPageItem text;
        text.Content = TTextItem{};
        text.Band = "TestBand";
        text.Element = "PageText";
        text.AsText().Text = "第 " + std::to_string(n) + " 页";
        text.X = 300, text.Y = 100, text.W = 80, text.H = 12;
        page.Items.push_back(text);
        model.Pages.push_back(std::move(page));
    }
    return model;
}

// --- CUPS -----------------------------------------------------------------------------------------

int NewestJobId() {
    cups_job_t* jobs = nullptr;
    int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 0, CUPS_WHICHJOBS_ALL);
    int newest = 0;
    for (int i = 0; i < count; ++i) newest = std::max(newest, jobs[i].id);
    cupsFreeJobs(count, jobs);
    return newest;
}

// Lists the test queue's jobs in ascending order: with after = 7, jobs 9, 8 and 5 give 8, 9. An
// empty name matches every title.
std::vector<int> JobsAfter(int after, const std::string& named) {
    cups_job_t* jobs = nullptr;
    int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, Services().Queue.c_str(), 0, CUPS_WHICHJOBS_ALL);
    std::vector<int> ids;
    for (int i = 0; i < count; ++i)
        if (jobs[i].id > after && (named.empty() || std::string(jobs[i].title ? jobs[i].title : "").find(named) != std::string::npos))
            ids.push_back(jobs[i].id);
    cupsFreeJobs(count, jobs);
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<int> AcceptedJobsAfter(int after) {
    std::vector<int> accepted;
    for (int id : JobsAfter(after, "billprint: ")) {
        auto a = JobAttributes(id);
        // A job can exist without a document having reached it. A missing attribute reads as empty
        // text, which atoi turns into 0, so that job is left out too.
        if (std::atoi(a["number-of-documents"].c_str()) > 0) accepted.push_back(id);
    }
    return accepted;
}

std::map<std::string, std::string> JobAttributes(int jobId) {
    std::map<std::string, std::string> values;
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    std::string uri = "ipp://localhost/jobs/" + std::to_string(jobId);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    // cupsDoRequest frees the request; only the response is left to delete here.
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    if (!response) return values;
    for (ipp_attribute_t* a = ippFirstAttribute(response); a; a = ippNextAttribute(response)) {
        // Attributes without a name are the separators between groups.
        if (!ippGetName(a)) continue;
        char text[2048];
        // Enum values come out as their keywords, which is why WaitForJobPdf can compare job-state
        // with "completed".
        ippAttributeString(a, text, sizeof text);
        values[ippGetName(a)] = text;
    }
    ippDelete(response);
    return values;
}

std::string WaitForJobPdf(int jobId, int timeoutSeconds) {
    // The queue's file: device writes each job over the file, and the tests that print hold the
    // instance's lock: once the job has completed, the file is its PDF.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (std::chrono::steady_clock::now() < until) {
        auto state = JobAttributes(jobId)["job-state"];
        if (state == "completed") {
            // The PDF is copied under a name of its own because the next job overwrites the
            // queue's file. A failed copy gives an empty path, as a timeout does.
            std::string copy = TempFile("job-" + std::to_string(jobId)) + ".pdf";
            std::error_code ec;
            fs::copy_file(Services().QueueFile, copy, fs::copy_options::overwrite_existing, ec);
            return ec ? "" : copy;
        }
        // Both states are final, so waiting out the timeout would gain nothing.
        if (state == "aborted" || state == "canceled") return "";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "";
}

TInkBox InkBox(const std::string& pdfPath, int page) {
    TPdfDoc pdf(pdfPath);
    TPdfRaster raster = pdf.Raster(page, 96);
    TInkBox box;
    for (int y = 0; y < raster.Height; ++y)
        for (int x = 0; x < raster.Width; ++x)
            if (raster.At(x, y) < 160) {
                // A negative side means no ink seen yet. Rows run downwards, so the first hit
                // fixes Top and the last sets Bottom, while columns need a minimum and a maximum:
                // ink at (5,2) and (3,7) gives left 3, top 2, right 5, bottom 7.
                if (box.Left < 0 || x < box.Left) box.Left = x;
                if (box.Top < 0) box.Top = y;
                box.Right = std::max(box.Right, x);
                box.Bottom = y;
            }
    return box;
}

// --- processes --------------------------------------------------------------------------------

TChild::TChild(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    OutFile = TempFile("stdout");
    ErrFile = TempFile("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Output goes to files rather than pipes, so the child cannot block on a full pipe while the
    // test does something else.
    posix_spawn_file_actions_addopen(&actions, 1, OutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    try {
        ChildPid = Spawn(argv, env, &actions);
    } catch (...) {
        posix_spawn_file_actions_destroy(&actions);
        throw;
    }
    posix_spawn_file_actions_destroy(&actions);
}

TChild::~TChild() {
    // Running() reaps a child that has ended, so the signal goes only to a process id still held
    // by this child. The Wait that follows reaps the killed one.
    if (ChildPid > 0 && Running()) {
        ::kill(ChildPid, SIGKILL);
        Wait(10);
    }
    std::error_code ec;
    fs::remove(OutFile, ec);
    fs::remove(ErrFile, ec);
}

// Does more than ask: waitpid reports an ended child once, so the first call that sees the end
// stores it in Ended and Status for the later ones.
bool TChild::Running() {
    if (Ended) return false;
    int status = 0;
    pid_t r = ::waitpid(ChildPid, &status, WNOHANG);
    if (r == ChildPid) {
        Ended = true;
        // An exit code is kept as it is; death by a signal gives 128 plus its number, so SIGKILL
        // (9) gives 137.
        Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return r == 0;
}

// Returns -1 on timeout and leaves the child running. A child that has already ended gives its
// status even with seconds = 0.
int TChild::Wait(double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (Running()) {
        if (std::chrono::steady_clock::now() >= until) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return Status;
}

// Reads the file anew on each call, so while the child runs it gives what has been written so far.
std::string TChild::Stderr() const {
    std::ifstream in(ErrFile, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string Capture(const std::vector<std::string>& argv, const std::vector<std::string>& env, int* exitCode) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    try {
        pid = Spawn(argv, env, &actions);
    } catch (...) {
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[0]);
        ::close(out[1]);
        // A program that cannot be started is reported like a shell's "command not found", with
        // 127 and no output, instead of an exception.
        if (exitCode) *exitCode = 127;
        return "";
    }
    // The parent's write end is closed next; while it stayed open, read would not see the end of
    // the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    // No helper may hang a test: after 30 s it is stopped.
    std::string text;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        // Recomputed on each turn, so the 30 s cover the whole run and not each wait for data.
        int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
        if (ms <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        // A timeout or an interrupted poll goes back to the deadline check above.
        if (::poll(&p, 1, ms) <= 0) continue;
        char buf[65536];
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n > 0) text.append(buf, static_cast<size_t>(n));
        else if (n < 0 && errno == EINTR) continue;
        else break;
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return text;
}

// --- X ------------------------------------------------------------------------------------------

std::vector<std::string> WindowsOf(pid_t pid, const std::string& titlePattern) {
    // --all makes xdotool demand both the process id and the title; without it, either match would
    // do.
    std::string out = Capture({"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(pid), "--name",
                               titlePattern},
                              {"DISPLAY=" + Services().Display});
    std::vector<std::string> ids;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) ids.push_back(line);
    return ids;
}

// Searches at least once, even with seconds = 0, and returns the first window found or an empty
// text on timeout.
std::string WaitForWindow(pid_t pid, const std::string& titlePattern, double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    do {
        auto ids = WindowsOf(pid, titlePattern);
        if (!ids.empty()) return ids.front();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < until);
    return "";
}

void PressKeys(const std::string& window, const std::string& keys) {
    const std::vector<std::string> env{"DISPLAY=" + Services().Display};
    // The key command below names no window, so the keys go to whichever has the focus; the pause
    // gives the change time to take effect.
    Capture({"xdotool", "windowfocus", window}, env);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Capture({"xdotool", "key", "--clearmodifiers", keys}, env);
}

int TGreyImage::CountDarker(unsigned char threshold) const {
    return static_cast<int>(std::count_if(Pixels.begin(), Pixels.end(), [&](unsigned char v) { return v < threshold; }));
}

int TGreyImage::DistinctValues() const {
    return static_cast<int>(std::set<unsigned char>(Pixels.begin(), Pixels.end()).size());
}

TGreyImage Screenshot(const std::string& window) {
    std::string pgm = Capture({"import", "-window", window, "-depth", "8", "pgm:-"}, {"DISPLAY=" + Services().Display});
    TGreyImage image;
    std::istringstream in(pgm);
    std::string magic;
    int maxValue = 0;
    in >> magic >> image.Width >> image.Height >> maxValue;
    // Exactly one blank separates the header from the pixels. Skipping more would swallow pixel
    // bytes that happen to look like blanks.
    in.get();
    // A failed capture gives empty text and ends here too. A maximum of 255 means one byte a
    // pixel, which the size computed below relies on.
    if (magic != "P5" || image.Width <= 0 || image.Height <= 0 || maxValue != 255) return TGreyImage{};
    image.Pixels.resize(static_cast<size_t>(image.Width) * static_cast<size_t>(image.Height));
    in.read(reinterpret_cast<char*>(image.Pixels.data()), static_cast<std::streamsize>(image.Pixels.size()));
    if (in.gcount() != static_cast<std::streamsize>(image.Pixels.size())) return TGreyImage{};
    return image;
}

TFakeDisplay::TFakeDisplay() {
    ::mkdir("/tmp/.X11-unix", 01777);
    for (int n = 150; n < 200 && Fd < 0; ++n) {
        std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
        // A socket or a lock file marks a display number as taken, so both are checked before
        // binding.
        if (fs::exists(path) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
        // Non-blocking, so that accept4 in Connected() returns at once when no client is waiting.
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 8) == 0) {
            // Set only after bind and listen have succeeded. The destructor goes by Fd, so it
            // removes only a socket file made here.
            Fd = fd;
            Number = n;
            Path = path;
        } else {
            ::close(fd);
        }
    }
}

TFakeDisplay::~TFakeDisplay() {
    if (Fd >= 0) {
        ::close(Fd);
        ::unlink(Path.c_str());
    }
}

// Empties the queue of waiting clients and closes each without an X reply. Seen stays set, so
// later calls still report an earlier connection.
bool TFakeDisplay::Connected() {
    if (Fd < 0) return false;
    for (;;) {
        int c = ::accept4(Fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) break;
        Seen = true;
        ::close(c);
    }
    return Seen;
}

}  // namespace shelltest
