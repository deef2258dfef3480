#include "TOutputFile.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "TEngineError.h"

namespace {

// ---- Removing temporary files when a signal ends the process ----
//
// The handler may only use async-signal-safe calls, so the paths live in fixed slots that it
// walks without taking any lock.

constexpr int MaxPending = 16;

struct TPendingFile {
    std::atomic<bool> Used{false};
    char Path[PATH_MAX] = {};
};

TPendingFile Pending[MaxPending];

constexpr int CleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction PreviousActions[3];
std::atomic<bool> HandlersInstalled{false};

void RemovePendingFiles(int signal) {
    for (auto& file : Pending)
        if (file.Used.load()) ::unlink(file.Path);
    // Then the signal does what it did before we caught it (normally: it ends the process).
    for (int i = 0; i < 3; ++i)
        if (CleanupSignals[i] == signal) ::sigaction(signal, &PreviousActions[i], nullptr);
    ::raise(signal);
}

void InstallHandlers() {
    if (HandlersInstalled.exchange(true)) return;
    for (int i = 0; i < 3; ++i) {
        struct sigaction current {};
        ::sigaction(CleanupSignals[i], nullptr, &current);
        PreviousActions[i] = current;
        if (current.sa_handler == SIG_IGN) continue;  // ignored (nohup): it will not end us
        struct sigaction action {};
        action.sa_handler = RemovePendingFiles;
        sigemptyset(&action.sa_mask);
        for (int s : CleanupSignals) sigaddset(&action.sa_mask, s);
        ::sigaction(CleanupSignals[i], &action, nullptr);
    }
}

// Blocks the clean-up signals while a temporary file is created and recorded, so that none can
// slip between the two.
class TBlockedSignals {
public:
    TBlockedSignals() {
        sigset_t set;
        sigemptyset(&set);
        for (int s : CleanupSignals) sigaddset(&set, s);
        ::sigprocmask(SIG_BLOCK, &set, &Old);
    }
    ~TBlockedSignals() { ::sigprocmask(SIG_SETMASK, &Old, nullptr); }

private:
    sigset_t Old;
};

int RecordPending(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < MaxPending; ++i) {
        if (Pending[i].Used.load()) continue;
        std::memcpy(Pending[i].Path, path.c_str(), path.size() + 1);
        Pending[i].Used.store(true);
        return i;
    }
    return -1;  // more files open at once than slots: written all the same, just not cleaned up
}

void ForgetPending(int& slot) {
    if (slot >= 0) Pending[slot].Used.store(false);
    slot = -1;
}

// ---- The target ----

std::string Failure(const std::string& target, const std::string& why) {
    return "无法写入文件 " + target + ": " + why;
}

const char* NotRegularKind(mode_t mode) {
    if (S_ISDIR(mode)) return "它是目录";
    if (S_ISFIFO(mode)) return "它是命名管道";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "它是设备";
    if (S_ISSOCK(mode)) return "它是套接字";
    return "它不是普通文件";
}

// The temporary file's name: hidden, beside the target, so that the rename stays on one file
// system and a folder watcher skips it. A long name is shortened (on a character boundary).
std::string TemporaryTemplate(const std::string& target) {
    const size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? "." : target.substr(0, slash);
    if (slash == 0) dir = "/";
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    constexpr size_t MaxBase = 200;
    if (base.size() > MaxBase) {
        size_t cut = MaxBase;
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
        base.resize(cut);
    }
    return (dir == "/" ? dir : dir + "/") + "." + base + ".tmp-XXXXXX";
}

constexpr size_t BufferSize = 1 << 16;

}  // namespace

void IgnoreOutputSignals() {
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
}

TOutputFile::TOutputFile(std::string target) : TargetPath(std::move(target)) {
    if (TargetPath.empty()) throw EEngineError(Failure(TargetPath, "没有文件名"));
    Buffer.reserve(BufferSize);
    if (ToStandardOutput()) {
        Fd = STDOUT_FILENO;
        return;
    }
    if (TargetPath.back() == '/') throw EEngineError(Failure(TargetPath, "它是目录"));
    struct stat info {};
    if (::lstat(TargetPath.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode))
            throw EEngineError(Failure(TargetPath, std::string(NotRegularKind(info.st_mode)) + "，不是普通文件"));
    } else if (errno != ENOENT) {
        throw EEngineError(Failure(TargetPath, std::strerror(errno)));
    }

    InstallHandlers();
    std::string name = TemporaryTemplate(TargetPath);
    {
        TBlockedSignals blocked;
        Fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (Fd < 0) {
            int error = errno;
            throw EEngineError(Failure(TargetPath, std::strerror(error)));
        }
        TempPath = name;
        Slot = RecordPending(TempPath);
    }
    // Exactly 0600, whatever the umask.
    if (::fchmod(Fd, 0600) != 0) Fail(errno);
}

TOutputFile::~TOutputFile() {
    if (!Done) Abort();
}

bool TOutputFile::Flush() {
    const char* data = Buffer.data();
    size_t length = Buffer.size();
    while (length > 0) {
        ssize_t n = ::write(Fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            WriteError = errno;
            Buffer.clear();
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    Buffer.clear();
    return true;
}

bool TOutputFile::Write(const void* data, size_t length) {
    if (Done || WriteError) return false;
    if (Buffer.size() + length > BufferSize && !Flush()) return false;
    if (length >= BufferSize) {
        Buffer.assign(static_cast<const char*>(data), length);
        return Flush();
    }
    Buffer.append(static_cast<const char*>(data), length);
    return true;
}

void TOutputFile::Close() {
    if (Fd >= 0 && Fd != STDOUT_FILENO) ::close(Fd);
    Fd = -1;
}

void TOutputFile::Fail(int error) {
    Abort();
    throw EEngineError(Failure(TargetPath, std::strerror(error)));
}

void TOutputFile::Abort() {
    Close();
    if (!TempPath.empty()) ::unlink(TempPath.c_str());
    ForgetPending(Slot);
    TempPath.clear();
    Done = true;
}

void TOutputFile::Commit() {
    if (Done) throw EEngineError(Failure(TargetPath, "文件已关闭"));
    if (!WriteError) Flush();
    if (WriteError) Fail(WriteError);
    if (ToStandardOutput()) {
        Done = true;
        Fd = -1;
        return;
    }
    if (::fsync(Fd) != 0) Fail(errno);
    const int fd = Fd;
    Fd = -1;
    if (::close(fd) != 0) Fail(errno);
    if (::rename(TempPath.c_str(), TargetPath.c_str()) != 0) Fail(errno);
    ForgetPending(Slot);
    TempPath.clear();
    Done = true;

    // The rename itself reaches the disk with the folder.
    const size_t slash = TargetPath.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : TargetPath.substr(0, slash);
    int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}
