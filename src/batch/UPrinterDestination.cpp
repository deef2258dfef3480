// A CUPS printer (--printer), and with --pdf-dir OUT a folder that keeps each printed document's
// PDF too: each worker makes the PDF (and writes the kept copy); the parent sends it to CUPS in
// job order, with the journal's records around it.
#include <algorithm>
#include <chrono>
#include <exception>

#include "../output/pdf/TPdfWriter.h"
#include "../platform/TCrashPoint.h"
#include "UDestination.h"
#include "URun.h"
#include "../platform/TLog.h"

namespace batchrun {

namespace {

// Writes a finished PDF into the folder of one PDF per job: complete under its name, or absent.
void WritePdfInFolder(const std::string& path, const std::string& pdf) {
    TOutputFile file(path);
    file.Write(pdf.data(), pdf.size());
    file.CheckWrites();
    CrashPoint("pdf-data-written");
    // The folder is made durable by the parent, once for many documents, before it deletes
    // their jobs (and before it prints them).
    file.Commit(false);
    CrashPoint("pdf-renamed");
}

class TPrinterDestination : public TDestination {
public:
    explicit TPrinterDestination(const TBatchOptions& options) : Options(options) {}

    std::string Name() const override { return Options.Printer.empty() ? "default" : Options.Printer; }
    // The kept copies' folder, if any.
    std::string PdfFolder() const override { return Options.CopyDir; }

    void Make(const TWorkContext& context, const std::string& name, TComposedJob& job, TJobAnswer& answer) const override {
        TPdfSink sink;
        sink.Text = &answer.Payload;
        WritePdfStream(job.Pages, &TPdfSink::Write, &sink, context.Measurer);
        // Kept as well: the PDF is in its folder before the document goes to CUPS, so a
        // job printed is never without its PDF, whenever the run is killed.
        if (!Options.CopyDir.empty()) {
            answer.Output = Options.CopyDir + "/" + name + ".pdf";
            WritePdfInFolder(answer.Output, answer.Payload);
        }
    }

    bool Commit(TBatchRun& run, TBatchSlot& slot) const override { return run.CommitPrinted(slot); }

private:
    const TBatchOptions& Options;
};

}  // namespace

// The parent half: the document sent to CUPS in job order, the journal's records around it.
bool TBatchRun::CommitPrinted(TSlot& slot) {
    const std::string& name = slot.Name;
    TBatchJobResult result{name,          "done", slot.Answer.Document, static_cast<int>(slot.Answer.Pages),
                           OutputName(),  0,      "",                   slot.Answer.Warnings};
    result.Code = slot.Answer.Code;
    result.Pdf = slot.Answer.Output;
    result.Channel = "print";
    result.MailRefused = slot.Answer.MailRefused;
    if (!result.MailRefused.empty()) result.MailTo = slot.Answer.MailTo;
    try {
        // The journal has the job's mark before CUPS is asked for the job: a run killed before it
        // hears the job's id lets the next one find the job and cancel it.
        TJournalRecord creating{TJournalRecord::CupsCreating, name, 0, {}, {}, slot.Job.Device, slot.Job.Inode};
        creating.DocumentId = slot.DocumentId;
        creating.Mark = NewJournalMark();
        Journal->Append(creating, true);
        Journaled.insert(name);
        TPrintRequest request{Options.Printer, "billprint: " + slot.Answer.Document, 1};
        request.Mark = creating.Mark;
        request.TwoSided = Options.TwoSided;
        TPrintReceipt receipt = PrintPdfThroughCups(slot.Answer.Payload, request, [&](int jobId) {
                CrashPoint("cups-job-made");
                TJournalRecord created{TJournalRecord::CupsCreated, name, jobId, {}, {}, slot.Job.Device, slot.Job.Inode};
                created.DocumentId = slot.DocumentId;
                Journal->Append(created, true);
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
    TJournalRecord accepted{TJournalRecord::CupsAccepted, name, result.CupsJob, {}, {}, slot.Job.Device, slot.Job.Inode};
    accepted.DocumentId = slot.DocumentId;
    Journal->Append(accepted, true);
    CrashPoint("cups-journaled");
    if (!DeleteJob(slot.Job, result)) KeptRecords.push_back(accepted);
    CrashPoint("job-deleted");
    Report.Job(result);
    return true;
}

std::unique_ptr<TDestination> MakePrinterDestination(const TBatchOptions& options) {
    return std::make_unique<TPrinterDestination>(options);
}

}  // namespace batchrun
