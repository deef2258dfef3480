// The parent's side of a mass run (UBatchRunner.h): what the last run left in the journal,
// finished without printing, writing or sending anything twice, and the journal emptied as this
// run goes.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "UBatchRunner.h"
#include "UBatchSignals.h"
#include "UService.h"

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
void TBatchRun::CheckRecords(const std::vector<TJournalRecord>& records) const {
    for (size_t i = 0; i < records.size(); ++i) {
        const TJournalRecord& r = records[i];
        if (r.Kind != TJournalRecord::FileCommit) continue;
        const bool ours = Options.Output == TBatchOptions::TOutput::PdfFile && r.Target == Options.OutPath &&
                          r.Part == TOutputFile::PartPath(Options.OutPath);
        if (!ours)
            throw Journal->Refused("第 " + std::to_string(i + 1) + " 条记录（file-commit）要放到位的文件不是本任务的输出 " +
                                   (Options.Output == TBatchOptions::TOutput::PdfFile ? Options.OutPath : std::string("（本任务不写合并 PDF）")) +
                                   " 和它的临时文件；若上次确是以 --pdf " + r.Target + " 运行，请用同样的 --pdf 再运行");
    }
}

// What became of a CUPS job the last run created. When the server does not answer, a one-off run
// cannot tell (the job is set aside for a person to check); a watching run waits for the server,
// as it does for printing, until it answers or the run is stopped.
TCupsJobFate TBatchRun::AskCupsJobFate(int cupsJob, std::string* detail) {
    for (bool told = false;;) {
        try {
            TCupsJobFate fate = CupsJobFate(cupsJob, detail);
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

// What the last run left unfinished: documents that reached CUPS or a combined file whose jobs
// were not yet deleted are finished now, without printing or writing anything again.
void TBatchRun::Recover() {
    std::vector<TJournalRecord> records = Journal->Read();
    if (records.empty()) return;
    CheckRecords(records);
    std::map<std::string, TJournalRecord> cups;  // job -> its last CUPS record
    std::map<std::string, TJournalRecord> mails;  // job -> its last mail record
    std::vector<TJournalRecord> inFile;
    std::vector<TJournalRecord> keep;  // accepted documents whose job file could not be deleted
    bool removedAny = false;
    for (const auto& r : records) {
        switch (r.Kind) {
            case TJournalRecord::CupsCreated:
            case TJournalRecord::CupsAccepted: cups[r.Job] = r; break;
            case TJournalRecord::MailSending:
            case TJournalRecord::MailAccepted:
            case TJournalRecord::MailNotSent: mails[r.Job] = r; break;
            case TJournalRecord::InFile: inFile.push_back(r); break;
            case TJournalRecord::FileCommit: {
                // The combined file was complete and on disk: put it in place if that had not
                // happened yet; its jobs are done.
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
        if (!file.Inode || Folder->StateOf(file) == TJobFolder::TState::Gone) continue;
        const int cupsJob = record.CupsJob;
        if (record.Kind != TJournalRecord::CupsAccepted) {
            std::string detail;
            TCupsJobFate fate = AskCupsJobFate(cupsJob, &detail);
            if (fate == TCupsJobFate::NotAccepted) {
                CancelCupsJob(cupsJob);
                continue;  // the job runs again
            }
            if (fate == TCupsJobFate::Unknown) {
                Fail(file, "上次运行中断时，CUPS 作业 " + std::to_string(cupsJob) +
                              " 是否已收到文档无法确认（" + detail +
                              "）。请核对它是否已打印；未打印时把作业文件移回作业目录");
                continue;
            }
        }
        TBatchJobResult result{job, "done", "", 0, OutputName(), cupsJob, "", {}};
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
        TBatchJobResult result{job, "done", "", 0, OutputName(), 0, "", {}};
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
}

}  // namespace batchrun
