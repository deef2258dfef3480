#include "UPrinter.h"

#include "../../platform/UModule.h"
#include "UPrinterCups.h"

// Defined here, in the program, so that the CUPS module throws the program's type.
ECupsUnreachable::~ECupsUnreachable() = default;

TPrintReceipt PrintThroughCups(const TPageModel& model, const TPrintRequest& request, TTextMeasurer& measurer) {
    auto* print = ModuleFunction<decltype(BillPrintCupsPrint)>("cups", "BillPrintCupsPrint", BILLPRINT_CUPS_MODULE);
    TPrintReceipt receipt;
    print(model, request, measurer, receipt);
    return receipt;
}

TPrintReceipt PrintPdfThroughCups(const std::string& pdf, const TPrintRequest& request,
                                  const std::function<void(int jobId)>& onCreated) {
    auto* print = ModuleFunction<decltype(BillPrintCupsPrintPdf)>("cups", "BillPrintCupsPrintPdf",
                                                                   BILLPRINT_CUPS_MODULE);
    TPrintReceipt receipt;
    print(pdf, request, onCreated, receipt);
    return receipt;
}

TCupsJobFate CupsJobFate(int jobId, std::string* detail) {
    auto* fate = ModuleFunction<decltype(BillPrintCupsJobFate)>("cups", "BillPrintCupsJobFate", BILLPRINT_CUPS_MODULE);
    return fate(jobId, detail);
}

TCupsJobFate CancelUnsentCupsJobs(const std::string& mark, std::string* detail) {
    auto* cancel = ModuleFunction<decltype(BillPrintCupsCancelUnsent)>("cups", "BillPrintCupsCancelUnsent",
                                                                        BILLPRINT_CUPS_MODULE);
    return cancel(mark, detail);
}

void CancelCupsJob(int jobId) {
    auto* cancel = ModuleFunction<decltype(BillPrintCupsCancel)>("cups", "BillPrintCupsCancel", BILLPRINT_CUPS_MODULE);
    cancel(jobId);
}
