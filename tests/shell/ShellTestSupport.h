// What the printing and window tests share: the services that tests/shell/services.sh starts
// (a private CUPS server with a PDF-writing default queue, an empty one, an X server), CUPS jobs
// and the PDFs the queue writes, child processes, X windows and screenshots.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/TPageModel.h"

namespace shelltest {

// The services of one tests/shell/services.sh instance, read from the services.env that
// BILLPRINT_TEST_SERVICES names. The test program points CUPS_SERVER at the instance's private
// CUPS server before anything asks CUPS, for itself and the programs it starts.
struct TServices {
    bool Required = false;  // BILLPRINT_TEST_SERVICES was set: a missing service is a failure
    std::string File;       // the services.env that was read ("" when none)
    std::string Cups;       // socket of the private CUPS server with the test queues
    std::string Queue;      // the PDF-writing queue, that server's default destination
    std::string QueueFile;  // where that queue writes each job (the file holds the latest job)
    std::string Rejecting;  // a queue that refuses every job
    std::string EmptyCups;  // socket of a private CUPS server without printers
    std::string Display;    // the X display, e.g. ":1"
    std::string Lock;       // the lock file of this instance's tests
};
const TServices& Services();

// "" when the service can be used, otherwise why not (said in a skip or failure message).
std::string CupsProblem();
std::string DisplayProblem();

// Serialises the tests that use the services of one instance (the default queue and its output
// file, the X screen) across the test processes that ctest runs side by side.
class TServicesLock {
public:
    TServicesLock();
    ~TServicesLock();
    TServicesLock(const TServicesLock&) = delete;
    TServicesLock& operator=(const TServicesLock&) = delete;

private:
    int Fd = -1;
};

// A4 pages, each with a black square in two opposite corners of the printable area (so that
// the extent of the ink shows the page's scale and position) and a 50 x 30 px black block at
// BlockX(n), BlockY(n) that tells the pages apart, with the text "第 n 页".
TPageModel MarkedPages(int count);
inline int BlockX(int page) { return 100 + 200 * (page - 1); }
inline int BlockY(int page) { return 200 + 300 * (page - 1); }
constexpr int kBlockW = 50, kBlockH = 30;

// --- CUPS -----------------------------------------------------------------------------------------
// The highest job id the test server has handed out so far (0 before the first job).
int NewestJobId();
// Jobs of the test queue with an id above `after` (whose name holds `named`, when given): other
// test programs may print at the same time.
std::vector<int> JobsAfter(int after, const std::string& named = "");
// A job's attributes as text ("print-scaling" -> "none"), empty when the job is unknown.
std::map<std::string, std::string> JobAttributes(int jobId);
// The program's jobs on the test queue since `after` whose document reached the server.
std::vector<int> AcceptedJobsAfter(int after);
// Waits until the queue has written the PDF of the job; returns the path of a copy made for the
// test, or "" when the job failed or did not end within the time.
std::string WaitForJobPdf(int jobId, int timeoutSeconds = 120);

// The extent of everything printed on a page, in pixels at 96 dpi from the paper's corner.
struct TInkBox {
    int Left = -1, Top = -1, Right = -1, Bottom = -1;
    bool Empty() const { return Left < 0; }
};
TInkBox InkBox(const std::string& pdfPath, int page);

// --- processes --------------------------------------------------------------------------------
// A program started in the background; stdout and stderr go to files. Killed when destroyed.
class TChild {
public:
    // env: extra "K=V" entries; DISPLAY and WAYLAND_DISPLAY are removed unless given there.
    TChild(const std::vector<std::string>& argv, const std::vector<std::string>& env);
    ~TChild();
    TChild(const TChild&) = delete;
    TChild& operator=(const TChild&) = delete;

    pid_t Pid() const { return ChildPid; }
    bool Running();
    // The exit status, or -1 when it has not ended within the time.
    int Wait(double seconds);
    std::string Stderr() const;

private:
    pid_t ChildPid = -1;
    int Status = -1;
    bool Ended = false;
    std::string OutFile, ErrFile;
};

// Runs a program to its end; returns its standard output (exit status in *exitCode).
std::string Capture(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                    int* exitCode = nullptr);

// --- X ------------------------------------------------------------------------------------------
// Visible windows of the process whose title matches the pattern (a regular expression).
std::vector<std::string> WindowsOf(pid_t pid, const std::string& titlePattern);
// Waits for such a window; "" after the timeout.
std::string WaitForWindow(pid_t pid, const std::string& titlePattern, double seconds);
// Gives the window the keyboard focus and types the keys (xdotool key names: "Escape", "ctrl+p").
void PressKeys(const std::string& window, const std::string& keys);

// A grey picture (255 white, 0 black).
struct TGreyImage {
    int Width = 0, Height = 0;
    std::vector<unsigned char> Pixels;
    unsigned char At(int x, int y) const { return Pixels[static_cast<size_t>(y) * static_cast<size_t>(Width) + static_cast<size_t>(x)]; }
    int CountDarker(unsigned char threshold) const;
    int DistinctValues() const;
};
// The window's pixels as they are on the screen.
TGreyImage Screenshot(const std::string& window);

// A display nobody answers: a listening socket for X display :N. Connected() tells whether any
// program tried to open the display (and turns it away, so that the program gives up).
class TFakeDisplay {
public:
    TFakeDisplay();
    ~TFakeDisplay();
    TFakeDisplay(const TFakeDisplay&) = delete;
    TFakeDisplay& operator=(const TFakeDisplay&) = delete;
    std::string Name() const { return ":" + std::to_string(Number); }
    bool Ok() const { return Fd >= 0; }
    // Accepts and closes waiting connections; true when there was at least one so far.
    bool Connected();

private:
    int Number = -1;
    int Fd = -1;
    std::string Path;
    bool Seen = false;
};

}  // namespace shelltest

// In a test: skips (or fails, when the services are required) unless the service is usable.
#define SHELLTEST_NEED(problem)                                             \
    do {                                                                    \
        const std::string shelltestWhy = (problem);                         \
        if (!shelltestWhy.empty()) {                                        \
            if (::shelltest::Services().Required) FAIL() << shelltestWhy;   \
            GTEST_SKIP() << shelltestWhy;                                   \
        }                                                                   \
    } while (0)
#define NEED_CUPS() SHELLTEST_NEED(::shelltest::CupsProblem())
#define NEED_DISPLAY() SHELLTEST_NEED(::shelltest::DisplayProblem())
