#include "CoreHandler.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace testsupport {

namespace {

const char* const PatternFile = "/proc/sys/kernel/core_pattern";

bool WritePattern(const std::string& pattern) {
    std::ofstream out(PatternFile);
    out << pattern << "\n";
    out.close();
    return out.good();
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TCoreHandler::TCoreHandler() {
    if (::geteuid() != 0) {
        Why = "only root can set " + std::string(PatternFile);
        return;
    }
    LockFd = ::open("/run/lock/billprint-test-core-pattern.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (LockFd < 0 || ::flock(LockFd, LOCK_EX) != 0) {
        Why = "cannot take /run/lock/billprint-test-core-pattern.lock";
        return;
    }
    // A short path: the pattern may hold 127 characters.
    char folder[] = "/tmp/bp-cores-XXXXXX";
    if (!::mkdtemp(folder)) {
        Why = "cannot make a folder in /tmp";
        return;
    }
    Folder = folder;
    const std::string script = Folder + "/handler";
    {
        std::ofstream out(script);
        out << "#!/bin/sh\ncat > \"$1/core.$2.part\" && mv \"$1/core.$2.part\" \"$1/core.$2\"\n";
    }
    ::chmod(script.c_str(), 0700);
    Saved = Slurp(PatternFile);
    while (!Saved.empty() && Saved.back() == '\n') Saved.pop_back();
    if (!WritePattern("|" + script + " " + Folder + " %p")) {
        Why = std::string("cannot write ") + PatternFile;
        return;
    }
    Set = Slurp(PatternFile).rfind("|" + script, 0) == 0;
    if (!Set) Why = std::string(PatternFile) + " did not take the handler";
}

TCoreHandler::~TCoreHandler() {
    if (!Saved.empty()) WritePattern(Saved);
    if (!Folder.empty()) std::filesystem::remove_all(Folder);
    if (LockFd >= 0) ::close(LockFd);
}

std::string TCoreHandler::CoreOf(pid_t pid) const {
    // A process that is dumped waits, as it dies, until the handler has read its core: once it has
    // ended, a handler that got one has begun writing it.
    const std::string path = Folder + "/core." + std::to_string(pid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::filesystem::exists(path)) return Slurp(path);
        if (!std::filesystem::exists(path + ".part")) return "";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
}

}  // namespace testsupport
