// One combined PDF (--pdf FILE): each worker sends back its document's page model; the parent
// paints them into the one file in job order and puts it in place when the run ends.
#include "../engine/TPageModelCodec.h"
#include "UBatchDestination.h"
#include "UBatchRunner.h"

namespace batchrun {

namespace {

class TCombinedDestination : public TDestination {
public:
    explicit TCombinedDestination(const TBatchOptions& options) : Options(options) {}

    std::string Name() const override { return Options.OutPath; }
    bool WritesCombined() const override { return true; }
    std::string CombinedFile() const override { return Options.OutPath; }

    void Make(const TWorkContext&, const std::string&, TComposedJob& job, TJobAnswer& answer) const override {
        answer.Payload = EncodePageModel(job.Pages);
    }

    bool Commit(TBatchRun& run, TBatchSlot& slot) const override { return run.CommitToCombined(slot); }

private:
    const TBatchOptions& Options;
};

}  // namespace

std::unique_ptr<TDestination> MakeCombinedDestination(const TBatchOptions& options) {
    return std::make_unique<TCombinedDestination>(options);
}

}  // namespace batchrun
