// The parent's side of a mass run (UBatchRunner.h) that mails: each finished document's message
// sent in job order under the cap on messages per minute, the journal holding what the relay
// may have before any of it goes.
#include <algorithm>
#include <exception>

#include "../engine/TCrashPoint.h"
#include "UBatchRunner.h"
#include "UBatchSignals.h"

namespace batchrun {

std::string MailFateUnknown(const std::string& messageId, const std::string& detail) {
    return "邮件是否已被邮件服务器收下无法确认（" + detail + "）。请在邮件服务器的日志中查找 Message-ID " + messageId +
           "：已收下的，删除这个作业文件；没有收下的，把它移回作业目录再发送";
}

// Sends a job's message: the journal holds its Message-ID before any of it goes, so a run killed
// while the relay has it never sends it again without a word; the relay's answer is recorded
// before the job file goes.
bool TBatchRun::CommitMailed(TSlot& slot) {
    const std::string& name = slot.Name;
    TBatchMail& mail = *Options.Mailer;
    const TJobAnswer& a = slot.Answer;
    TBatchJobResult result{name, "done", a.Document, static_cast<int>(a.Pages), OutputName(), 0, "", a.Warnings};
    result.Code = a.Code;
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
                Report.Error("作业 " + name + "：" + why, TLogPriority::Warning);
                Report.Job({name, "not-run", a.Document, static_cast<int>(a.Pages), "", 0, why, a.Warnings});
                return true;
            }
            case TSmtpOutcome::Refused:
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
                return true;
        }
    } catch (const std::exception& e) {
        // The journal could not take the answer: nothing more goes out; the record of the
        // message stays, so the next run sets the job aside instead of sending it again.
        OutputFailure(name, e.what());
    }
    return true;
}

}  // namespace batchrun
