// One run for the customers who get e-statements and those who get paper (--mail BOOK with
// --printer QUEUE or --pdf-dir OUT): a customer whose row in the book says email is mailed, the
// others (no row, or paper) are printed or written; a message the relay refuses (5xx) is printed
// or written instead. The mail destination and the other one each keep their own worker and
// parent halves; this one only chooses between them, per document.
//
// For a mailed document the worker keeps the PDF as composed beside the message (it is made on
// the way to the encrypted attachment anyway), so a refused message is printed without composing
// the job again: the parent has no composer, and the job file could have changed since.
#include <exception>

#include "UDestination.h"
#include "URun.h"

namespace batchrun {

namespace {

class TMixedDestination : public TDestination {
public:
    explicit TMixedDestination(const TBatchOptions& options)
        : Options(options),
          Mail(MakeMailDestination(options)),
          Other(options.MailFallback == TBatchOptions::TFallback::Printer ? MakePrinterDestination(options)
                                                                         : MakeFolderDestination(options)) {}

    // The printer or folder: the mailed documents' results name the relay themselves.
    std::string Name() const override { return Other->Name(); }
    std::string PdfFolder() const override { return Other->PdfFolder(); }
    bool NeedsMailer() const override { return true; }
    void CheckReady() const override { Other->CheckReady(); }
    const TDestination* Fallback() const override { return Other.get(); }

    void Make(const TWorkContext& context, const std::string& name, TComposedJob& job, TJobAnswer& answer) const override {
        if (Options.Mailer->ChoosesMail(job.FundAccount)) Mail->Make(context, name, job, answer);
        else Other->Make(context, name, job, answer);
    }

    // A document with a message is mailed; one without is the other destination's (a paper
    // customer's, or one the relay refused that waits for CUPS).
    bool Commit(TBatchRun& run, TBatchSlot& slot) const override {
        if (!slot.Answer.MessageId.empty() && run.RefusedEarlier(slot))
            return run.CommitRefusedEarlier(slot, *Other);
        if (!slot.Answer.MessageId.empty()) return Mail->Commit(run, slot);
        return Other->Commit(run, slot);
    }

private:
    const TBatchOptions& Options;
    std::unique_ptr<TDestination> Mail;
    std::unique_ptr<TDestination> Other;
};

}  // namespace

// The relay refused the message (its refusal is in the journal): the document becomes the other
// destination's. Its ledger entry says so before it goes; a folder that gets it (the output, or
// the printer's copies) has its PDF, made durable, before it is printed or its job deleted.
bool TBatchRun::CommitInstead(TSlot& slot, const TDestination& instead, const std::string& refusal, int code) {
    TJobAnswer& a = slot.Answer;
    a.MailRefused = refusal;
    a.MessageId.clear();  // from here on the document is the other destination's
    a.Payload = std::move(a.FallbackPdf);
    a.FallbackPdf.clear();
    const std::string folder = instead.PdfFolder();
    if (!folder.empty()) a.Output = folder + "/" + slot.Name + ".pdf";
    try {
        if (auto it = Issuing.find(slot.Name); it != Issuing.end()) {
            TLedgerEntry target;
            LedgerTarget(a, target);
            Recorder->Redirect(it->second, target.Channel, target.Destination);
        }
        if (!folder.empty()) {
            TOutputFile file(a.Output);
            file.Write(a.Payload.data(), a.Payload.size());
            file.CheckWrites();
            file.Commit(false);
            SyncFolder(folder);
        }
    } catch (const std::exception& e) {
        // Nothing went out: the job stays, and the next run prints (writes) it, its refusal in the
        // journal.
        OutputFailure(slot.Name, e.what());
        return true;
    }
    // The relay's text may quote the address: the log gets its reply code only, the results file
    // the whole answer (code 0: the refusal is our own words).
    Report.JobError(slot.Name,
                    "作业 " + slot.Name + "：" + (code > 0 ? "邮件服务器拒收这封邮件（" + std::to_string(code) + "）" : refusal) +
                        "，改为" + (Options.MailFallback == TBatchOptions::TFallback::Printer ? "打印" : "写入 PDF 目录") +
                        "；原因见结果文件的 mail_refused",
                    TLogPriority::Warning, slot.DocumentId);
    return instead.Commit(*this, slot);
}

// A job whose message an earlier run had refused: its refusal goes into this run's journal again
// (the rerun emptied it), so a run killed again before it is printed still does not mail it.
bool TBatchRun::CommitRefusedEarlier(TSlot& slot, const TDestination& instead) {
    auto it = RefusedBefore.find(slot.Name);
    TJournalRecord record = it->second;
    RefusedBefore.erase(it);
    record.Device = slot.Job.Device;
    record.Inode = slot.Job.Inode;
    record.DocumentId = slot.DocumentId;
    try {
        Journal->Append(record, true);
    } catch (const std::exception& e) {
        OutputFailure(slot.Name, e.what());
        return true;
    }
    Journaled.insert(slot.Name);
    return CommitInstead(slot, instead, "上次运行中邮件服务器已拒收这封邮件", 0);
}

std::unique_ptr<TDestination> MakeMixedDestination(const TBatchOptions& options) {
    return std::make_unique<TMixedDestination>(options);
}

}  // namespace batchrun
