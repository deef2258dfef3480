// The customers' mailboxes (--mail BOOK): each worker makes its document's message, the PDF
// encrypted with its customer's password; the parent only sends it, in job order.
#include <algorithm>
#include <ctime>
#include <exception>
#include <utility>

#include "../mail/UMailError.h"
#include "../output/pdf/TPdfWriter.h"
#include "../output/sign/TDocumentSigner.h"
#include "../platform/TCrashPoint.h"
#include "UDestination.h"
#include "URun.h"
#include "UStatus.h"
#include "USignals.h"
#include "../platform/TLog.h"

namespace batchrun {

namespace {

class TMailDestination : public TDestination {
public:
    explicit TMailDestination(const TBatchOptions& options) : Options(options) {}

    std::string Name() const override { return Options.Mailer ? Options.Mailer->RelayUrl() : "mail"; }
    bool NeedsMailer() const override { return true; }

    void Make(const TWorkContext& context, const std::string&, TComposedJob& job, TJobAnswer& answer) const override {
        std::string pdf;
        TPdfSink sink;
        sink.Text = &pdf;
        TPageModel sealed;
        WritePdfStream(SealedIfSigned(context, job, sealed), &TPdfSink::Write, &sink, context.Measurer);
        // A run that prints the others keeps the PDF as composed, to print it should the relay
        // refuse the message.
        if (Options.MailFallback != TBatchOptions::TFallback::None) answer.FallbackPdf = pdf;
        try {
            TMailDocument document{job.Customer, job.Title.empty() ? job.Document : job.Title, job.Period, std::move(pdf)};
            // A signed document is encrypted first, then signed, so the signature covers the
            // file the customer opens.
            const TDocumentSigner* signer = Options.Signer.get();
            if (signer && signer->Signs(job.Code))
                document.Sign = [signer](const std::string& encrypted, const char* password) {
                    return signer->Sign(encrypted, std::time(nullptr), password);
                };
            TPreparedMail prepared = Options.Mailer->Prepare(job.FundAccount, document);
            answer.Payload = std::move(prepared.Data);
            answer.MessageId = prepared.MessageId;
            answer.MailTo = prepared.To;
        } catch (const EMailError& e) {
            // No row for the account, a flagged row, a password the PDF cannot take:
            // this customer's document cannot go out.
            answer.Status = TJobAnswer::Failed;
            answer.Error = job.FundAccount.empty() ? "文档中没有基金账号，无法确定收件人" : e.what();
        }
    }

