// The files of a mass run: the job folder's listing, shards, the failed/ folder, and output
// files (TOutputFile) that are either complete or absent, whatever moment the run is killed at.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "../engine/TCrashPoint.h"
#include "../engine/TOutputFile.h"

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
// DIR/failed/<name> (an earlier failed job of that name is replaced). Throws EBatchError, or
// EEngineError when the message cannot be written.
void MoveToFailed(const std::string& dir, const std::string& name, const std::string& message);

// Removes a file; true when it is gone (or was not there). errorOut gets the reason otherwise.
bool RemoveFile(const std::string& path, std::string* errorOut = nullptr);

// A test hook: BILLPRINT_TEST_WORKER_CRASH="<job file name>" makes the worker that takes that job
// die of SIGSEGV, as a job that crashes the engine would, so the tests can show that the job is
// moved aside and the run goes on.
void CrashWorkerOn(const std::string& job);
