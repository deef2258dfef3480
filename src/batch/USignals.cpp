#include "USignals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace batchrun {

volatile sig_atomic_t StopSignal = 0;
int SignalPipe[2] = {-1, -1};

namespace {

void OnStopSignal(int sig) {
    if (!StopSignal) StopSignal = sig;
    if (SignalPipe[1] >= 0) {
        int saved = errno;
        ssize_t ignored = ::write(SignalPipe[1], "x", 1);
        (void)ignored;
        errno = saved;
    }
}

}  // namespace

TSignalGuard::TSignalGuard() {
    StopSignal = 0;
    if (::pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) SignalPipe[0] = SignalPipe[1] = -1;
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, &OldInt);
    ::sigaction(SIGTERM, &sa, &OldTerm);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &OldPipe);
}

TSignalGuard::~TSignalGuard() {
    ::sigaction(SIGINT, &OldInt, nullptr);
    ::sigaction(SIGTERM, &OldTerm, nullptr);
    ::sigaction(SIGPIPE, &OldPipe, nullptr);
    for (int& fd : SignalPipe)
        if (fd >= 0) ::close(fd), fd = -1;
}

void WaitUnlessStopped(int milliseconds) {
    struct pollfd fd {SignalPipe[0], POLLIN, 0};
    ::poll(&fd, SignalPipe[0] >= 0 ? 1 : 0, milliseconds);
}

}  // namespace batchrun
