// billprint --status DIR [--json]: what a job folder holds, read without changing anything in it
// and without taking a lock a run could wait for.
#pragma once

#include <string>
#include <vector>

#include "UJobFolder.h"
#include "UJournal.h"

// What a run waits for (a watching run keeps its jobs while the CUPS server or the mail relay is
// away): a small file of the run's own beside its lock, .billprint-wait (a shard's
// .billprint-wait-K-N), written when the wait begins and removed when it ends, so that --status,
// another process, can tell. A run removes its own when it starts (one a killed run left) and
// when it ends; --status trusts one only while a run holds the folder.
struct TRunWait {
    std::string For;     // "cups" or "relay"
    std::string Server;  // the CUPS server, or the relay's URL (nothing secret)
    std::string Since;   // local time "YYYY-MM-DD HH:MM:SS"
};
// Throws nothing: a wait that cannot be told is only not shown.
void MarkRunWait(int folderFd, const std::string& dir, const TShard& shard, const std::string& what, const std::string& server);
void ClearRunWait(int folderFd, const TShard& shard);

struct TFolderStatus {
    std::string Dir;
    size_t Waiting = 0;              // job files in the folder (every shard's)
    size_t Failed = 0;               // jobs in failed/
    std::string NewestFailure;       // the newest failure's job name ("" for none)
    std::string NewestFailureTime;   // when it failed (local time, "YYYY-MM-DD HH:MM:SS")
    std::string NewestFailureReason; // its .err, as one line
    // Who holds the folder: no run, a run of the whole folder, or shards of a count.
    enum class THolder { None, Whole, Shards } Holder = THolder::None;
    int ShardCount = 0;
    struct TJournalFile {
        std::string Name;
        std::vector<TJournalRecord> Records;
        std::string Refused;  // why the journal's checks refuse it ("" when they do not)
    };
    std::vector<TJournalFile> Journals;  // the journals present (empty ones included)
    std::vector<TRunWait> Waits;         // what the runs holding the folder wait for
    // Jobs in failed/ whose message may or may not have reached the relay, and its Message-ID.
    struct TUnknownFate {
        std::string Job;
        std::string MessageId;
    };
    std::vector<TUnknownFate> UnknownFate;
    std::vector<std::string> Problems;   // what could not be read
};

// Reads the folder. Throws EBatchError when it cannot be opened at all.
TFolderStatus ReadFolderStatus(const std::string& dir);
std::string FolderStatusText(const TFolderStatus& status);
std::string FolderStatusJson(const TFolderStatus& status);

// The command: prints the status on standard output; returns 0, 2 when DIR is not a folder, 3
// when something in it could not be read or a journal is refused.
int RunFolderStatus(const std::string& dir, bool json);
