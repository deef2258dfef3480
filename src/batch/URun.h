// The parent's side of a mass run: the jobs in hand in job order, their outputs committed as
// they come, the journal that lets the next run finish what this one leaves. Its steps are in
// URun.cpp (handing out jobs and waiting on the workers), URunCommit.cpp (taking the
// finished documents in job order to their destination, and deleting or failing their jobs), the
// destinations' own files (UFolderDestination.cpp, UCombinedDestination.cpp,
// UPrinterDestination.cpp, UMailDestination.cpp: putting out each document) and
// URunRecovery.cpp (what the last run left, and emptying the journal as the run goes).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../platform/TOutputFile.h"
#include "../engine/TPageModelCodec.h"
#include "../output/pdf/TPdfWriter.h"
#include "../output/cups/UPrinter.h"
#include "../compose/UComposeJob.h"
#include "../record/TRecorder.h"
#include "UDestination.h"
#include "UJobFolder.h"
#include "UJournal.h"
#include "UMetrics.h"
#include "UResults.h"
#include "URunOptions.h"
#include "UWorker.h"
#include "UWorkerPool.h"

namespace batchrun {

// A dispatched job, from the moment it is handed out until it is committed.
struct TBatchSlot {
    std::uint64_t Seq = 0;
    TJobFile Job;
    std::string Name;
    bool Ready = false;
    // Answered, but its worker is still putting its file in place: not committed before that is
    // done.
    bool Finishing = false;
    bool InPlace = false;   // its worker put its file in place and made the folder durable
    bool RanAgain = false;  // its worker ended before its file was in place, and it went out again
    TJobAnswer Answer;
    std::string DocumentId;  // the ID its document gets
    bool Recorded = false;   // its archival copy kept and its ledger entry begun
};

class TBatchRun {
public:
    TBatchRun(const TBatchOptions& options, TJobSource& source, TJobComposer& composer, const TComposeRequest& request)
        : Options(options), Destination(MakeDestination(options)), Source(source), Composer(composer), Request(request),
          Measurer(composer.Measurer()), Report(options.ResultsPath, options.Progress, options.Watch) {
        // Shards of one folder write a file each: their figures are told apart by the shard.
        Report.SetMetrics(options.MetricsPath, options.Dir, ShardLabel(), BillTypeTableCodes());
    }

    int Run();

    using TSlot = TBatchSlot;

    // --- the commit steps the destinations put a document out with (each in its destination's
    // file)
    bool CommitToFolder(TSlot& slot);
    bool CommitPrinted(TSlot& slot);
    bool CommitToCombined(TSlot& slot);
    bool CommitMailed(TSlot& slot);
    // A message the relay refused (its reply code, 0 when refused in an earlier run), printed
    // (written) through the run's other destination instead (UMixedDestination.cpp).
    bool CommitInstead(TSlot& slot, const TDestination& instead, const std::string& refusal, int code);
    // Whether the relay refused a job's message for good in an earlier run that was to print it
    // instead (the journal's mail-refused): it is printed now, not mailed (CommitRefusedEarlier).
    // The job file must be the one the record names: a new job under the name is mailed.
    bool RefusedEarlier(const TSlot& slot) const {
        auto it = RefusedBefore.find(slot.Name);
        return it != RefusedBefore.end() && (!it->second.Inode || (it->second.Inode == slot.Job.Inode &&
                                                                   it->second.Device == slot.Job.Device));
    }
    bool CommitRefusedEarlier(TSlot& slot, const TDestination& instead);

private:

