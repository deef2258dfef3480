// The jobs of a watched folder ("hot folder"): the job files there at start, then each new one
// as soon as it is complete, in order of arrival, for as long as the run goes on.
#pragma once

#include <sys/types.h>

#include <deque>
#include <set>
#include <string>

#include "../platform/TFileDescriptor.h"
#include "URunOptions.h"

// A file is complete when the writer that had it open for writing closes it, or when it is
// renamed (or moved) into the folder: the safe hand-over is to write a hidden name (".x.tmp")
// and rename it to its job name. Hidden names, folders and links are never jobs. The files
// present at start come first, oldest change first (name order among equals), then new files
// in the order their completion was reported. When the kernel's event queue overflows, the
// folder is listed again and whatever is new joins the queue, oldest first.
class TWatchedFolderJobs : public TJobSource {
public:
    // Starts watching at once, so nothing completed from now on is missed; the folder is listed
    // when the run first asks. Throws EBatchError when the folder cannot be watched.
    TWatchedFolderJobs(const std::string& dir, const TShard& shard);
    TWatchedFolderJobs(const TWatchedFolderJobs&) = delete;
    TWatchedFolderJobs& operator=(const TWatchedFolderJobs&) = delete;

    // Throws EBatchError when the folder is removed or moved away: the run cannot go on.
    std::optional<TJobFile> Next() override;
    bool Finished() const override { return false; }
    int WaitFd() const override { return Fd.Get(); }
    size_t Total() const override { return Handed + Queue.size(); }
    size_t Waiting() const override { return Queue.size(); }
    void Settled(const std::string& name) override;

    // How often the folder was listed again after the event queue overflowed (for the tests).
    int Rescans() const { return RescanCount; }

private:
    void ReadEvents();
    void Rescan();
    void Offer(const std::string& name);

    std::string Dir;
    TShard Shard;
    TFileDescriptor Fd;  // the folder's inotify instance
    bool Listed = false;
    std::deque<TJobFile> Queue;
    std::set<std::string> Known;  // queued or in the run's hands
    size_t Handed = 0;
    int RescanCount = 0;
};
