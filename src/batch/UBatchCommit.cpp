// The parent's side of a mass run (UBatchRunner.h): each finished document put out in job order
// (its PDF made durable, a CUPS job, its part of the combined PDF), then its job file deleted or
// set aside in failed/.
#include <algorithm>
#include <exception>

#include "../platform/TCrashPoint.h"
#include "UBatchRunner.h"
#include "UService.h"

namespace batchrun {

// Commits the finished jobs at the head of the queue, in job order.
void TBatchRun::CommitReady() {
    size_t ready = 0;
    while (ready < Slots.size() && Slots[ready].Ready) ++ready;
    if (ready == 0) return;
    if (RetryIn() > 0) return;
    // PDFs written by the workers are made durable once for the lot before their jobs go (or
    // their documents are printed).
    const std::string pdfFolder = Destination->PdfFolder();
    if (!pdfFolder.empty() && !Halted()) {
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
    if (committed) Publish();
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
                Report.Error("作业 " + slot.Name + " 未处理：" + a.Error, TLogPriority::Warning);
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
    return Destination->Commit(*this, slot);
}

bool TBatchRun::CommitToFolder(TSlot& slot) {
    const TJobAnswer& a = slot.Answer;
    TBatchJobResult result{slot.Name, "done", a.Document, static_cast<int>(a.Pages), a.Output, 0, "", a.Warnings};
    result.Code = a.Code;
    DeleteJob(slot.Job, result);
    CrashPoint("job-deleted");
    Report.Job(result);
    return true;
}

bool TBatchRun::CommitToCombined(TSlot& slot) {
    try {
        AddToCombined(slot);
    } catch (const std::exception& e) {
        OutputFailure(slot.Name, e.what());
    }
    return true;
}

bool TBatchRun::CommitPrinted(TSlot& slot) {
    const std::string& name = slot.Name;
    TBatchJobResult result{name,          "done", slot.Answer.Document, static_cast<int>(slot.Answer.Pages),
                           OutputName(),  0,      "",                   slot.Answer.Warnings};
    result.Code = slot.Answer.Code;
    result.Pdf = slot.Answer.Output;
    try {
        // The journal has the job's mark before CUPS is asked for the job: a run killed before it
        // hears the job's id lets the next one find the job and cancel it.
        TJournalRecord creating{TJournalRecord::CupsCreating, name, 0, {}, {}, slot.Job.Device, slot.Job.Inode};
        creating.Mark = NewJournalMark();
        Journal->Append(creating, true);
        Journaled.insert(name);
        TPrintRequest request{Options.Printer, "billprint: " + slot.Answer.Document, 1};
        request.Mark = creating.Mark;
        TPrintReceipt receipt = PrintPdfThroughCups(slot.Answer.Payload, request, [&](int jobId) {
                CrashPoint("cups-job-made");
                Journal->Append({TJournalRecord::CupsCreated, name, jobId, {}, {}, slot.Job.Device, slot.Job.Inode}, true);
                Journaled.insert(name);
                CrashPoint("cups-created");
            });
        result.CupsJob = receipt.JobId;
        result.Output = receipt.Instance.empty() ? receipt.Queue : receipt.Queue + "/" + receipt.Instance;
    } catch (const ECupsUnreachable& e) {
        if (!Options.Watch) {
            OutputFailure(name, e.what());
            return true;
        }
        // Nothing reached CUPS: the job waits at the head of the queue for the server's return.
        const auto now = std::chrono::steady_clock::now();
        if (!CupsAway) {
            CupsAway = true;
            CupsServer = e.Server;
            CupsPause = std::chrono::seconds(1);
            Report.Error("正在等待 CUPS 打印服务器（" + e.Server + "）：" + e.what() + "；作业保留，服务器恢复后自动继续",
                         TLogPriority::Warning);
        } else {
            CupsPause = std::min<std::chrono::seconds>(CupsPause * 2, std::chrono::seconds(60));
        }
        CupsRetryAt = now + CupsPause;
        ServiceManager::Status("waiting for CUPS at " + CupsServer + "; " + Report.StatusLine(Waiting()));
        return false;
    } catch (const std::exception& e) {
        OutputFailure(name, e.what());
        return true;
    }
    if (CupsAway) {
        CupsAway = false;
        Report.Note("CUPS 打印服务器（" + CupsServer + "）已恢复，继续打印", TLogPriority::Info);
    }
    CrashPoint("cups-accepted");
    const TJournalRecord accepted{TJournalRecord::CupsAccepted, name, result.CupsJob, {}, {}, slot.Job.Device, slot.Job.Inode};
    Journal->Append(accepted, true);
    CrashPoint("cups-journaled");
    if (!DeleteJob(slot.Job, result)) KeptRecords.push_back(accepted);
    CrashPoint("job-deleted");
    Report.Job(result);
    return true;
}

void TBatchRun::AddToCombined(TSlot& slot) {
    if (!CombinedWriter) {
        Combined = std::make_unique<TOutputFile>(Options.OutPath);
        CombinedSink = std::make_unique<TPdfSink>();
        CombinedSink->File = Combined.get();
        CombinedWriter = std::make_unique<TPdfWriter>(&TPdfSink::Write, CombinedSink.get(), Measurer);
        Pictures = std::make_unique<TPictureCache>();
    }
    TPageModel pages = DecodePageModel(slot.Answer.Payload, Pictures.get());
    slot.Answer.Payload.clear();
    if (InCombined.empty()) {
        // The file holds many documents: it names their sender and its maker, no one title.
        TDocumentInfo info;
        info.Author = pages.Info.Author;
        info.Creator = pages.Info.Creator;
        CombinedWriter->SetInfo(info);
    }
    try {
        CombinedWriter->AddDocument(pages);
    } catch (const std::exception&) {
        Combined->CheckWrites();
        throw;
    }
    Journal->Append({TJournalRecord::InFile, slot.Name, 0, {}, {}, slot.Job.Device, slot.Job.Inode}, false);
    InCombined.push_back({slot.Name, "done", slot.Answer.Document, static_cast<int>(slot.Answer.Pages), Options.OutPath, 0,
                          "", slot.Answer.Warnings});
    InCombinedFiles.push_back(slot.Job);
}

// Puts the combined file in place and deletes its jobs: the journal says which jobs the file
// holds before it is renamed, so a run killed in between finishes the deletions next time.
void TBatchRun::FinishCombined() {
    if (!CombinedWriter) return;
    try {
        CombinedWriter->Finish();
    } catch (const std::exception&) {
        Combined->CheckWrites();
        throw;
    }
    std::string part = Combined->Prepare();
    SyncFolder(FolderOf(part));
    CrashPoint("pdf-file-prepared");
    Journal->Append({TJournalRecord::FileCommit, {}, 0, part, Options.OutPath}, true);
    CrashPoint("pdf-file-journaled");
    Combined->Commit(true);
    CrashPoint("pdf-file-renamed");
    for (size_t i = 0; i < InCombined.size(); ++i) {
        DeleteJob(InCombinedFiles[i], InCombined[i]);
        Report.Job(InCombined[i]);
    }
    Folder->Sync();
    InCombined.clear();
    InCombinedFiles.clear();
    CombinedWriter.reset();
    CombinedSink.reset();
    Combined.reset();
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
        Report.Error("作业 " + name + " 失败：" + message + "（已移到 " + r.Output + "）");
    } catch (const std::exception& e) {
        Report.Error("作业 " + name + " 失败：" + message + "；" + e.what());
    }
    Report.Job(r);
}

// An output failed (the PDF folder is full, CUPS refuses), or composing a job found the
// installation broken (a picture or the profile missing), which every later job would find too
// and which is no fault of the job: nothing more goes out, and the job stays for the next run.
void TBatchRun::Halt(const std::string& name, const std::string& message, bool installation) {
    if (!Halted())
        Report.Error("作业 " + name + "：" + message + (installation ? "；安装有误" : "") + "；批量任务停止，作业文件保留");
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
        Report.Error("作业 " + job.Name + " 已完成，但作业文件无法删除：" + why);
        return false;
    }
    if (replaced)
        Report.Error("作业 " + job.Name + " 已完成；目录中这个名字现在是另一个文件，没有删除它，它留给下一次运行",
                     TLogPriority::Warning);
    return true;
}

}  // namespace batchrun
