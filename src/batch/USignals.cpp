/*
 * Turns signals into flags and a pipe byte that wakes a poll. TSignalGuard clears the flags and
 * opens the pipe before installing the handler, and its destructor puts the old handlers back.
 * This state is global, so only one guard may live at a time.
 */
#include "USignals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace batchrun {

volatile sig_atomic_t StopSignal = 0;
volatile sig_atomic_t ReloadAsked = 0;
namespace {
volatile sig_atomic_t HangupReloads = 0;
}  // namespace
int SignalPipe[2] = {-1, -1};

namespace {

void OnStopSignal(int sig) {
    // Without reloads SIGHUP stops too; the first stop signal is kept.
    if (sig == SIGHUP && HangupReloads)
        ReloadAsked = 1;
    else if (!StopSignal)
        StopSignal = sig;
    if (SignalPipe[1] >= 0) {
        int saved = errno;
        ssize_t ignored = ::write(SignalPipe[1], "x", 1);
        (void)ignored;
        errno = saved;
    }
}

}  // namespace

TSignalGuard::TSignalGuard(bool reloadOnHangup) {
    StopSignal = 0;
    ReloadAsked = 0;
    HangupReloads = reloadOnHangup ? 1 : 0;
    int ends[2];
    // Non-blocking, so a full pipe cannot hang the handler.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        ReadEnd.Reset(ends[0]);
        WriteEnd.Reset(ends[1]);
    }
    SignalPipe[0] = ReadEnd.Get();
    SignalPipe[1] = WriteEnd.Get();
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, &OldInt);
    ::sigaction(SIGTERM, &sa, &OldTerm);
    ::sigaction(SIGHUP, &sa, &OldHup);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &OldPipe);
}

// Old handlers return first, so OnStopSignal cannot write to a closed end.
TSignalGuard::~TSignalGuard() {
    ::sigaction(SIGINT, &OldInt, nullptr);
    ::sigaction(SIGTERM, &OldTerm, nullptr);
    ::sigaction(SIGHUP, &OldHup, nullptr);
    ::sigaction(SIGPIPE, &OldPipe, nullptr);
    // The ends themselves close after this, when the members go.
    SignalPipe[0] = SignalPipe[1] = -1;
}

// A signal or an unread byte ends the wait early, so callers check StopSignal themselves.
void WaitUnlessStopped(int milliseconds) {
    struct pollfd fd {SignalPipe[0], POLLIN, 0};
    ::poll(&fd, SignalPipe[0] >= 0 ? 1 : 0, milliseconds);
}

}  // namespace batchrun
