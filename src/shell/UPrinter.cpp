#include "UPrinter.h"

#include "UModule.h"
#include "cups/UPrinterCups.h"

TPrintReceipt PrintThroughCups(const TPageModel& model, const TPrintRequest& request, TTextMeasurer& measurer) {
    auto* print = ModuleFunction<decltype(BillPrintCupsPrint)>("cups", "BillPrintCupsPrint", BILLPRINT_CUPS_MODULE);
    TPrintReceipt receipt;
    print(model, request, measurer, receipt);
    return receipt;
}

int PrintThroughCups(const TPageModel& model, const std::string& queue, const std::string& jobTitle,
                     TTextMeasurer& measurer) {
    return PrintThroughCups(model, TPrintRequest{queue, jobTitle, 1}, measurer).JobId;
}
