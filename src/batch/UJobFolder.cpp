/*
 * Lists a folder's jobs, keeps conflicting runs out of it, and takes a job away by deleting it or
 * moving it into failed/. The listing notes the device and inode behind each name; opening,
 * deleting and moving a job compare the file now under the name with that pair, so a file that
 * took the name later is left alone. One hash of the name both picks a job's shard and shortens
 * long names for failed/. The folder lock is made of byte-range locks on a small file, and counts
 * only while that file still has its name.
 */
#include "UJobFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../engine/TEngineError.h"
#include "../platform/TCHandle.h"
#include "../platform/TFileDescriptor.h"

namespace {

std::string Reason(int err) { return std::strerror(err); }

std::string ModeText(mode_t mode) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
    return buf;
}

// Shards and the shortened names in failed/ both depend on this value, so the constants must stay
// as they are: another result would move jobs to other shards between runs.
std::uint64_t NameHash(const std::string& name) {
    // FNV-1a of the name's bytes.
    std::uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : name) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    return h;
}

}  // namespace

bool IsPlainName(const std::string& name) {
    // A NUL matters because the name is passed on as c_str(): the system call would see only the
    // part before it, which may name a different file.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool IsJobFileName(const std::string& name) { return IsPlainName(name) && name[0] != '.'; }

std::vector<TJobFile> ListJobFiles(const std::string& dir) {
    TFileDescriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const TCHandle<DIR, ::closedir> listing(folder.IsOpen() ? ::fdopendir(folder.Get()) : nullptr);
    if (!listing) {
        int err = errno;
        throw EBatchError("无法读取作业目录 " + dir + ": " + Reason(err));
    }
    // fdopendir owns the descriptor only once it has succeeded, so until here folder closes it on
    // failure. Releasing it now avoids a second close, and fd stays usable while listing lives.
    const int fd = folder.Release();  // the listing closes it now
    std::vector<TJobFile> jobs;
    errno = 0;
    while (dirent* e = ::readdir(listing.get())) {
        std::string name = e->d_name;
        if (!IsJobFileName(name)) continue;
        // Some file systems report no type in the entry; those entries go on to fstatat, which
        // decides.
        if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
        struct stat st;
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        jobs.push_back({std::move(name), st.st_dev, st.st_ino});
        errno = 0;
    }
    if (int err = errno) throw EBatchError("无法读取作业目录 " + dir + ": " + Reason(err));
    // std::string compares bytes as unsigned values
    std::sort(jobs.begin(), jobs.end(), [](const TJobFile& a, const TJobFile& b) { return a.Name < b.Name; });
    return jobs;
}

bool TShard::Takes(const std::string& name) const {
    if (N <= 1) return true;
    // The remainder of the unsigned hash lies in 0 to N - 1, so exactly one K matches: with N = 4,
    // a hash of 10 gives 2 and the job belongs to shard 2/4.
    return static_cast<int>(NameHash(name) % static_cast<std::uint64_t>(N)) == K;
}

TShard TShard::Parse(const std::string& text) {
    auto bad = [&] {
        return EBatchError("参数 --shard 应为 K/N（0 <= K < N），例如 0/4；而不是“" + text + "”");
    };
    auto slash = text.find('/');
    if (slash == std::string::npos) throw bad();
    auto number = [&](const std::string& part) {
        // Digits only, so a sign, a space or a second slash is refused: "1/2/3" splits into "1"
        // and "2/3", and the latter fails here. Six digits at most keep atoi within int.
        if (part.empty() || part.size() > 6 || !std::all_of(part.begin(), part.end(), ::isdigit)) throw bad();
        return std::atoi(part.c_str());
    };
    TShard shard;
    shard.K = number(text.substr(0, slash));
    shard.N = number(text.substr(slash + 1));
    if (shard.N < 1 || shard.K >= shard.N) throw bad();
    return shard;
}

int OpenOwnFile(int folderFd, const std::string& name, const std::string& what, bool create) {
    // O_NONBLOCK keeps the open from waiting on a special file that sits under the name; the check
    // for a regular file below then refuses it.
    TFileDescriptor fd(::openat(folderFd, name.c_str(),
                                O_RDWR | (create ? O_CREAT : 0) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600));
    if (!fd.IsOpen()) {
        int err = errno;
        if (!create && err == ENOENT) return -1;
        struct stat st;
        if (err == ELOOP || (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)))
            throw EBatchError(what + " 是符号链接，不是本任务的文件");
        throw EBatchError("无法打开 " + what + ": " + Reason(err));
    }
    struct stat st;
    std::string why;
    // The checks look at the open descriptor, so they hold for the very file the caller gets, even
    // if the name is given to another file meanwhile. The first one that fails supplies the
    // reason.
    if (::fstat(fd.Get(), &st) != 0)
        why = Reason(errno);
    else if (!S_ISREG(st.st_mode))
        why = "它不是普通文件";
    else if (st.st_uid != ::geteuid())
        why = "它属于用户 " + std::to_string(st.st_uid) + "，而本任务以用户 " + std::to_string(::geteuid()) + " 运行";
    else if (st.st_mode & (S_IWGRP | S_IWOTH))
        why = "它的权限是 " + ModeText(st.st_mode) + "，同组或其他用户可以写入";
    else if (st.st_nlink != 1)
        why = "它另有 " + std::to_string(st.st_nlink - 1) + " 个硬链接";
    if (!why.empty()) throw EBatchError(what + " 不是本任务自己的文件：" + why);
    return fd.Release();
}

