/*
 * Feeds a run with jobs from an inotify watch on one folder. Next lists the folder once, then
 * drains the pending events on each call and hands out the front of Queue. Known holds each name
 * from queueing until Settled, so a file seen by both the listing and an event is queued once. The
 * run must therefore call Settled before the same name can be taken again.
 */
#include "UWatch.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>
#include <vector>

namespace {

// lstat does not follow links, so a link to a regular file is refused. On success st also gives
// the caller the file's identity and times.
bool IsRegularFile(const std::string& path, struct stat* st) {
    return ::lstat(path.c_str(), st) == 0 && S_ISREG(st->st_mode);
}

}  // namespace

TWatchedFolderJobs::TWatchedFolderJobs(const std::string& dir, const TShard& shard) : Dir(dir), Shard(shard) {
    Fd.Reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!Fd.IsOpen()) throw EBatchError("无法监视作业目录 " + Dir + ": " + std::strerror(errno));
    // Closed after writing, or renamed in: complete. The folder itself going away ends the watch.
    const uint32_t mask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    if (::inotify_add_watch(Fd.Get(), Dir.c_str(), mask) < 0) {
        // Saved first, because closing the descriptor may change errno.
        int err = errno;
        Fd.Reset();
        std::string hint = err == ENOSPC ? "（已达到 fs.inotify.max_user_watches 的上限）" : "";
        throw EBatchError("无法监视作业目录 " + Dir + ": " + std::strerror(err) + hint);
    }
}

void TWatchedFolderJobs::Offer(const std::string& name) {
    if (!IsJobFileName(name) || !Shard.Takes(name) || Known.count(name)) return;
    struct stat st;
    if (!IsRegularFile(Dir + "/" + name, &st)) return;  // gone again, or not a file
    Known.insert(name);
    Queue.push_back({name, st.st_dev, st.st_ino});
}

// Lists the folder and queues what is not known yet, oldest change first: a file's change time
// is when it was last written or renamed in, which is when it arrived.
void TWatchedFolderJobs::Rescan() {
    std::vector<std::tuple<std::int64_t, long, std::string, dev_t, ino_t>> found;
    for (auto& job : ListJobFiles(Dir)) {
        if (!Shard.Takes(job.Name) || Known.count(job.Name)) continue;
        struct stat st;
        if (!IsRegularFile(Dir + "/" + job.Name, &st)) continue;
        // The tuple's order is the sort order: seconds, nanoseconds, then name. With b and a both
        // changed at 100 s and c at 99 s, the queue gets c, a, b.
        found.emplace_back(static_cast<std::int64_t>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec, std::move(job.Name),
                           st.st_dev, st.st_ino);
    }
    std::sort(found.begin(), found.end());
    for (auto& f : found) {
        // Known must copy the name before the next line moves it away.
        Known.insert(std::get<2>(f));
        Queue.push_back({std::move(std::get<2>(f)), std::get<3>(f), std::get<4>(f)});
    }
}

void TWatchedFolderJobs::ReadEvents() {
    alignas(struct inotify_event) char buffer[64 * 1024];
    bool overflow = false;
    for (;;) {
        ssize_t n = ::read(Fd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // The descriptor does not block, so EAGAIN means that all pending events are read.
        if (n < 0 && errno == EAGAIN) break;
        if (n <= 0) throw EBatchError("无法监视作业目录 " + Dir + ": " + std::strerror(n < 0 ? errno : EIO));
        for (char* p = buffer; p < buffer + n;) {
            auto* event = reinterpret_cast<struct inotify_event*>(p);
            // Events vary in length: len counts the name with its padding, so a 16-byte header
            // with len 16 moves p on by 32.
            p += sizeof(struct inotify_event) + event->len;
            if (event->mask & IN_Q_OVERFLOW) {
                overflow = true;
            } else if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
                throw EBatchError("作业目录 " + Dir + " 已被删除、移走或卸载，无法继续监视");
            } else if (event->len > 0 && !(event->mask & IN_ISDIR) && (event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO))) {
                // Events that arrive after an overflow are dealt with by the listing below.
                if (!overflow) Offer(event->name);
            }
        }
    }
    if (overflow) {
        ++RescanCount;
        // Listing only after the queue is drained also covers files whose events were lost or
        // passed over above.
        Rescan();
    }
}

std::optional<TJobFile> TWatchedFolderJobs::Next() {
    // Listing before reading events puts the files already there ahead of later arrivals.
    if (!Listed) {
        Rescan();
        Listed = true;
    }
    ReadEvents();
    while (!Queue.empty()) {
        TJobFile job = std::move(Queue.front());
        Queue.pop_front();
        struct stat st;
        if (!IsRegularFile(Dir + "/" + job.Name, &st)) {
            Known.erase(job.Name);  // removed before its turn
            continue;
        }
        // The name stays in Known while the run has the job.
        ++Handed;
        return job;
    }
    return std::nullopt;
}

void TWatchedFolderJobs::Settled(const std::string& name) { Known.erase(name); }
