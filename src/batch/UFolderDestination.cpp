// A folder of one PDF per job (--pdf-dir OUT): each worker writes its document's PDF under the
// job's name, flushed and put in place (the folder made durable) while it goes on with the next
// job; the parent deletes each job once its worker says its file is in place.
#include <sys/stat.h>

#include <exception>
#include <memory>

#include "../output/pdf/TPdfWriter.h"
#include "../output/sign/TDocumentSigner.h"
#include "../platform/TCrashPoint.h"
#include "UDestination.h"
#include "URun.h"

namespace batchrun {

namespace {

class TFolderDestination : public TDestination {
public:
    explicit TFolderDestination(const TBatchOptions& options) : Options(options) {}

    std::string Name() const override { return Options.OutPath; }
    std::string PdfFolder() const override { return Options.OutPath; }

    void CheckReady() const override {
        struct stat st;
        if (::stat(Options.OutPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            throw EBatchError("输出目录 " + Options.OutPath + " 不存在或不是目录");
    }

    void Make(const TWorkContext& context, const std::string& name, TComposedJob& job, TJobAnswer& answer) const override {
        answer.Output = Options.OutPath + "/" + name + ".pdf";
        auto made = std::make_shared<TOutputFile>(answer.Output);
        TOutputFile& file = *made;
        const TDocumentSigner* signer = context.Options.Signer.get();
        if (signer && signer->Signs(job.Code)) {
            // A signed document is whole before its signature is added: made in memory.
            TPageModel sealed;
            const std::string pdf =
                SignedIfSigned(context, job, PdfBytes(SealedIfSigned(context, job, sealed), context.Measurer));
            file.Write(pdf.data(), pdf.size());
            file.CheckWrites();
        } else {
            TPdfSink sink;
            sink.File = &file;
            try {
                WritePdfStream(job.Pages, &TPdfSink::Write, &sink, context.Measurer);
            } catch (const std::exception&) {
                file.CheckWrites();  // a failed write is the cause: its reason is the message
                throw;
            }
        }
        CrashPoint("pdf-data-written");
        // Flushed and put in place by the worker's finishing thread while the worker composes
        // the next job; the parent hears when it is, and deletes the job only then.
        answer.Unfinished = std::move(made);
    }

    bool Commit(TBatchRun& run, TBatchSlot& slot) const override { return run.CommitToFolder(slot); }

private:
    const TBatchOptions& Options;
};

}  // namespace

// The parent half: the PDF is in the folder, made durable; the job goes.
bool TBatchRun::CommitToFolder(TSlot& slot) {
    const TJobAnswer& a = slot.Answer;
    TBatchJobResult result{slot.Name, "done", a.Document, static_cast<int>(a.Pages), a.Output, 0, "", a.Warnings};
    result.Code = a.Code;
    result.Channel = "pdf";
    result.MailRefused = a.MailRefused;
    if (!result.MailRefused.empty()) result.MailTo = a.MailTo;
    DeleteJob(slot.Job, result);
    CrashPoint("job-deleted");
    Report.Job(result);
    return true;
}

std::unique_ptr<TDestination> MakeFolderDestination(const TBatchOptions& options) {
    return std::make_unique<TFolderDestination>(options);
}

}  // namespace batchrun
