#include "TOutputFile.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "ERunError.h"
#include "TFileDescriptor.h"

namespace {

// ---- Removing named temporary files when a signal ends the process ----
//
// The handler may only use async-signal-safe calls, so the paths live in fixed slots that it
// walks without taking any lock.

constexpr int MaxPending = 16;

struct TPendingFile {
    std::atomic<bool> Used{false};
    pid_t Owner = 0;  // a child forked meanwhile (a mass run's worker) leaves its parent's files be
    int Dir = AT_FDCWD;  // Path is relative to this folder's descriptor
    char Path[PATH_MAX] = {};
};

TPendingFile Pending[MaxPending];

constexpr int CleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
std::atomic<bool> HandlerInstalled[3] = {false, false, false};

void RemovePendingFiles(int signal) {
    const pid_t self = ::getpid();
    for (auto& file : Pending)
        if (file.Used.load() && file.Owner == self) ::unlinkat(file.Dir, file.Path, 0);
    // Then the signal ends the process, as it would have without us.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Only a signal that would end the process is taken: one that is ignored (nohup, a mass run's
// workers) or that the program handles itself (a mass run stops at its next job) is left alone,
// and the files are then removed by their owners on the way out.
void InstallHandlers() {
    for (int i = 0; i < 3; ++i) {
        if (HandlerInstalled[i].load()) continue;
        struct sigaction current {};
        ::sigaction(CleanupSignals[i], nullptr, &current);
        if (current.sa_handler != SIG_DFL || (current.sa_flags & SA_SIGINFO)) continue;
        struct sigaction action {};
        action.sa_handler = RemovePendingFiles;
        sigemptyset(&action.sa_mask);
        for (int s : CleanupSignals) sigaddset(&action.sa_mask, s);
        ::sigaction(CleanupSignals[i], &action, nullptr);
        HandlerInstalled[i].store(true);
    }
}

// Blocks the clean-up signals while a named file is created and recorded, so that none can slip
// between the two.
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

int RecordPending(int dir, const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    // Two threads may record files at once (a mass run's worker writes one while it finishes
    // another); the signal handler only reads.
    static std::mutex recording;
    std::lock_guard lock(recording);
    for (int i = 0; i < MaxPending; ++i) {
        if (Pending[i].Used.load()) continue;
        Pending[i].Dir = dir;
        std::memcpy(Pending[i].Path, path.c_str(), path.size() + 1);
        Pending[i].Owner = ::getpid();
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

bool UnnamedFiles = true;

std::string Failure(const std::string& target, const std::string& why) {
    return "无法写入文件 " + target + ": " + why;
}

// What the target's name alone can be refused for by its folder's file system.
bool NameRefused(int error) { return error == ENAMETOOLONG || error == EILSEQ || error == EINVAL; }

const char* NotRegularKind(mode_t mode) {
    if (S_ISDIR(mode)) return "它是目录";
    if (S_ISFIFO(mode)) return "它是命名管道";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "它是设备";
    if (S_ISSOCK(mode)) return "它是套接字";
    return "它不是普通文件";
}

// The hidden name of a file beside the target: "<folder>/.<name><suffix>", so that the rename
// stays on one file system and a folder watcher skips it. A long name is shortened (on a
// character boundary).
std::string HiddenBeside(const std::string& target, const char* suffix) {
    const size_t slash = target.rfind('/');
    const std::string dir = FolderOf(target);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    constexpr size_t MaxBase = 200;
    if (base.size() > MaxBase) {
        size_t cut = MaxBase;
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
        base.resize(cut);
    }
    return (dir == "/" ? dir : dir + "/") + "." + base + suffix;
}

// Replaces the template's trailing "XXXXXX" with random letters and digits.
void FillTemplate(std::string& name) {
    static const char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[6] = {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        static unsigned counter = 0;
        const unsigned seed = static_cast<unsigned>(::getpid()) * 2654435761u + ++counter * 40503u;
        for (size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(seed >> (i * 5));
    }
    for (size_t i = 0; i < sizeof random; ++i) name[name.size() - 6 + i] = Letters[random[i] % (sizeof Letters - 1)];
}

// Makes a folder's entries durable: 0, or the errno of the failing step; openFailed says which.
int SyncFolderError(int base, const std::string& dir, bool& openFailed) {
    const TFileDescriptor folder(::openat(base, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    openFailed = !folder.IsOpen();
    if (openFailed) return errno;
    const int rc = ::fsync(folder.Get());
    const int error = errno;
    return rc != 0 && error != EINVAL ? error : 0;
}

constexpr size_t BufferSize = 1 << 16;

}  // namespace

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void IgnoreOutputSignals() {
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
}

void SyncFolder(const std::string& dir) {
    bool openFailed = false;
    if (int error = SyncFolderError(AT_FDCWD, dir, openFailed))
        throw ERunError((openFailed ? "无法打开目录 " : "无法写入目录 ") + dir + ": " + std::strerror(error));
}

std::string TOutputFile::PartPath(const std::string& target) { return HiddenBeside(target, ".part"); }

void TOutputFile::UseUnnamedFiles(bool use) { UnnamedFiles = use; }

TOutputFile::TOutputFile(std::string target) : TargetPath(std::move(target)) {
    Name = TargetPath;
    Open();
}

TOutputFile::TOutputFile(int folderFd, std::string name, std::string shownAs)
    : TargetPath(std::move(shownAs)), Name(std::move(name)), Folder(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0)) {
    if (!Folder.IsOpen()) throw ERunError(Failure(TargetPath, std::strerror(errno)));
    Open();
}

void TOutputFile::Open() {
    if (TargetPath.empty() || Name.empty()) throw ERunError(Failure(TargetPath, "没有文件名"));
    Buffer.reserve(BufferSize);
    if (ToStandardOutput()) return;  // written through descriptor 1 until Done
    if (Name.back() == '/') throw ERunError(Failure(TargetPath, "它是目录"));
    struct stat info {};
    if (::fstatat(DirFd(), Name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode))
            throw ERunError(Failure(TargetPath, std::string(NotRegularKind(info.st_mode)) + "，不是普通文件"));
    } else if (errno == ENAMETOOLONG) {
        throw EOutputNameRefused(Failure(TargetPath, std::strerror(errno)));
    } else if (errno != ENOENT) {
        throw ERunError(Failure(TargetPath, std::strerror(errno)));
    }

    InstallHandlers();
    // An unnamed file first: killed while writing, the process leaves nothing behind.
    if (UnnamedFiles) File.Reset(::openat(DirFd(), FolderOf(Name).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (!File.IsOpen()) {
        // A file system without unnamed files (or a folder that cannot be written, which the
        // named file then reports): a hidden file beside the target from the start.
        TBlockedSignals blocked;
        std::string name;
        for (int attempt = 0; !File.IsOpen(); ++attempt) {
            name = HiddenBeside(Name, ".tmp-XXXXXX");
            FillTemplate(name);
            File.Reset(::openat(DirFd(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!File.IsOpen() && (errno != EEXIST || attempt >= 100)) throw ERunError(Failure(TargetPath, std::strerror(errno)));
        }
        TempPath = name;
        Slot = RecordPending(DirFd(), TempPath);
    }
    // Exactly 0600, whatever the umask.
    if (::fchmod(File.Get(), 0600) != 0) Fail(errno);
}

TOutputFile::~TOutputFile() {
    if (!Done) Abort();
}

int TOutputFile::Fd() const {
    if (ToStandardOutput()) return Done ? -1 : STDOUT_FILENO;
    return File.Get();
}

bool TOutputFile::Flush() {
    const char* data = Buffer.data();
    size_t length = Buffer.size();
    while (length > 0) {
        ssize_t n = ::write(Fd(), data, length);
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

void TOutputFile::StartFlush() {
    if (Done || Prepared || ToStandardOutput() || WriteError) return;
    // A failure here is said by the Commit or Prepare that follows.
    if (Flush()) ::sync_file_range(Fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool TOutputFile::Write(const void* data, size_t length) {
    if (Done || Prepared || WriteError) return false;
    if (Buffer.size() + length > BufferSize && !Flush()) return false;
    if (length >= BufferSize) {
        Buffer.assign(static_cast<const char*>(data), length);
        return Flush();
    }
    Buffer.append(static_cast<const char*>(data), length);
    return true;
}

void TOutputFile::CheckWrites() {
    if (WriteError) Fail(WriteError);
}

void TOutputFile::Close() { File.Reset(); }

void TOutputFile::Fail(int error) {
    Abort();
    throw ERunError(Failure(TargetPath, std::strerror(error)));
}

void TOutputFile::SetMode(mode_t mode) {
    if (Fd() >= 0 && ::fchmod(Fd(), mode) != 0) Fail(errno);
}

void TOutputFile::Abort() {
    Close();
    if (!TempPath.empty()) ::unlinkat(DirFd(), TempPath.c_str(), 0);
    ForgetPending(Slot);
    TempPath.clear();
    Done = true;
}

// Everything written reaches the disk; the first failed write is reported here.
void TOutputFile::FlushToDisk() {
    if (Done) throw ERunError(Failure(TargetPath, "文件已关闭"));
    if (!WriteError) Flush();
    if (WriteError) Fail(WriteError);
    if (!ToStandardOutput() && ::fsync(Fd()) != 0) Fail(errno);
}

// Gives the file the name `name` beside the target (an unnamed file is linked there, a named one
// renamed): 0, or the errno of the failure. forSignals: the signal clean-up removes it until it
// is renamed over the target.
int TOutputFile::GiveName(const std::string& name, bool forSignals) {
    TBlockedSignals blocked;
    if (TempPath.empty()) {
        const std::string self = "/proc/self/fd/" + std::to_string(File.Get());
        if (::linkat(AT_FDCWD, self.c_str(), DirFd(), name.c_str(), AT_SYMLINK_FOLLOW) != 0) return errno;
    } else if (::renameat(DirFd(), TempPath.c_str(), DirFd(), name.c_str()) != 0) {
        return errno;
    }
    ForgetPending(Slot);
    TempPath = name;
    if (forSignals) Slot = RecordPending(DirFd(), TempPath);
    return 0;
}

std::string TOutputFile::Prepare() {
    if (ToStandardOutput()) throw ERunError(Failure(TargetPath, "标准输出没有文件名"));
    FlushToDisk();
    if (!Prepared) {
        const std::string part = PartPath(Name);
        if (TempPath.empty()) ::unlinkat(DirFd(), part.c_str(), 0);  // left by a run killed before its Commit
        // The caller may record the prepared file (a mass run's journal) and finish it after a
        // crash: from now on a signal leaves it where it is.
        if (int error = GiveName(part, false)) Fail(error);
        Prepared = true;
    }
    return TempPath;
}

void TOutputFile::Commit(bool syncFolder) {
    if (Done) throw ERunError(Failure(TargetPath, "文件已关闭"));
    if (ToStandardOutput()) {
        FlushToDisk();
        Done = true;
        return;
    }
    if (!Prepared) {
        FlushToDisk();
        // An unnamed file takes a target that is not there yet in one step: killed at any moment,
        // the process leaves the whole file or nothing.
        if (TempPath.empty() && LinkUnnamedAsTarget()) {
            Done = true;
            SyncAfterCommit(syncFolder);
            return;
        }
        // It cannot replace a file in one step: it is linked under a hidden name of its own
        // first, which no other writer of the same target can take.
        for (int attempt = 0; TempPath.empty(); ++attempt) {
            std::string name = HiddenBeside(Name, ".tmp-XXXXXX");
            FillTemplate(name);
            const int error = GiveName(name, true);
            if (error && (error != EEXIST || attempt >= 100)) Fail(error);
        }
    }
    // Closed by hand, not by the holder: on a network file system a failed close can mean the
    // data never reached the server.
    int error = ::close(File.Release()) != 0 ? errno : 0;
    const bool renameFailed = !error && ::renameat(DirFd(), TempPath.c_str(), DirFd(), Name.c_str()) != 0;
    if (renameFailed) error = errno;
    if (error) {
        const std::string message = Failure(TargetPath, std::strerror(error));
        // A prepared file stays until Abort or the destructor: its caller may have recorded it.
        if (!Prepared) Abort();
        if (renameFailed && NameRefused(error)) throw EOutputNameRefused(message);
        throw ERunError(message);
    }
    ForgetPending(Slot);
    TempPath.clear();
    Done = true;
    SyncAfterCommit(syncFolder);
}

bool TOutputFile::LinkUnnamedAsTarget() {
    {
        TBlockedSignals blocked;
        const std::string self = "/proc/self/fd/" + std::to_string(File.Get());
        // Any failure (a file there already, a name the folder refuses) takes the other way,
        // which reports it.
        if (::linkat(AT_FDCWD, self.c_str(), DirFd(), Name.c_str(), AT_SYMLINK_FOLLOW) != 0) return false;
    }
    if (::close(File.Release()) != 0) {  // see Commit: its error counts
        const int error = errno;
        ::unlinkat(DirFd(), Name.c_str(), 0);  // ours: the name was free a moment ago
        Done = true;
        throw ERunError(Failure(TargetPath, std::strerror(error)));
    }
    return true;
}

void TOutputFile::SyncAfterCommit(bool syncFolder) {
    if (!syncFolder) return;
    // The rename itself reaches the disk with the folder. A folder that may be written but not
    // read (a drop box) cannot be opened for that: the file is in place all the same.
    bool openFailed = false;
    if (int folderError = SyncFolderError(DirFd(), FolderOf(Name), openFailed); folderError && !openFailed)
        throw ERunError("无法写入目录 " + FolderOf(TargetPath) + ": " + std::strerror(folderError));
}

int OpenAppendFile(const std::string& path) {
    // O_NOFOLLOW: a link is refused, not followed; O_NONBLOCK: a FIFO without a reader fails at
    // once instead of hanging the run, and one with a reader is refused below.
    TFileDescriptor fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600));
    if (!fd.IsOpen()) {
        const int error = errno;
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
            throw ERunError(Failure(path, "它是符号链接，不会跟随"));
        if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
            throw ERunError(Failure(path, std::string(NotRegularKind(info.st_mode)) + "，不是普通文件"));
        throw ERunError(Failure(path, std::strerror(error)));
    }
    struct stat info {};
    std::string why;
    if (::fstat(fd.Get(), &info) != 0)
        why = std::strerror(errno);
    else if (!S_ISREG(info.st_mode))
        why = std::string(NotRegularKind(info.st_mode)) + "，不是普通文件";
    else if (info.st_mode & (S_IRGRP | S_IROTH)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        why = std::string("它的权限是 ") + mode + "，其他用户可以读取；其中会写入个人信息，请先 chmod 600";
    }
    if (!why.empty()) throw ERunError(Failure(path, why));
    return fd.Release();
}

void WriteFileAtomically(const std::string& path, const std::string& text, bool syncFolder, mode_t mode) {
    TOutputFile file(path);
    if (mode != 0600) file.SetMode(mode);
    file.Write(text.data(), text.size());
    file.Commit(syncFolder);
}

bool RemoveFile(const std::string& path, std::string* errorOut) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
    if (errorOut) *errorOut = std::strerror(errno);
    return false;
}
