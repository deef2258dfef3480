// The customers' mailboxes (--mail BOOK): each worker makes its document's message, the PDF
// encrypted with its customer's password; the parent only sends it, in job order.
#include <utility>

#include "../mail/UMailError.h"
#include "../output/pdf/TPdfWriter.h"
#include "UBatchDestination.h"
#include "UBatchRunner.h"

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
        WritePdfStream(job.Pages, &TPdfSink::Write, &sink, context.Measurer);
        try {
            TPreparedMail prepared = Options.Mailer->Prepare(
                job.FundAccount,
                TMailDocument{job.Customer, job.Title.empty() ? job.Document : job.Title, job.Period, std::move(pdf)});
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

std::unique_ptr<TDestination> MakeMailDestination(const TBatchOptions& options) {
    return std::make_unique<TMailDestination>(options);
}

}  // namespace batchrun
