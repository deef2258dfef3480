// A mass run's stop signals: SIGINT and SIGTERM let the documents in hand finish, then the run
// stops. A signal also writes a byte to a pipe, so that a run waiting on its workers (or pausing
// for the CUPS server or the mail relay) wakes at once. SIGHUP asks a watching run (a service)
// for a reload instead: it rereads its files between jobs and goes on; a run that ends by itself
// takes SIGHUP (its terminal gone) as a stop like SIGTERM.
#pragma once

#include <signal.h>

#include "../platform/TFileDescriptor.h"

namespace batchrun {

// The signal that asked the run to stop (0: none yet), and the pipe the handler writes to (its
// ends -1 when it could not be made, or outside a TSignalGuard's lifetime).
extern volatile sig_atomic_t StopSignal;
// Set by SIGHUP; the run clears it when it takes the reload in hand.
extern volatile sig_atomic_t ReloadAsked;
extern int SignalPipe[2];

// Catches SIGINT, SIGTERM and SIGHUP for the run's lifetime; SIGPIPE is ignored (a closed connection
// is an error to report, not a reason to die).
class TSignalGuard {
public:
    // reloadOnHangup: SIGHUP sets ReloadAsked; otherwise it stops the run.
    explicit TSignalGuard(bool reloadOnHangup);
    ~TSignalGuard();
    TSignalGuard(const TSignalGuard&) = delete;
    TSignalGuard& operator=(const TSignalGuard&) = delete;

private:
    struct sigaction OldInt {}, OldTerm {}, OldHup {}, OldPipe {};
    // The pipe's ends, published in SignalPipe while the guard lives.
    TFileDescriptor ReadEnd, WriteEnd;
};

// Waits up to `milliseconds`, less when a stop signal arrives meanwhile.
void WaitUnlessStopped(int milliseconds);

}  // namespace batchrun
