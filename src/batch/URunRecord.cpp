// The record of a mass run's documents: each gets its ID when it is handed out; before it goes
// out its archival copy is kept and its ledger entry begun; its result settles the entry. A run
// killed in between leaves entries "issuing": the next run of the folder settles those whose job
// is gone (it went out and was done) and gives the jobs still there the IDs they had.
#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "../platform/TCrashPoint.h"
#include "../record/TDocumentId.h"
#include "URun.h"

#ifndef BILLPRINT_VERSION
#define BILLPRINT_VERSION "0"
#endif

namespace batchrun {

void TBatchRun::OpenRecord() {
    RunId = TRecorder::NewRunId();
    char resolved[PATH_MAX];
    FolderPath = ::realpath(Options.Dir.c_str(), resolved) ? std::string(resolved) : TRecorder::AbsolutePath(Options.Dir);
    if (Options.Record.Any()) {
        // A ledger that cannot be opened stops the run before anything goes out.
        Recorder = std::make_unique<TRecorder>(Options.Record);
        if (Options.Output == TBatchOptions::TOutput::PdfFile)
            throw EBatchError("一个合并 PDF 装着许多客户的文档，不能按文档记入账本或归档：请用 --pdf-dir OUT 或 --printer");
    }
    Report.SetRecording([this](TBatchJobResult& result) { SettleRecord(result); });
    Report.SetRun(RunId,
                  Options.Output == TBatchOptions::TOutput::Printer ? "print"
                  : Options.Output == TBatchOptions::TOutput::Mail  ? "mail"
                                                                    : "pdf",
                  Options.TwoSided);
    TLedger* ledger = Recorder ? Recorder->Ledger() : nullptr;
    if (!ledger) return;
    TUnsettledQuery query;
    query.Machine = TRecorder::MachineName();
    const std::string prefix = FolderPath + "/";
    for (const TLedgerEntry& entry : ledger->Unsettled(query)) {
        if (entry.JobName.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string name = entry.JobName.substr(prefix.size());
        if (name.empty() || name.find('/') != std::string::npos) continue;
        if (Folder->Current(name).Inode) {
            // Not out yet, or not known to be: it goes under this ID (a journal's record of the
            // same job has the last word).
            ReusedIds.emplace(name, entry.Id);
            continue;
        }
        // The job is gone: a run deletes a job only once its document is out, and one set aside
        // in failed/ is there with the reason its fate is not known.
        struct stat there {};
        const bool setAside = ::fstatat(Folder->Fd(), ("failed/" + name).c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;
        Recorder->Settle(entry.Id, setAside ? TLedgerOutcome::Unknown : TLedgerOutcome::Issued, "");
    }
}

std::string TBatchRun::IdFor(const std::string& name) {
    if (auto it = ReusedIds.find(name); it != ReusedIds.end()) {
        std::string id = it->second;
        ReusedIds.erase(it);
        return id;
    }
    return NewDocumentId(LocalToday());
}

void TBatchRun::BeginRecord(TSlot& slot) {
    if (!Recorder) return;
    const TJobAnswer& a = slot.Answer;
    TLedgerEntry entry;
    entry.Id = slot.DocumentId;
    entry.Machine = TRecorder::MachineName();
    entry.RunId = RunId;
    entry.JobName = FolderPath + "/" + slot.Name;
    entry.BillCode = a.Code;
    entry.DocumentName = a.Document;
    entry.FundAccount = a.FundAccount;
    entry.CustomerName = a.Customer;
    entry.Period = a.Period;
    entry.Pages = a.Pages;
    entry.ProgramVersion = BILLPRINT_VERSION;
    LedgerTarget(a, entry);
    // A job whose refused message was to be printed instead, run again after a kill, comes back
    // with a message again: its entry goes back to the mail before it is begun again, and to the
    // printer when the document is printed instead.
    if (Options.MailFallback != TBatchOptions::TFallback::None && Recorder->Ledgers())
        if (auto before = Recorder->Ledger()->Lookup(entry.Id);
            before && before->Outcome == TLedgerOutcome::Issuing &&
            (before->Channel != entry.Channel || before->Destination != entry.Destination))
            Recorder->Redirect(entry.Id, entry.Channel, entry.Destination);
    if (Recorder->Archives()) Recorder->Keep(entry, a.Archival);
    CrashPoint("archive-kept");
    Recorder->Begin(std::span<const TLedgerEntry>(&entry, 1));
    CrashPoint("ledger-begun");
    if (Recorder->Ledgers()) Issuing[slot.Name] = entry.Id;
    slot.Answer.Archival.clear();
}

void TBatchRun::LedgerTarget(const TJobAnswer& a, TLedgerEntry& entry) const {
    using TOutput = TBatchOptions::TOutput;
    using TFallback = TBatchOptions::TFallback;
    // In a run that mails and prints, a document without a message goes the other way.
    const bool mailed = Options.Output == TOutput::Mail && (Options.MailFallback == TFallback::None || !a.MessageId.empty());
    const bool printed = Options.Output == TOutput::Printer ||
                         (Options.Output == TOutput::Mail && Options.MailFallback == TFallback::Printer);
    if (mailed) {
        entry.Channel = TLedgerChannel::Mail;
        entry.Destination = a.MailTo;
    } else if (printed) {
        entry.Channel = TLedgerChannel::Print;
        entry.Destination = Options.Printer.empty() ? std::string("默认打印机") : Options.Printer;
    } else {
        entry.Channel = TLedgerChannel::Pdf;
        entry.Destination = TRecorder::AbsolutePath(a.Output);
    }
}

void TBatchRun::SettleRecord(TBatchJobResult& result) {
    auto it = Issuing.find(result.Job);
    if (it == Issuing.end()) {
        for (const TSlot& slot : Slots)
            if (slot.Name == result.Job && result.Status == "done") result.DocumentId = slot.DocumentId;
        return;
    }
    result.DocumentId = it->second;
    TLedgerOutcome outcome = TLedgerOutcome::Failed;
    std::string receipt;
    if (result.Status == "done") {
        outcome = TLedgerOutcome::Issued;
        receipt = !result.MessageId.empty() ? result.MessageId
                  : result.CupsJob > 0      ? std::to_string(result.CupsJob)
                                            : std::string();
    } else if (result.Status == "failed" && !result.MessageId.empty()) {
        outcome = TLedgerOutcome::Unknown;  // a message that may have reached the relay
        receipt = result.MessageId;
    }
    const std::string id = it->second;
    Issuing.erase(it);
    try {
        Recorder->Settle(id, outcome, receipt);
        CrashPoint("ledger-settled");
    } catch (const std::exception& e) {
        // The document is out (or not) whatever the ledger says now; the next run settles the
        // entry from the folder.
        Report.JobError(result.Job, "作业 " + result.Job + "：" + e.what(), TLogPriority::Err, result.DocumentId);
    }
}

}  // namespace batchrun
