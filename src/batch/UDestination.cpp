#include "UDestination.h"

namespace batchrun {

std::unique_ptr<TDestination> MakeDestination(const TBatchOptions& options) {
    switch (options.Output) {
        case TBatchOptions::TOutput::PdfDir: return MakeFolderDestination(options);
        case TBatchOptions::TOutput::PdfFile: return MakeCombinedDestination(options);
        case TBatchOptions::TOutput::Printer: return MakePrinterDestination(options);
        case TBatchOptions::TOutput::Mail:
            if (options.MailFallback != TBatchOptions::TFallback::None) return MakeMixedDestination(options);
            return MakeMailDestination(options);
    }
    return MakePrinterDestination(options);
}

}  // namespace batchrun