    // --- handing out jobs and waiting on the workers (URun.cpp)
    // The shard the metrics label ("K/N"; "" for a whole run).
    std::string ShardLabel() const {
        return Options.Shard.All() ? std::string() : std::to_string(Options.Shard.K) + "/" + std::to_string(Options.Shard.N);
    }
    // The figures after jobs ended: the metrics file, and the status the service manager shows.
    void Publish();
    size_t Waiting() const { return Source.Waiting() + Slots.size(); }
    // Milliseconds until the next try at the CUPS server (-1: not waiting for it).
    int CupsRetryIn() const;
    // Milliseconds until the next message goes to a relay that lost an answer (-1: not waiting
    // for it).
    int RelayRetryIn() const;
    // Milliseconds until the output the run waits for is tried again (-1: it waits for none).
    int RetryIn() const {
        const int cups = CupsRetryIn(), relay = RelayRetryIn();
        return cups < 0 ? relay : relay < 0 ? cups : std::min(cups, relay);
    }

    // A worker's word on a job in hand (an answer, its file in place, the worker's end); a job
    // to go out again is added to runAgain.
    void TakeAnswer(TSlot& slot, const TWorkerPool::TDone& done, std::deque<std::uint64_t>& runAgain);

    // --- putting out the finished documents in job order (URunCommit.cpp)
    void CommitReady();
    // Commits a job; false when it must wait (the CUPS server or the relay is away and the run
    // watches).
    bool Commit(TSlot& slot);
    void AddToCombined(TSlot& slot);
    void FinishCombined();
    void Fail(const TJobFile& job, const std::string& message, const TJobAnswer* answer = nullptr);
    void Halt(const std::string& name, const std::string& message, bool installation);
    void OutputFailure(const std::string& name, const std::string& message) { Halt(name, message, false); }
    // An output failed or the installation is broken: nothing more goes out, the jobs not done
    // stay for the next run.
    bool Halted() const { return OutputBroken || InstallBroken; }
    std::string HaltReason() const { return InstallBroken ? "批量任务因安装有误而停止" : "批量任务因输出失败而停止"; }
    bool DeleteJob(const TJobFile& job, TBatchJobResult& result);
    std::string OutputName() const { return Destination->Name(); }

    // --- mailing them (UMailDestination.cpp)
    // The relay lost its answer to a message: it gets no more in this run, or (a watching run)
    // only after a pause.
    void RelayLostAnswer(const std::string& job);
    // A job whose message may have gone out but that could not be moved to failed/ keeps its
    // record in the journal, so that no later run sends it again without a word.
    void KeepIfStillThere(const TJobFile& job, const TJournalRecord& record) {
        if (Folder->StateOf(job) != TJobFolder::TState::Same) return;
        KeptRecords.push_back(record);
        AnyNotDeleted = true;
    }

    // --- the record of what goes out (URunRecord.cpp)
    // Opens the ledger and the archive, settles what a killed run left in the ledger (a job
    // that is gone went out; one still in the folder goes out again under the ID it had).
    void OpenRecord();
    // The ID a job's document gets: the one a killed run gave it, or a new one.
    std::string IdFor(const std::string& name);
    // Keeps a composed document's archival copy and begins its ledger entry, before it goes out.
    void BeginRecord(TSlot& slot);
    // The channel and destination a document's ledger entry names.
    void LedgerTarget(const TJobAnswer& answer, TLedgerEntry& entry) const;
    // Gives a job's result its document ID and settles the ledger entry by it.
    void SettleRecord(TBatchJobResult& result);
    std::unique_ptr<TRecorder> Recorder;
    std::string RunId, FolderPath;
    std::map<std::string, std::string> ReusedIds;  // job name -> the ID a killed run gave it
    std::map<std::string, std::string> Issuing;    // job name -> the ID of its entry not yet settled