    bool Commit(TBatchRun& run, TBatchSlot& slot) const override { return run.CommitMailed(slot); }

private:
    const TBatchOptions& Options;
};

}  // namespace

// --- the parent half: each finished document's message sent in job order under the cap on
// messages per minute, the journal holding what the relay may have before any of it goes.
namespace {
const std::string FateUnknownLead = std::string(MailFateUnknownStart) + "（";
const std::string FateUnknownLookUp = "请在邮件服务器的日志中查找 Message-ID ";
const std::string FateUnknownAfterId = "：已收下的，";
}  // namespace

std::string MailFateUnknown(const std::string& messageId, const std::string& detail) {
    return FateUnknownLead + detail + "）。" + FateUnknownLookUp + messageId + FateUnknownAfterId +
           "删除这个作业文件；没有收下的，把它移回作业目录再发送（billprint --requeue）";
}

std::string MailFateUnknownId(const std::string& reason) {
    if (reason.rfind(FateUnknownLead, 0) != 0) return {};
    const size_t at = reason.rfind(FateUnknownLookUp);
    if (at == std::string::npos) return {};
    const size_t from = at + FateUnknownLookUp.size();
    const size_t end = reason.find(FateUnknownAfterId, from);
    if (end == std::string::npos || end == from) return {};
    return reason.substr(from, end - from);
}

int TBatchRun::RelayRetryIn() const {
    if (!RelayAway) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(RelayRetryAt - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

// A relay that took a message's data and then gave no answer may be one that loses every
// answer (delivering the messages all the same): each further message would be another job set
// aside. A run that ends stops here, its other jobs kept for a run that finds the relay well; a
// watching run waits, then sends the next message, and waits longer each time it loses one.
void TBatchRun::RelayLostAnswer(const std::string& job) {
    const std::string relay = Options.Mailer->RelayUrl();
    const std::string lost = "邮件服务器 " + relay + " 收下作业 " + job + " 的邮件数据后没有答复";
    if (!Options.Watch) {
        Report.Error(lost + "；本次运行不再向它发送邮件，批量任务停止，其余作业保留");
        OutputBroken = true;
        Stopping = true;
        return;
    }
    if (!RelayAway) {
        RelayAway = true;
        RelayPause = std::chrono::seconds(1);
        MarkRunWait(Folder->Fd(), Options.Dir, Options.Shard, "relay", relay);
    } else {
        RelayPause = std::min<std::chrono::seconds>(RelayPause * 2, std::chrono::seconds(60));
    }
    RelayRetryAt = std::chrono::steady_clock::now() + RelayPause;
    Report.Error(lost + "；" + std::to_string(RelayPause.count()) + " 秒后再向它发送下一封，其余作业保留",
                 TLogPriority::Warning);
    ServiceManager::Status("waiting for the mail relay at " + relay + "; " + Report.StatusLine(Waiting()));
}

// Sends a job's message: the journal holds its Message-ID before any of it goes, so a run killed
// while the relay has it never sends it again without a word; the relay's answer is recorded
// before the job file goes.
bool TBatchRun::CommitMailed(TSlot& slot) {
    // The relay lost an answer a moment ago: the job waits at the head of the queue.
    if (RelayRetryIn() > 0) return false;
    const std::string& name = slot.Name;
    TMailer& mail = *Options.Mailer;
    const TJobAnswer& a = slot.Answer;
    TBatchJobResult result{name, "done", a.Document, static_cast<int>(a.Pages), mail.RelayUrl(), 0, "", a.Warnings};
    result.Code = a.Code;
    result.Channel = "mail";
    result.MessageId = a.MessageId;
    result.MailTo = a.MailTo;
    // The cap's pause and the pauses between tries end early when the run is asked to stop.
    auto pause = [](std::chrono::milliseconds wait) {
        if (StopSignal || wait.count() <= 0) return;
        WaitUnlessStopped(static_cast<int>(std::min<long long>(wait.count(), 3600000)));
    };
    bool held = false;
    for (;;) {
        const std::chrono::milliseconds wait = mail.Delay();
        if (wait.count() <= 0) break;
        if (StopSignal) {
            held = true;
            break;
        }
        pause(wait + std::chrono::milliseconds(1));
    }
    if (held) {
        // Asked to stop while the cap held the message back: nothing was sent, the job stays.
        Stopping = true;
        Report.Job({name, "not-run", a.Document, static_cast<int>(a.Pages), "", 0, "批量任务被停止，邮件没有发送，作业保留", a.Warnings});
        return true;
    }
    TJournalRecord record{TJournalRecord::MailSending, name, 0, {}, {}, slot.Job.Device, slot.Job.Inode, a.MessageId};
    record.DocumentId = slot.DocumentId;
    try {
        Journal->Append(record, true);
    } catch (const std::exception& e) {
        OutputFailure(name, e.what());
        return true;
    }
    Journaled.insert(name);
    CrashPoint("mail-sending");
    TPreparedMail prepared{a.MessageId, a.MailTo, a.Payload};
    const TSmtpResult sent = mail.Send(prepared, pause);
    slot.Answer.Payload.clear();
    auto answered = [&](TJournalRecord::TKind kind) {
        record.Kind = kind;
        Journal->Append(record, true);
    };
    try {
        switch (sent.Outcome) {
            case TSmtpOutcome::Accepted: {
                CrashPoint("mail-accepted");
                if (RelayAway) {
                    RelayAway = false;
                    ClearRunWait(Folder->Fd(), Options.Shard);
                    Report.Note("邮件服务器 " + mail.RelayUrl() + " 又答复了，继续发送", TLogPriority::Info);
                }
                answered(TJournalRecord::MailAccepted);
                CrashPoint("mail-journaled");
                if (!DeleteJob(slot.Job, result)) KeptRecords.push_back(record);
                CrashPoint("job-deleted");
                Report.Job(result);
                return true;
            }
            case TSmtpOutcome::TryLater: {
                answered(TJournalRecord::MailNotSent);
                AnyMailDeferred = true;
                const std::string why = "邮件服务器暂时不收（" + sent.Reason + "），重试 " + std::to_string(mail.Retries()) +
                                        " 次后仍未发出；作业保留，下次运行再发送";
                Report.JobError(name, "作业 " + name + "：" + why, TLogPriority::Warning, slot.DocumentId);
                Report.Job({name, "not-run", a.Document, static_cast<int>(a.Pages), "", 0, why, a.Warnings});
                return true;
            }
            case TSmtpOutcome::Refused:
                // A run that prints the others prints this one too: the journal says the relay
                // refused it before anything is printed, so a rerun prints it without mailing it.
                if (const TDestination* instead = Destination->Fallback()) {
                    answered(TJournalRecord::MailRefused);
                    CrashPoint("mail-refused");
                    return CommitInstead(slot, *instead, sent.Reason, sent.Code);
                }
                answered(TJournalRecord::MailNotSent);
                Fail(slot.Job, "邮件服务器拒收这封邮件（" + sent.Reason + "）", &a);
                return true;
            case TSmtpOutcome::Unreachable:
                answered(TJournalRecord::MailNotSent);
                OutputFailure(name, sent.Reason);
                return true;
            case TSmtpOutcome::FateUnknown:
                // The mail-sending record stays: a run that could not move the job aside finds it
                // again and does the same.
                Fail(slot.Job, MailFateUnknown(a.MessageId, sent.Reason), &a);
                KeepIfStillThere(slot.Job, record);
                RelayLostAnswer(name);
                return true;
        }
    } catch (const std::exception& e) {
        // The journal could not take the answer: nothing more goes out; the record of the
        // message stays, so the next run sets the job aside instead of sending it again.
        OutputFailure(name, e.what());
    }
    return true;
}


std::unique_ptr<TDestination> MakeMailDestination(const TBatchOptions& options) {
    return std::make_unique<TMailDestination>(options);
}

}  // namespace batchrun
