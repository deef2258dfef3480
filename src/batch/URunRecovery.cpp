// The parent's side of a mass run (URun.h): what earlier runs of the folder left in their
// journals (this run's own, a killed run of the whole folder, of a shard), finished without
// printing, writing or sending anything twice, and the journal emptied as this run goes.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>

#include "URun.h"
#include "USignals.h"
#include "../platform/TLog.h"

namespace batchrun {

namespace {

bool FileExistsNoFollow(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

// Once the deletions of finished jobs are durable, their records have done their work: the
// journal is emptied but for the records of documents whose job file could not be deleted.
// A job that arrives later under the name of a finished one is then a new job.
void TBatchRun::Checkpoint() {
    Folder->Sync();
    Journal->Clear();
    std::vector<TJournalRecord> still;
    Journaled.clear();
    for (auto& r : KeptRecords) {
        if (Folder->StateOf(RecordedFile(r)) != TJobFolder::TState::Same) continue;
        Journal->Append(r, false);
        Journaled.insert(r.Job);
        still.push_back(std::move(r));
    }
    if (!still.empty()) Journal->Sync();
    KeptRecords = std::move(still);
}

// A combined file's commit must name this run's own target and its prepared file: nothing else is
// renamed on the journal's word. Checked for every record before any of them is acted on.
void TBatchRun::CheckRecords(const std::vector<TJournalRecord>& records, const TJournal& journal) const {
    for (size_t i = 0; i < records.size(); ++i) {
        const TJournalRecord& r = records[i];
        if (r.Kind != TJournalRecord::FileCommit) continue;
        const bool ours = Destination->WritesCombined() && r.Target == Options.OutPath &&
                          r.Part == TOutputFile::PartPath(Options.OutPath);
        if (!ours)
            throw journal.Refused("第 " + std::to_string(i + 1) + " 条记录（file-commit）要放到位的文件不是本任务的输出 " +
                                   (Destination->WritesCombined() ? Options.OutPath : std::string("（本任务不写合并 PDF）")) +
                                   " 和它的临时文件；若上次确是以 --pdf " + r.Target + " 运行，请用同样的 --pdf 再运行");
    }
}

// Which runs can be alive is told by the folder's lock, which this run holds: a run of the whole
// folder holds it alone, and shards share it only with shards of their own count. So the journal
// of a run of the whole folder or of shards of another count belongs to no live run, and this run
// takes it over: it locks it (waiting while another shard that takes it over too is at it), deals
// with its records as with its own, and removes it. A journal of another shard of this run's
// count may be its live run's: it is only read, and the jobs of this run's share it names are
// left to it.
std::vector<TJournalRecord> TBatchRun::OtherJournals(std::set<size_t>& starts, size_t before) {
    std::vector<TJournalRecord> records;
    const std::string own = JournalName(Options.Shard);
    for (const std::string& name : ListJournalNames(Folder->Fd(), Options.Dir)) {
        if (name == own) continue;
        TShard theirs;
        IsJournalName(name, &theirs);
        const bool mayBeAlive = !Options.Shard.All() && !theirs.All() && theirs.N == Options.Shard.N;
        if (mayBeAlive) {
            bool present = false;
            for (const auto& r : TJournal::Peek(Folder->Fd(), Options.Dir, name, present))
                if (!r.Job.empty() && Options.Shard.Takes(r.Job)) HeldElsewhere.insert(r.Job);
            continue;
        }
        std::unique_ptr<TJournal> journal = TJournal::TakeOver(Folder->Fd(), Options.Dir, name, StopSignal);
        if (!journal) continue;
        std::vector<TJournalRecord> theirRecords = journal->Read();
        CheckRecords(theirRecords, *journal);
        if (!theirRecords.empty())
            Report.Note("接手上次运行留下的日志 " + journal->Path() + "（" + std::to_string(theirRecords.size()) + " 条记录）",
                        TLogPriority::Info);
        starts.insert(before + records.size());
        records.insert(records.end(), std::make_move_iterator(theirRecords.begin()),
                       std::make_move_iterator(theirRecords.end()));
        TakenOver.push_back(std::move(journal));
    }
    return records;
}

// What became of a CUPS job an earlier run created. When the server does not answer, a one-off
// run cannot tell; a watching run waits for the server, as it does for printing, until it
// answers or the run is stopped.
TCupsJobFate TBatchRun::AskCups(const std::function<TCupsJobFate(std::string*)>& ask, std::string* detail) {
    for (bool told = false;;) {
        try {
            TCupsJobFate fate = ask(detail);
            if (told) Report.Note("CUPS 打印服务器（" + CupsServer + "）已恢复，继续打印", TLogPriority::Info);
            CupsAway = false;
            return fate;
        } catch (const ECupsUnreachable& e) {
            // A one-off run sets the job aside with the reason, as for a job the server forgot.
            if (!Options.Watch) {
                if (detail) *detail = e.what();
                return TCupsJobFate::Unknown;
            }
            if (!told) {
                CupsServer = e.Server;
                CupsPause = std::chrono::seconds(1);
                Report.Error("正在等待 CUPS 打印服务器（" + e.Server + "）：" + e.what() +
                                 "；上次运行未完成的记录和作业保留，服务器恢复后自动继续",
                             TLogPriority::Warning);
                ServiceManager::Status("waiting for CUPS at " + e.Server);
                told = true;
            } else {
                CupsPause = std::min<std::chrono::seconds>(CupsPause * 2, std::chrono::seconds(60));
            }
            WaitUnlessStopped(static_cast<int>(CupsPause.count() * 1000));
            if (StopSignal) throw EBatchError("批量任务在等待 CUPS 打印服务器时被停止；上次运行未完成的记录保留在日志中");
        }
    }
}

// What earlier runs left unfinished: documents that reached CUPS or the relay or a combined file
// whose jobs were not yet deleted are finished now, without printing, writing or sending anything
// again; a CUPS job that never got its document is cancelled. This run's own records come first,
// then those of the journals it took over; a job's last record says where it stands.
void TBatchRun::Recover() {
    std::vector<TJournalRecord> records = Journal->Read();
    CheckRecords(records, *Journal);
    // Where each journal's records begin: a combined file's commit is about the in-file records
    // of its own journal only.
    std::set<size_t> starts{0};
    std::vector<TJournalRecord> theirs = OtherJournals(starts, records.size());
    records.insert(records.end(), std::make_move_iterator(theirs.begin()), std::make_move_iterator(theirs.end()));
    // A document that may have gone out keeps its ID when its job runs again: the job's file as
    // the record names it, if it is still there.
    for (const TJournalRecord& r : records)
        if (!r.DocumentId.empty() && !r.Job.empty() && r.Inode && Folder->Current(r.Job).Inode == r.Inode)
            ReusedIds[r.Job] = r.DocumentId;
    // Taken-over journals go once what their records did is durable and this run's journal holds
    // what must stay: from then on this run's journal is the folder's account of those jobs.
    auto dropTakenOver = [&] {
        if (TakenOver.empty()) return;
        for (auto& journal : TakenOver) journal->Remove();
        Folder->Sync();
        TakenOver.clear();
    };
    if (records.empty()) {
        dropTakenOver();
        return;
    }
    std::map<std::string, TJournalRecord> cups;  // job -> its last CUPS record
    std::map<std::string, TJournalRecord> mails;  // job -> its last mail record
    std::vector<TJournalRecord> inFile;
    std::vector<TJournalRecord> keep;  // accepted documents whose job file could not be deleted
    bool removedAny = false;
    for (size_t i = 0; i < records.size(); ++i) {
        const TJournalRecord& r = records[i];
        if (starts.count(i)) inFile.clear();
        switch (r.Kind) {
            case TJournalRecord::CupsCreating:
            case TJournalRecord::CupsCreated:
            case TJournalRecord::CupsAccepted: cups[r.Job] = r; break;
            case TJournalRecord::MailSending:
            case TJournalRecord::MailAccepted:
            case TJournalRecord::MailNotSent:
            case TJournalRecord::MailRefused: mails[r.Job] = r; break;
            case TJournalRecord::InFile: inFile.push_back(r); break;
            case TJournalRecord::FileCommit: {
                // The combined file was complete and on disk: put it in place if that had not
                // happened yet; its jobs are done.
                RecoveredCombined = true;
                if (FileExistsNoFollow(r.Part)) {
                    if (::rename(r.Part.c_str(), r.Target.c_str()) != 0)
                        throw EBatchError("无法完成上次的输出文件 " + r.Target + ": " + std::strerror(errno));
                    SyncFolder(FolderOf(r.Target));
                }
                for (const auto& in : inFile) {
                    TJobFile file = RecordedFile(in);
                    if (!file.Inode || Folder->StateOf(file) == TJobFolder::TState::Gone) continue;
                    TBatchJobResult result{in.Job, "done", "", 0, r.Target, 0, "", {}};
                    DeleteJob(file, result);
                    removedAny = true;
                    Report.Job(result);
                }
                inFile.clear();
                break;
            }
        }
    }
    for (const auto& [job, record] : cups) {
        TJobFile file = RecordedFile(record);
        const bool there = file.Inode && Folder->StateOf(file) != TJobFolder::TState::Gone;
        const int cupsJob = record.CupsJob;
        if (record.Kind == TJournalRecord::CupsCreating) {
            // Killed between asking CUPS for a job and hearing its id: a job that carries the
            // mark never got its document, and is cancelled; the document is made again.
            std::string detail;
            const TCupsJobFate fate =
                AskCups([&](std::string* d) { return CancelUnsentCupsJobs(record.Mark, d); }, &detail);
            if (fate == TCupsJobFate::Unknown)
                Report.Error("上次运行中断时可能在 CUPS 上留下了一个没有文档的作业（job 属性 billprint-job-mark=" +
                                 record.Mark + "），无法取消（" + detail + "）；它不会打印，CUPS 会在一段时间后自行丢弃它",
                             TLogPriority::Warning);
            continue;
        }
        if (record.Kind != TJournalRecord::CupsAccepted) {
            std::string detail;
            TCupsJobFate fate = AskCups([&](std::string* d) { return CupsJobFate(cupsJob, d); }, &detail);
            if (fate == TCupsJobFate::NotAccepted) {
                // Cancelled whether or not its job file is still there: it never prints.
                CancelCupsJob(cupsJob);
                continue;  // the job runs again
            }
            if (!there) continue;
            if (fate == TCupsJobFate::Unknown) {
                Fail(file, "上次运行中断时，CUPS 作业 " + std::to_string(cupsJob) +
                              " 是否已收到文档无法确认（" + detail +
                              "）。请核对它是否已打印；未打印时把作业文件移回作业目录");
                continue;
            }
        }
        if (!there) continue;
        TBatchJobResult result{job, "done", "", 0, OutputName(), cupsJob, "", {}};
        result.Channel = "print";
        DeleteJob(file, result);
        if (Folder->StateOf(file) == TJobFolder::TState::Same)
            keep.push_back({TJournalRecord::CupsAccepted, job, cupsJob, {}, {}, file.Device, file.Inode});
        removedAny = true;
        Report.Job(result);
    }
    for (const auto& [job, record] : mails) {
        TJobFile file = RecordedFile(record);
        if (!file.Inode || Folder->StateOf(file) == TJobFolder::TState::Gone) continue;
        if (record.Kind == TJournalRecord::MailNotSent) continue;  // not sent: the job runs again
        if (record.Kind == TJournalRecord::MailRefused) {
            // Refused for good, and not yet printed (or not known to be: a CUPS record above has
            // dealt with that): the job runs again and goes the other way, never to the relay.
            RefusedBefore[job] = record;
            continue;
        }
        if (record.Kind == TJournalRecord::MailSending) {
            Fail(file, MailFateUnknown(record.MessageId, "上次运行在发送时中断"));
            // A job that could not be moved aside keeps its record: it is never sent again unseen.
            if (Folder->StateOf(file) == TJobFolder::TState::Same) {
                keep.push_back(record);
                AnyNotDeleted = true;
            }
            removedAny = true;
            continue;
        }
        // The relay took it: the job is done, and its message never goes again.
        TBatchJobResult result{job, "done", "", 0, Options.Mailer ? Options.Mailer->RelayUrl() : OutputName(), 0, "", {}};
        result.Channel = "mail";
        result.MessageId = record.MessageId;
        DeleteJob(file, result);
        if (Folder->StateOf(file) == TJobFolder::TState::Same) keep.push_back(record);
        removedAny = true;
        Report.Job(result);
    }
    if (removedAny) Folder->Sync();
    Journal->Clear();
    for (const auto& r : keep) {
        Journal->Append(r, true);
        Journaled.insert(r.Job);
    }
    KeptRecords = keep;
    dropTakenOver();
}

}  // namespace batchrun