// --- the job folder ---------------------------------------------------------------------------

TJobFolder::TJobFolder(const std::string& dir)
    : Dir(dir), FolderFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (!FolderFd.IsOpen()) throw EBatchError("无法打开作业目录 " + dir + ": " + Reason(errno));
}

TJobFile TJobFolder::Current(const std::string& name) const {
    struct stat st;
    if (!IsPlainName(name) || ::fstatat(FolderFd.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return {name, 0, 0};
    return {name, st.st_dev, st.st_ino};
}

TJobFolder::TState TJobFolder::StateOf(const TJobFile& job) const {
    struct stat st;
    if (!IsPlainName(job.Name) || ::fstatat(FolderFd.Get(), job.Name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return TState::Gone;
    if (!S_ISREG(st.st_mode) || st.st_dev != job.Device || st.st_ino != job.Inode) return TState::Replaced;
    return TState::Same;
}

int TJobFolder::OpenJob(const TJobFile& job, std::string& why, TOpenFailure& failure) const {
    // Replaced is the answer for a link (ELOOP) and for a file that differs from the listed one,
    // so those paths leave it alone; the others set their own.
    failure = TOpenFailure::Replaced;
    if (!IsJobFileName(job.Name)) {
        why = "作业文件名不是目录中的普通文件名";
        return -1;
    }
    TFileDescriptor fd(::openat(FolderFd.Get(), job.Name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.IsOpen()) {
        int err = errno;
        if (err == ENOENT) failure = TOpenFailure::Gone;
        else if (err != ELOOP) failure = TOpenFailure::Refused;
        why = err == ELOOP ? std::string("作业文件在列出之后被换成了符号链接") : "Cannot open file " + PathOf(job.Name);
        return -1;
    }
    struct stat st;
    // Compared on the descriptor after opening: a check of the name beforehand could be overtaken
    // by a swap before the open.
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != job.Device || st.st_ino != job.Inode) {
        why = "作业文件在列出之后被换成了另一个文件";
        return -1;
    }
    if (st.st_nlink != 1) {
        failure = TOpenFailure::Refused;
        why = "作业文件另有 " + std::to_string(st.st_nlink - 1) +
              " 个名字（硬链接），可能是别的目录中的文件，不作为作业处理";
        return -1;
    }
    failure = TOpenFailure::None;
    return fd.Release();
}

bool TJobFolder::Remove(const TJobFile& job, bool& replaced, std::string* errorOut) const {
    replaced = false;
    switch (StateOf(job)) {
        case TState::Gone: return true;
        case TState::Replaced: replaced = true; return true;
        case TState::Same: break;
    }
    // ENOENT means the file went away after StateOf looked; the job is gone, which is the result
    // asked for.
    if (::unlinkat(FolderFd.Get(), job.Name.c_str(), 0) == 0 || errno == ENOENT) return true;
    if (errorOut) *errorOut = Reason(errno);
    return false;
}

std::string FailedName(const std::string& name, size_t nameMax) {
    if (name.size() + 4 <= nameMax) return name;
    char hash[24];
    std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(NameHash(name)));
    // With nameMax 255, a name of up to 251 bytes stays as it is. A longer one keeps 255 - 4 - 17
    // = 234 bytes and gets "~" with 16 hex digits, 251 in all, so ".err" still fits. The hash
    // tells apart long names with the same start.
    const size_t keep = nameMax > 4 + 17 + 1 ? nameMax - 4 - 17 : 1;
    return name.substr(0, std::min(keep, name.size())) + hash;
}

std::string TJobFolder::MoveToFailed(const TJobFile& job, const std::string& message) const {
    const std::string failed = Dir + "/failed";
    switch (StateOf(job)) {
        case TState::Gone: throw EBatchError("作业文件已不在作业目录中");
        case TState::Replaced: throw EBatchError("作业文件在列出之后被换掉了，未移到 " + failed);
        case TState::Same: break;
    }
    TFileDescriptor folder(::openat(FolderFd.Get(), "failed", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.IsOpen() && errno == ENOENT) {
        // EEXIST is accepted because another shard may have made failed/ in between; the second
        // open takes what is there, and the owner check below applies to it.
        if (::mkdirat(FolderFd.Get(), "failed", 0700) != 0 && errno != EEXIST)
            throw EBatchError("无法建立目录 " + failed + ": " + Reason(errno));
        folder.Reset(::openat(FolderFd.Get(), "failed", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!folder.IsOpen()) {
        int err = errno;
        if (err == ELOOP) throw EBatchError(failed + " 是符号链接，不是目录；作业留在原处");
        if (err == ENOTDIR) throw EBatchError(failed + " 不是目录；作业留在原处");
        throw EBatchError("无法打开目录 " + failed + ": " + Reason(err));
    }
    const int fd = folder.Get();
    struct stat st;
    if (::fstat(fd, &st) != 0) throw EBatchError("无法打开目录 " + failed + ": " + Reason(errno));
    if (st.st_uid != ::geteuid())
        throw EBatchError(failed + " 属于用户 " + std::to_string(st.st_uid) + "，不是本任务的用户 " +
                          std::to_string(::geteuid()) + " 的目录；作业留在原处");
    long nameMax = ::fpathconf(fd, _PC_NAME_MAX);
    const std::string name = FailedName(job.Name, nameMax > 0 ? static_cast<size_t>(nameMax) : NAME_MAX);
    std::string text = message + "\n";
    if (name != job.Name) text += "作业文件原名：" + job.Name + "\n";
    // The message is written before the job moves. Killed in between, the run leaves the job in
    // its folder to be taken again; the other order could leave a job in failed/ without its
    // reason.
    TOutputFile err(fd, name + ".err", failed + "/" + name + ".err");
    err.Write(text.data(), text.size());
    err.Commit(false);
    if (::renameat(FolderFd.Get(), job.Name.c_str(), fd, name.c_str()) != 0 && errno != ENOENT)
        throw EBatchError("无法把作业文件 " + job.Name + " 移到 " + failed + ": " + Reason(errno));
    // The rename changed two directories, so both are synced, the receiving one first. EINVAL
    // passes because some file systems cannot sync a directory.
    if (::fsync(fd) != 0 && errno != EINVAL) throw EBatchError("无法写入目录 " + failed + ": " + Reason(errno));
    Sync();
    return failed + "/" + name;
}

void TJobFolder::Sync() const {
    if (::fsync(FolderFd.Get()) != 0 && errno != EINVAL)
        throw EEngineError("无法写入目录 " + Dir + ": " + Reason(errno));
}

// --- the folder's lock ------------------------------------------------------------------------
//
// Open file description locks on the bytes of .billprint-lock: byte 0 is the run's (a whole run
// write-locks it, a shard read-locks it), byte N is read-locked by every shard of N. The kernel
// drops them when the run ends, however it ends, so no stale mark is ever left behind.

TFolderLock::TFolderLock(const TJobFolder& folder, const TShard& shard) {
    const std::string& dir = folder.Path();
    const std::string what = dir + "/.billprint-lock";
    auto refuse = [&](const std::string& who) {
        LockFd.Reset();
        return EBatchError("另一个批量任务正在处理 " + dir + "（" + who + "）：本任务未开始");
    };
    auto shardsThere = [&](off_t from, off_t length) -> std::string {
        // A shard marks byte N, so the start of the lock found is the other run's shard count: a
        // lock at byte 4 is reported as 4 shares. A length of 0 means from there to the end,
        // however short the file is.
        struct flock other = LockHolder(LockFd.Get(), from, length);
        if (other.l_type == F_UNLCK) return {};
        return "分成 " + std::to_string(other.l_start) + " 份的分片任务";
    };
    // The last run out removes the file; one that opened it just before then finds its lock on
    // a file that no longer has the name, and opens the new one.
    for (int attempt = 0;; ++attempt) {
        try {
            LockFd.Reset(OpenOwnFile(folder.Fd(), ".billprint-lock", what));
        } catch (const EBatchError& e) {
            throw EBatchError(std::string(e.what()) + "。它不含任何记录：确认没有批量任务在处理这个目录后删除它，再运行");
        }
        if (shard.All()) {
            if (!LockBytes(LockFd.Get(), F_WRLCK, 0, 1)) {
                struct flock other = LockHolder(LockFd.Get(), 0, 1);
                std::string who = other.l_type == F_RDLCK ? shardsThere(1, 0) : std::string();
                throw refuse(who.empty() ? "一个处理整个目录的任务" : who);
            }
        } else {
            if (!LockBytes(LockFd.Get(), F_RDLCK, 0, 1)) throw refuse("一个处理整个目录的任务");
            if (!LockBytes(LockFd.Get(), F_RDLCK, shard.N, 1)) throw refuse("无法标记分片数: " + Reason(errno));
            // Marked first, looked second: of two shards of different counts starting together,
            // the later one to look sees the other's mark.
            std::string other = shardsThere(1, shard.N - 1);
            // The run's own count is left out of the search: for N = 4 it looks at bytes 1 to 3,
            // then from 5 on, so other shards of 4 are no conflict. A parsed N is at least 2 in
            // this branch, so the first length is never 0, which would reach to the end.
            if (other.empty()) other = shardsThere(shard.N + 1, 0);
            if (!other.empty()) throw refuse(other + "；同一目录上的分片任务必须分成相同的份数");
        }
        struct stat held, named;
        if (::fstat(LockFd.Get(), &held) == 0 && ::fstatat(folder.Fd(), ".billprint-lock", &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            break;
        LockFd.Reset();
        if (attempt >= 20) throw EBatchError("无法锁定 " + what + "：它一再被换掉");
    }
    // A duplicate of its own lets the destructor reach the folder even if the TJobFolder has been
    // destroyed first.
    FolderFd.Reset(::fcntl(folder.Fd(), F_DUPFD_CLOEXEC, 0));
}

TFolderLock::~TFolderLock() {
    if (!LockFd.IsOpen()) return;
    // Alone on the folder (every run holds byte 0): the lock file goes with the last run.
    struct stat held, named;
    // The write lock on byte 0 is granted only when no other run holds that byte. Comparing the
    // name again spares a newer lock file. The unlink happens under the lock, so a run that had
    // already opened this file fails the constructor's comparison and tries again.
    if (FolderFd.IsOpen() && LockBytes(LockFd.Get(), F_WRLCK, 0, 1) && ::fstat(LockFd.Get(), &held) == 0 &&
        ::fstatat(FolderFd.Get(), ".billprint-lock", &named, AT_SYMLINK_NOFOLLOW) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
        ::unlinkat(FolderFd.Get(), ".billprint-lock", 0);
}

void CrashWorkerOn(const std::string& job) {
    static const char* name = std::getenv("BILLPRINT_TEST_WORKER_CRASH");
    if (name && job == name) ::raise(SIGSEGV);
}

void CrashWorkerFinishing(const std::string& job) {
    static const char* spec = std::getenv("BILLPRINT_TEST_WORKER_CRASH_FINISHING");
    if (!spec) return;
    const std::string s = spec;
    const size_t colon = s.find(':');
    if (colon == std::string::npos || s.compare(0, colon, job) != 0 || colon != job.size()) return;
    // O_EXCL makes this happen once: the process that creates the marker dies, and a later one
    // finds it there, cannot create it and carries on.
    if (::open(s.c_str() + colon + 1, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600) < 0) return;  // once
    ::raise(SIGSEGV);
}