    // --- what the last run left, and the journal as this one goes (URunRecovery.cpp)
    void Recover();
    void Checkpoint();
    // The job file a journal record is about: the one it recorded, or (a record written without
    // one) the regular file its name holds now (Inode 0: none).
    TJobFile RecordedFile(const TJournalRecord& r) const {
        if (r.Inode) return {r.Job, r.Device, r.Inode};
        return Folder->Current(r.Job);
    }
    void CheckRecords(const std::vector<TJournalRecord>& records, const TJournal& journal) const;
    // Every other journal of the folder: the records of those no live run can own (taken over,
    // and removed once Recover has dealt with them), and the names of this run's jobs that a
    // journal of a shard that may be running names (HeldElsewhere); starts gets where each taken-over
    // journal's records begin (counted on from before).
    std::vector<TJournalRecord> OtherJournals(std::set<size_t>& starts, size_t before);
    // Asks the CUPS server about a job of an earlier run (ask throws ECupsUnreachable when the
    // server does not answer): a watching run waits for the server, a one-off run gets Unknown
    // with the reason in detail.
    TCupsJobFate AskCups(const std::function<TCupsJobFate(std::string*)>& ask, std::string* detail);

    const TBatchOptions& Options;
    std::unique_ptr<TDestination> Destination;
    TJobSource& Source;
    TJobComposer& Composer;
    const TComposeRequest& Request;
    TTextMeasurer& Measurer;
    TRunResults Report;
    std::unique_ptr<TJobFolder> Folder;
    // The metrics' count of failed/: read again when this run failed a job or a few seconds have
    // passed (an operator may have moved jobs back).
    TFailedFolderCount FailedCount;
    size_t FailedCounted = static_cast<size_t>(-1);
    std::chrono::steady_clock::time_point FailedCountedAt;
    bool PublishedCupsAway = false;  // the metrics' last word on the wait for CUPS
    std::unique_ptr<TFolderLock> Lock;
    std::unique_ptr<TJournal> Journal;
    // The journal is emptied as the run goes (Checkpoint): the names with records in it, and the
    // records that must stay (a document is out, but its job file could not be deleted).
    std::set<std::string> Journaled;
    std::vector<TJournalRecord> KeptRecords;
    // The journals of earlier runs this run took over, held (locked) until Recover is through.
    std::vector<std::unique_ptr<TJournal>> TakenOver;
    // Jobs of this run's share named in the journal of another shard of the same count, which
    // may be running: that shard deals with them; this run leaves them alone.
    std::set<std::string> HeldElsewhere;
    // Recover put an earlier run's combined PDF in place (the run's --pdf FILE): a new combined
    // file would replace it, so the jobs that are left wait for a run with another --pdf.
    bool RecoveredCombined = false;
    std::map<std::string, TJournalRecord> RefusedBefore;  // job -> its mail-refused record (RefusedEarlier)

    std::deque<TSlot> Slots;  // dispatched jobs in job order, until they are committed
    // A watching run whose CUPS server does not answer keeps its jobs and tries again, with a
    // pause that grows to a minute.
    bool CupsAway = false;
    std::string CupsServer;
    std::chrono::steady_clock::time_point CupsRetryAt;
    std::chrono::seconds CupsPause{0};
    std::uint64_t NextSeq = 0;
    bool Stopping = false;
    bool OutputBroken = false, InstallBroken = false, AnyFailed = false, AnyNotDeleted = false;
    bool AnyMailDeferred = false;  // a message the relay said to send later: its job stays
    // A watching run whose relay lost the answer to a message sends the next one after a pause
    // that grows to a minute, as it waits for CUPS.
    bool RelayAway = false;
    std::chrono::steady_clock::time_point RelayRetryAt;
    std::chrono::seconds RelayPause{0};

    // --pdf FILE: the combined document, written as the jobs come in order.
    std::unique_ptr<TOutputFile> Combined;
    std::unique_ptr<TPdfSink> CombinedSink;
    std::unique_ptr<TPdfWriter> CombinedWriter;
    std::unique_ptr<TPictureCache> Pictures;
    std::vector<TBatchJobResult> InCombined;  // jobs in the combined file, deleted once it is in place
    std::vector<TJobFile> InCombinedFiles;    // and their files
};

// The reason a job goes to failed/ when its message may or may not have reached the relay.
std::string MailFateUnknown(const std::string& messageId, const std::string& detail);
// The Message-ID such a reason names ("" when the text is not one).
std::string MailFateUnknownId(const std::string& reason);

}  // namespace batchrun
