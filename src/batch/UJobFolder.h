// The files of a mass run: the job folder and its listing, shards, the folder's lock, the
// failed/ folder, and output files (TOutputFile) that are either complete or absent, whatever
// moment the run is killed at.
//
// The job folder is written by other accounts (host applications over a share), so nothing in it
// is trusted: a job's name is a plain name of the folder, every file is opened relative to the
// folder's descriptor without following a link, and a job file is the regular file that was
// listed (same device and inode) when it is read, moved or deleted. The run's own files there
// (the lock, the journal, failed/) must belong to the run's user or the run refuses them.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "../platform/ERunError.h"
#include "../platform/TCrashPoint.h"
#include "../platform/TFileDescriptor.h"
#include "../platform/TFileLock.h"
#include "../platform/TOutputFile.h"

// An error of the run as a whole (the folder, an output, the journal): the run stops.
class EBatchError : public ERunError {
public:
    explicit EBatchError(const std::string& message) : ERunError(message, TErrorKind::Output) {}
};

// A job file as it was listed: its name in the job folder and the file it named then.
struct TJobFile {
    std::string Name;
    dev_t Device = 0;
    ino_t Inode = 0;
};

// The job files of a folder: its regular files (symbolic links and folders are not jobs), hidden
// ones (a name starting with ".") skipped, in byte order of their names. Throws EBatchError
// when the folder cannot be read.
std::vector<TJobFile> ListJobFiles(const std::string& dir);

// A name that stays in its folder: not empty, no "/" and no NUL, not "." or "..".
bool IsPlainName(const std::string& name);
// True for a name that the listing takes as a job: a plain name that is not hidden.
bool IsJobFileName(const std::string& name);

// "--shard K/N": this run takes the jobs whose name falls into share K of N (0 <= K < N).
// A name's share depends on the name alone, so every run of a shard, a rerun after a crash
// included, takes the same jobs whatever else the folder holds at that moment.
struct TShard {
    int K = 0, N = 1;
    bool Takes(const std::string& name) const;
    bool All() const { return N == 1; }
    // Throws EBatchError for anything but two whole numbers with 0 <= K < N.
    static TShard Parse(const std::string& text);
};

// Opens a file of the run's own in a folder (the lock, the journal), creating it with mode 0600
// when it is missing: it must be a regular file (no link is followed), owned by the run's user,
// not writable by group or others, and have no other name (a hard link). what names the file in
// messages. Throws EBatchError saying what is wrong. Without create, a missing file is not made:
// -1 (errno ENOENT).
int OpenOwnFile(int folderFd, const std::string& name, const std::string& what, bool create = true);

// The job folder, held open for the run: everything in it is reached through its descriptor.
class TJobFolder {
public:
    // Throws EBatchError when the folder cannot be opened.
    explicit TJobFolder(const std::string& dir);
    TJobFolder(const TJobFolder&) = delete;
    TJobFolder& operator=(const TJobFolder&) = delete;

    int Fd() const { return FolderFd.Get(); }
    const std::string& Path() const { return Dir; }
    std::string PathOf(const std::string& name) const { return Dir + "/" + name; }

    enum class TState { Same, Gone, Replaced };
    // Whether the job's name still names the file that was listed.
    TState StateOf(const TJobFile& job) const;
    // The job file now under a name: a regular file, or nothing (Device and Inode 0).
    TJobFile Current(const std::string& name) const;

    // Opens the job for reading: the file that was listed, not a link, never blocking. Returns
    // the descriptor, or -1 with why set and failure saying what stood in the way: the file is
    // gone, something else took its name, or the file is refused as a job (it has a second name,
    // a hard link, that may be outside the folder).
    enum class TOpenFailure { None, Gone, Replaced, Refused };
    int OpenJob(const TJobFile& job, std::string& why, TOpenFailure& failure) const;

    // Deletes the job's file; true when it is gone (or was never there). A file that has taken
    // its name since it was listed is another job and stays: replaced says so. errorOut gets
    // the reason when the file could not be deleted.
    bool Remove(const TJobFile& job, bool& replaced, std::string* errorOut = nullptr) const;

    // Moves a failed job aside: failed/<name>.err gets the message, then the job file moves to
    // failed/<name> (an earlier failed job of that name is replaced). A name too long to take
    // ".err" is shortened (its start and a hash of the whole), and the .err says the original.
    // failed/ must be a real folder (not a link) owned by the run's user; it is made with mode
    // 0700 when missing. Returns the job's new path. Throws EBatchError (the job stays where it
    // is) or EEngineError when the message cannot be written.
    std::string MoveToFailed(const TJobFile& job, const std::string& message) const;

    // Makes the folder's entries durable. Throws EEngineError.
    void Sync() const;

private:
    std::string Dir;
    TFileDescriptor FolderFd;
};

// The name a failed job gets in failed/: the job's name, or, when "<name>.err" would be longer
// than nameMax bytes, its start and a hash of the whole name.
std::string FailedName(const std::string& name, size_t nameMax);

// The lock of a job folder, held for the run's lifetime (.billprint-lock, the run's own file,
// removed by the last run to leave): a whole run holds it alone; shards share it, but only with
// shards of the same count N (a shard holds a mark of its N beside the lock, so a run of another
// count sees it). Any other run is refused with EBatchError naming what holds the folder.
class TFolderLock {
public:
    TFolderLock(const TJobFolder& folder, const TShard& shard);
    ~TFolderLock();
    TFolderLock(const TFolderLock&) = delete;
    TFolderLock& operator=(const TFolderLock&) = delete;
    int Fd() const { return LockFd.Get(); }

private:
    TFileDescriptor LockFd;
    TFileDescriptor FolderFd;
};

// A test hook: BILLPRINT_TEST_WORKER_CRASH="<job file name>" makes the worker that takes that job
// die of SIGSEGV, as a job that crashes the engine would, so the tests can show that the job is
// moved aside and the run goes on.
void CrashWorkerOn(const std::string& job);
// Another: BILLPRINT_TEST_WORKER_CRASH_FINISHING="<job file name>:<marker file>" makes the worker
// die of SIGSEGV once (the marker file it creates says it did) as it is about to put that job's
// answered PDF in place, so the tests can show that the job goes out again.
void CrashWorkerFinishing(const std::string& job);
