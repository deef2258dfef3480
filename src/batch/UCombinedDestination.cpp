// One combined PDF (--pdf FILE): each worker sends back its document's page model; the parent
// paints them into the one file in job order and puts it in place when the run ends.
#include <exception>

#include "../engine/TPageModelCodec.h"
#include "../platform/TCrashPoint.h"
#include "UDestination.h"
#include "URun.h"

namespace batchrun {

namespace {

class TCombinedDestination : public TDestination {
public:
    explicit TCombinedDestination(const TBatchOptions& options) : Options(options) {}

    std::string Name() const override { return Options.OutPath; }
    bool WritesCombined() const override { return true; }
    std::string CombinedFile() const override { return Options.OutPath; }

    void Make(const TWorkContext&, const std::string&, TComposedJob& job, TJobAnswer& answer) const override {
        answer.Payload = EncodePageModel(job.Pages, &Sent);
    }

    bool Commit(TBatchRun& run, TBatchSlot& slot) const override { return run.CommitToCombined(slot); }

private:
    const TBatchOptions& Options;
    // In a worker: the pictures this process has sent, which go by reference once kept. The
    // parent reads a worker's answers in the order of its jobs, so the keeping comes first.
    mutable TPictureRegistry Sent;
};

}  // namespace

// The parent half: each document painted into the combined file in job order.
bool TBatchRun::CommitToCombined(TSlot& slot) {
    try {
        AddToCombined(slot);
    } catch (const std::exception& e) {
        OutputFailure(slot.Name, e.what());
    }
    return true;
}

void TBatchRun::AddToCombined(TSlot& slot) {
    if (!CombinedWriter) {
        Combined = std::make_unique<TOutputFile>(Options.OutPath);
        CombinedSink = std::make_unique<TPdfSink>();
        CombinedSink->File = Combined.get();
        CombinedWriter = std::make_unique<TPdfWriter>(&TPdfSink::Write, CombinedSink.get(), Measurer);
    }
    // Kept for the whole run, as the workers count on what they were told to keep.
    if (!Pictures) Pictures = std::make_unique<TPictureCache>();
    TPageModel pages = DecodePageModel(slot.Answer.Payload, Pictures.get());
    slot.Answer.Payload.clear();
    if (InCombined.empty()) {
        // The file holds many documents: it names their sender and its maker, no one title.
        TDocumentInfo info;
        info.Author = pages.Info.Author;
        info.Creator = pages.Info.Creator;
        CombinedWriter->SetInfo(info);
    }
    // Printed on both sides, each document starts on a front side: a blank back after an odd
    // page count keeps the next customer's first page off this one's last sheet.
    if (Options.TwoSided && pages.Pages.size() % 2 == 1) {
        TPage blank;
        blank.Number = static_cast<int>(pages.Pages.size()) + 1;
        pages.Pages.push_back(std::move(blank));
    }
    try {
        CombinedWriter->AddDocument(pages);
    } catch (const std::exception&) {
        Combined->CheckWrites();
        throw;
    }
    TJournalRecord inFile{TJournalRecord::InFile, slot.Name, 0, {}, {}, slot.Job.Device, slot.Job.Inode};
    inFile.DocumentId = slot.DocumentId;
    Journal->Append(inFile, false);
    const int sheets = Options.TwoSided ? static_cast<int>(pages.Pages.size()) / 2 : static_cast<int>(slot.Answer.Pages);
    InCombined.push_back({slot.Name, "done", slot.Answer.Document, static_cast<int>(slot.Answer.Pages), Options.OutPath, 0,
                          "", slot.Answer.Warnings});
    InCombined.back().DocumentId = slot.DocumentId;
    InCombined.back().Sheets = sheets;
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

std::unique_ptr<TDestination> MakeCombinedDestination(const TBatchOptions& options) {
    return std::make_unique<TCombinedDestination>(options);
}

}  // namespace batchrun
