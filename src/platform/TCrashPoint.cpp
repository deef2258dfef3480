#include "TCrashPoint.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace {
bool WorkerProcess = false;
}

void MarkWorkerProcess() { WorkerProcess = true; }

void CrashPoint(const char* point) {
    static const char* spec = std::getenv("BILLPRINT_TEST_CRASH");
    if (!spec || !*spec) return;
    static std::atomic<int> passes = 0;  // a worker passes points on two threads
    std::string s = spec;
    std::string name = s.substr(0, s.find(':'));
    if (name != point) return;
    int nth = s.find(':') == std::string::npos ? 1 : std::atoi(s.c_str() + s.find(':') + 1);
    if (++passes < nth) return;
    // A worker takes its parent, the run, along.
    if (WorkerProcess) ::kill(::getppid(), SIGKILL);
    ::raise(SIGKILL);
}
