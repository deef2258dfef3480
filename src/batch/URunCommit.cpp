// The parent's side of a mass run (URun.h): each finished document taken in job order to
// the destination, which puts it out (UDestination.h); a failed job set aside in failed/.
#include <algorithm>
#include <exception>

#include "../platform/TCrashPoint.h"
#include "URun.h"
#include "../platform/TLog.h"

namespace batchrun {

// Commits the finished jobs at the head of the queue, in job order.
void TBatchRun::CommitReady() {
    size_t ready = 0;
    while (ready < Slots.size() && Slots[ready].Ready && !Slots[ready].Finishing) ++ready;
    if (ready == 0) return;
    if (RetryIn() > 0) return;
    // PDFs written by the workers are made durable once for the lot before their jobs go (or
    // their documents are printed), unless their workers did so as they put them in place.
    const std::string pdfFolder = Destination->PdfFolder();
    bool unsynced = false;
    for (size_t i = 0; i < ready && !unsynced; ++i)
        unsynced = Slots[i].Answer.Status == TJobAnswer::Done && !Slots[i].InPlace;
    if (!pdfFolder.empty() && unsynced && !Halted()) {
        try {
            SyncFolder(pdfFolder);
        } catch (const std::exception& e) {
            OutputFailure(Slots.front().Name, e.what());
        }
    }
    size_t committed = 0;
    for (size_t i = 0; i < ready; ++i) {
        TSlot& slot = Slots.front();
        const auto status = slot.Answer.Status;
        if (Halted() && status != TJobAnswer::Failed && status != TJobAnswer::Skipped && status != TJobAnswer::Gone &&
            status != TJobAnswer::Replaced) {
            // After an output failure or a broken installation nothing more goes out; the job
            // stays for the next run.
            TBatchJobResult r{slot.Name, "not-run", "", 0, "", 0, HaltReason(), {}};
            Report.Job(r);
        } else if (!Commit(slot)) {
            break;  // it stays at the head and is tried again
        }
        Source.Settled(slot.Name);
        Slots.pop_front();
        ++committed;
        Report.Progress(Source.Total());
    }
    // A wait for CUPS begun or over is a figure too, though no job ended.
    if (committed || CupsAway != PublishedCupsAway) Publish();
}

bool TBatchRun::Commit(TSlot& slot) {
    const TJobAnswer& a = slot.Answer;
    switch (a.Status) {
        case TJobAnswer::Failed: Fail(slot.Job, a.Error, &a); return true;
        case TJobAnswer::Gone:
        case TJobAnswer::Replaced: {
            // Not this run's to read, move or delete: a job deleted by its writer, or a name
            // that now stands for something else (which stays where it is, untouched).
            if (a.Status == TJobAnswer::Replaced)
                Report.JobError(slot.Name, "作业 " + slot.Name + " 未处理：" + a.Error, TLogPriority::Warning);
            Report.Job({slot.Name, "not-run", "", 0, "", 0, a.Error.empty() ? "作业文件已不在" : a.Error, {}});
            return true;
        }
        case TJobAnswer::OutputFailed: OutputFailure(slot.Name, a.Error); return true;
        case TJobAnswer::InstallBroken: Halt(slot.Name, a.Error, true); return true;
        case TJobAnswer::Skipped: {
            TBatchJobResult result{slot.Name, "skipped", "", 0, "", 0, "", a.Warnings};
            DeleteJob(slot.Job, result);
            Report.Job(result);
            return true;
        }
        case TJobAnswer::Done: break;
    }
    if (!slot.Recorded) {
        try {
            BeginRecord(slot);
        } catch (const std::exception& e) {
            // Nothing goes out that the record does not hold: the run stops, the job stays.
            OutputFailure(slot.Name, e.what());
            return true;
        }
        slot.Recorded = true;
    }
    return Destination->Commit(*this, slot);
}

void TBatchRun::Fail(const TJobFile& job, const std::string& message, const TJobAnswer* answer) {
    const std::string& name = job.Name;
    AnyFailed = true;
    TBatchJobResult r;
    r.Job = name;
    r.Status = "failed";
    r.Error = message;
    if (answer) {
        r.Document = answer->Document;
        r.Pages = static_cast<int>(answer->Pages);
        r.Warnings = answer->Warnings;
        r.Code = answer->Code;
    }
    try {
        r.Output = Folder->MoveToFailed(job, message);
        Report.JobError(name, "作业 " + name + " 失败：" + message + "（已移到 " + r.Output + "）");
    } catch (const std::exception& e) {
        Report.JobError(name, "作业 " + name + " 失败：" + message + "；" + e.what());
    }
    Report.Job(r);
}

// An output failed (the PDF folder is full, CUPS refuses), or composing a job found the
// installation broken (a picture or the profile missing), which every later job would find too
// and which is no fault of the job: nothing more goes out, and the job stays for the next run.
void TBatchRun::Halt(const std::string& name, const std::string& message, bool installation) {
    if (!Halted())
        Report.JobError(name, "作业 " + name + "：" + message + (installation ? "；安装有误" : "") +
                                  "；批量任务停止，作业文件保留");
    (installation ? InstallBroken : OutputBroken) = true;
    Stopping = true;
    TBatchJobResult r;
    r.Job = name;
    r.Status = "not-run";
    r.Error = message;
    Report.Job(r);
}

bool TBatchRun::DeleteJob(const TJobFile& job, TBatchJobResult& result) {
    std::string why;
    bool replaced = false;
    if (!Folder->Remove(job, replaced, &why)) {
        AnyNotDeleted = true;
        result.Error = "作业文件无法删除：" + why;
        Report.JobError(job.Name, "作业 " + job.Name + " 已完成，但作业文件无法删除：" + why);
        return false;
    }
    if (replaced)
        Report.JobError(job.Name, "作业 " + job.Name + " 已完成；目录中这个名字现在是另一个文件，没有删除它，它留给下一次运行",
                        TLogPriority::Warning);
    return true;
}

}  // namespace batchrun
