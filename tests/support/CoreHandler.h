// A core handler for the tests that crash a process holding secrets: while it is held, the
// kernel pipes every core dump of the machine to a script that writes it to Folder/core.PID.
// core_pattern is machine-wide: it is set only while a lock file (/run/lock) is held, so no two
// such tests (of any build tree) change it at once, and it is put back as it was when the handler
// is dropped.
#pragma once

#include <sys/types.h>

#include <string>

namespace testsupport {

class TCoreHandler {
public:
    TCoreHandler();
    ~TCoreHandler();
    TCoreHandler(const TCoreHandler&) = delete;
    TCoreHandler& operator=(const TCoreHandler&) = delete;

    // Whether core_pattern could be set; Why says what stood in the way when not.
    bool Ready() const { return Set; }
    std::string Why;

    // The core of a process that has ended (and been waited for), once it is written whole; empty
    // when none came.
    std::string CoreOf(pid_t pid) const;

    std::string Folder;

private:
    int LockFd = -1;
    bool Set = false;
    std::string Saved;
};

}  // namespace testsupport
