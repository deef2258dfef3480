/*
 * Lists the jobs in a job folder's failed/ and moves chosen ones back to be run again, under the
 * name they had before failed/ shortened it. Listing and requeueing share one scan, which tells
 * jobs from their messages and recovers each original name. A requeue holds the folder's lock from
 * before the scan until it returns, moves each job before deleting its message, and syncs both
 * directories at the end. Trouble with a single job is collected in the result and does not stop
 * the others; a folder that cannot be used throws.
 */
#include "URequeue.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <set>

#include "../platform/TCHandle.h"
#include "../platform/TFileDescriptor.h"
#include "UJobFolder.h"

namespace {

std::string Reason(int err) { return std::strerror(err); }

bool IsRegular(int fd, const std::string& name) {
    struct stat st;
    return ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// The length test keeps a file called just ".err" from being a message for a job with an empty
// name.
bool EndsWithErr(const std::string& name) { return name.size() > 4 && name.compare(name.size() - 4, 4, ".err") == 0; }

// failed/, opened without following a link and (own) owned by the run's user (as MoveToFailed
// makes it); -1 (errno ENOENT) when there is none.
int OpenFailedFolder(int folderFd, const std::string& dir, bool own) {
    const std::string failed = dir + "/failed";
    TFileDescriptor fd(::openat(folderFd, "failed", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.IsOpen()) {
        // Saved at once, since building the message texts below may change errno.
        const int err = errno;
        if (err == ENOENT) return -1;
        if (err == ELOOP) throw EBatchError(failed + " 是符号链接，不是目录");
        if (err == ENOTDIR) throw EBatchError(failed + " 不是目录");
        throw EBatchError("无法打开目录 " + failed + ": " + Reason(err));
    }
    // Asked of the open descriptor, so the owner checked is that of the very directory the caller
    // goes on to use.
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0) throw EBatchError("无法打开目录 " + failed + ": " + Reason(errno));
    if (own && st.st_uid != ::geteuid())
        throw EBatchError(failed + " 属于用户 " + std::to_string(st.st_uid) + "，不是本任务的用户 " +
                          std::to_string(::geteuid()) + " 的目录");
    return fd.Release();
}

// The job's own name as its message gives it ("作业文件原名：…", written when failed/ shortened
// the name), checked to be the name that shortens to this one; else the name in failed/.
std::string OriginalName(int failedFd, const std::string& failedName) {
    TFileDescriptor err(::openat(failedFd, (failedName + ".err").c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!err.IsOpen()) return failedName;
    std::string text;
    char buf[8192];
    // The size is tested before each read, so the text can pass 65536 bytes by less than one
    // buffer. A read error ends the loop like the end of the file.
    for (ssize_t n; text.size() < 65536 && (n = ::read(err.Get(), buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    static const std::string mark = "作业文件原名：";
    // The mark counts only at the start of a line after the first, and the last such line wins.
    const size_t at = text.rfind("\n" + mark);
    if (at == std::string::npos) return failedName;
    const size_t from = at + 1 + mark.size();
    const size_t end = text.find('\n', from);
    const std::string name = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
    // fpathconf gives -1 both for an error and for no limit; NAME_MAX stands in then.
    long nameMax = ::fpathconf(failedFd, _PC_NAME_MAX);
    // Shortening the name again must give the name in failed/. Otherwise the text belongs to some
    // other job, and the job keeps the name it has here.
    if (!IsJobFileName(name) || FailedName(name, nameMax > 0 ? static_cast<size_t>(nameMax) : NAME_MAX) != failedName)
        return failedName;
    return name;
}

std::vector<TFailedJob> ListIn(int failedFd) {
    std::vector<std::string> names;
    {
        // The duplicate shares its read position with failedFd, so a second scan over the same
        // descriptor would start where this one ended; each caller opens the folder anew.
        TFileDescriptor listFd(::fcntl(failedFd, F_DUPFD_CLOEXEC, 0));
        const TCHandle<DIR, ::closedir> listing(listFd.IsOpen() ? ::fdopendir(listFd.Get()) : nullptr);
        if (!listing) throw EBatchError(std::string("无法读取 failed 目录: ") + Reason(errno));
        listFd.Release();  // the listing closes it now
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It is cleared again after each entry because the checks in the loop may set it.
        errno = 0;
        while (dirent* e = ::readdir(listing.get())) {
            std::string name = e->d_name;
            if (IsJobFileName(name) && IsRegular(failedFd, name)) names.push_back(std::move(name));
            errno = 0;
        }
        if (int err = errno) throw EBatchError(std::string("无法读取 failed 目录: ") + Reason(err));
    }
    // Needs the full listing first. From "a", "a.err", "b.err" and "b.err.err" the jobs are "a"
    // and "b.err"; a lone "c.err" is left out.
    const std::set<std::string> present(names.begin(), names.end());
    std::vector<TFailedJob> jobs;
    for (const auto& name : names) {
        // "<name>.err" is a message; it is a job only when it has a message of its own.
        if (EndsWithErr(name) && !present.count(name + ".err")) continue;
        jobs.push_back({name, OriginalName(failedFd, name)});
    }
    // readdir's order is arbitrary; sorting makes the listing and the order of a full requeue
    // repeatable.
    std::sort(jobs.begin(), jobs.end(), [](const TFailedJob& a, const TFailedJob& b) { return a.FailedName < b.FailedName; });
    return jobs;
}

// Moves failed/<from> to <to> in the folder unless something has that name: 0, or the errno
// (EEXIST for a name taken).
int MoveBack(int failedFd, const std::string& from, int folderFd, const std::string& to) {
    if (::renameat2(failedFd, from.c_str(), folderFd, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // These two errors mean the exclusive rename is not supported here; any other, EEXIST
    // included, is the answer itself.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without an exclusive rename: a second name made exclusively, the old one removed.
    if (::linkat(failedFd, from.c_str(), folderFd, to.c_str(), 0) != 0) return errno;
    // If the old name cannot be removed, the new one is taken away again, so the job does not stay
    // in both folders. errno is saved first because that removal may overwrite it.
    if (::unlinkat(failedFd, from.c_str(), 0) != 0) {
        const int err = errno;
        ::unlinkat(folderFd, to.c_str(), 0);
        return err;
    }
    return 0;
}

}  // namespace

std::string ReadFailedMessage(int folderFd, const TFailedJob& job) {
    TFileDescriptor failed(::openat(folderFd, "failed", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // A missing folder or message gives an empty text, which the caller cannot tell from an empty
    // message.
    if (!failed.IsOpen()) return {};
    TFileDescriptor err(::openat(failed.Get(), (job.FailedName + ".err").c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!err.IsOpen()) return {};
    std::string text;
    char buf[8192];
    for (ssize_t n; text.size() < 65536 && (n = ::read(err.Get(), buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    return text;
}

std::vector<TFailedJob> ListFailedJobs(int folderFd, const std::string& dir) {
    // Listing changes nothing, so it does not insist that the run's user owns the folder, as a
    // requeue does.
    TFileDescriptor failed(OpenFailedFolder(folderFd, dir, false));
    if (!failed.IsOpen()) return {};
    try {
        return ListIn(failed.Get());
    } catch (const EBatchError& e) {
        throw EBatchError(std::string(e.what()) + "（" + dir + "/failed）");
    }
}

TRequeueResult RequeueFailedJobs(const std::string& dir, const std::vector<std::string>& names) {
    TJobFolder folder(dir);
    const TFolderLock lock(folder, TShard{});
    TRequeueResult result;
    const std::string failedPath = dir + "/failed";
    TFileDescriptor failed(OpenFailedFolder(folder.Fd(), dir, true));
    std::vector<TFailedJob> jobs;
    // Without a failed/ the job list stays empty: every requested name is then refused, nothing is
    // chosen, and the closed descriptor is not used below.
    if (failed.IsOpen()) {
        try {
            jobs = ListIn(failed.Get());
        } catch (const EBatchError& e) {
            throw EBatchError(std::string(e.what()) + "（" + failedPath + "）");
        }
    }
    std::vector<TFailedJob> chosen;
    if (names.empty()) {
        chosen = jobs;
    } else {
        std::set<std::string> taken;
        for (const auto& name : names) {
            // A job may be asked for by either name; the first match in sorted order is taken.
            auto it = std::find_if(jobs.begin(), jobs.end(),
                                   [&](const TFailedJob& j) { return j.FailedName == name || j.JobName == name; });
            if (it == jobs.end()) {
                result.Refused.push_back(failedPath + " 中没有失败的作业 " + name);
                continue;
            }
            // Asking for one job by both its names, or twice, chooses it once; a second move would
            // fail.
            if (taken.insert(it->FailedName).second) chosen.push_back(*it);
        }
    }
    for (const auto& job : chosen) {
        const int err = MoveBack(failed.Get(), job.FailedName, folder.Fd(), job.JobName);
        // This also covers two chosen jobs with the same original name: the first takes it, the
        // second stays in failed/.
        if (err == EEXIST) {
            result.Refused.push_back("作业目录 " + dir + " 中已有名为 " + job.JobName + " 的文件：失败的作业 " + failedPath + "/" +
                                     job.FailedName + " 留在原处，请先处理同名的文件");
            continue;
        }
        if (err != 0) {
            result.Refused.push_back("无法把 " + failedPath + "/" + job.FailedName + " 移回作业目录: " + Reason(err));
            continue;
        }
        // The job is back first: a requeue stopped here leaves a message without its job, which
        // no listing takes for a job.
        if (::unlinkat(failed.Get(), (job.FailedName + ".err").c_str(), 0) != 0 && errno != ENOENT)
            result.Refused.push_back("作业 " + job.JobName + " 已移回，但无法删除 " + failedPath + "/" + job.FailedName +
                                     ".err: " + Reason(errno));
        // Counted as moved even when its message could not be deleted, so one job can appear in
        // both lists.
        result.Moved.push_back(job.JobName);
    }
    if (!result.Moved.empty()) {
        // A move changes both directories, so both are synced. EINVAL is passed over: some file
        // systems cannot sync a directory.
        if (::fsync(failed.Get()) != 0 && errno != EINVAL)
            result.Refused.push_back("无法写入目录 " + failedPath + ": " + Reason(errno));
        try {
            folder.Sync();
        } catch (const std::exception& e) {
            // The jobs are already back by now, so a failed sync is reported beside the moved
            // names instead of replacing them with an exception.
            result.Refused.push_back(e.what());
        }
    }
    return result;
}
