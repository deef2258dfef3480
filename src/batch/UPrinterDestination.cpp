// A CUPS printer (--printer), and with --pdf-dir OUT a folder that keeps each printed document's
// PDF too: each worker makes the PDF (and writes the kept copy); the parent sends it to CUPS in
// job order, with the journal's records around it.
#include "../output/pdf/TPdfWriter.h"
#include "../platform/TCrashPoint.h"
#include "UBatchDestination.h"
#include "UBatchRunner.h"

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
    std::string PdfFolder() const override { return Options.ArchiveDir; }

    void Make(const TWorkContext& context, const std::string& name, TComposedJob& job, TJobAnswer& answer) const override {
        TPdfSink sink;
        sink.Text = &answer.Payload;
        WritePdfStream(job.Pages, &TPdfSink::Write, &sink, context.Measurer);
        // Kept as well: the PDF is in its folder before the document goes to CUPS, so a
        // job printed is never without its PDF, whenever the run is killed.
        if (!Options.ArchiveDir.empty()) {
            answer.Output = Options.ArchiveDir + "/" + name + ".pdf";
            WritePdfInFolder(answer.Output, answer.Payload);
        }
    }

    bool Commit(TBatchRun& run, TBatchSlot& slot) const override { return run.CommitPrinted(slot); }

private:
    const TBatchOptions& Options;
};

}  // namespace

std::unique_ptr<TDestination> MakePrinterDestination(const TBatchOptions& options) {
    return std::make_unique<TPrinterDestination>(options);
}

}  // namespace batchrun
