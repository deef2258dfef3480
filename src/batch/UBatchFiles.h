// The files of a mass run: the job folder's listing, shards, the failed/ folder, and output
// files that are either complete or absent, whatever moment the run is killed at.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// An error of the run as a whole (the folder, an output, the journal): the run stops.
class EBatchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The job files of a folder: its regular files (symbolic links and folders are not jobs), hidden
// ones (a name starting with ".") skipped, in byte order of their names. Throws EBatchError
// when the folder cannot be read.
std::vector<std::string> ListJobFiles(const std::string& dir);

// True for a name that the listing takes as a job.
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

// Moves a failed job aside: DIR/failed/<name>.err gets the message, then the job file moves to
// DIR/failed/<name> (an earlier failed job of that name is replaced). Throws EBatchError.
void MoveToFailed(const std::string& dir, const std::string& name, const std::string& message);

// Makes the entries of a folder (files created, renamed or removed in it) durable.
void SyncFolder(const std::string& dir);

// Removes a file; true when it is gone (or was not there). errorOut gets the reason otherwise.
bool RemoveFile(const std::string& path, std::string* errorOut = nullptr);

// An output file that appears whole or not at all. The data goes to an unnamed file in the
// target's folder (a kill leaves nothing behind), Prepare makes it durable under a hidden name
// beside the target (".<name>.part"), Commit renames it over the target. A target that is a
// symbolic link is replaced, never followed; a folder is refused. Destroyed before Commit, the
// file is removed. Mode 0600: documents hold personal data. Throws EBatchError.
class TAtomicFile {
public:
    explicit TAtomicFile(std::string target);
    ~TAtomicFile();
    TAtomicFile(const TAtomicFile&) = delete;
    TAtomicFile& operator=(const TAtomicFile&) = delete;

    int Fd() const { return FileFd; }
    void Write(const void* data, size_t length);
    // Flushes the data to disk and gives it its hidden name; returns that path.
    std::string Prepare();
    // Renames the prepared file over the target; with syncFolder, makes that durable too.
    void Commit(bool syncFolder = true);
    const std::string& Target() const { return TargetPath; }
    // The hidden name a target's prepared file has.
    static std::string PartPath(const std::string& target);

private:
    std::string TargetPath, Folder, PartName;
    int FileFd = -1;
    bool Unnamed = false, Prepared = false, Committed = false;
};

// Writes the whole text to path through TAtomicFile and commits it.
void WriteFileAtomically(const std::string& path, const std::string& text, bool syncFolder = true);

// A test hook: BILLPRINT_TEST_CRASH="<point>[:<n>]" kills the run (SIGKILL, the parent with
// its workers) the n-th time (default the first) it passes the named point, so the tests can
// show that a run killed there loses nothing and repeats nothing. Does nothing otherwise.
void CrashPoint(const char* point);
// A test hook: BILLPRINT_TEST_WORKER_CRASH="<job file name>" makes the worker that takes that job
// die of SIGSEGV, as a job that crashes the engine would, so the tests can show that the job is
// moved aside and the run goes on.
void CrashWorkerOn(const std::string& job);
// Called in a worker process: its crash points kill the parent too.
void MarkWorkerProcess();
