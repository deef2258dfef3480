#include "UPrinter.h"

#include "UModule.h"
#include "cups/UPrinterCups.h"

int PrintThroughCups(const TPageModel& model, const std::string& queue, const std::string& jobTitle,
                     TTextMeasurer& measurer) {
    auto* print = ModuleFunction<decltype(BillPrintCupsPrint)>("cups", "BillPrintCupsPrint", BILLPRINT_CUPS_MODULE);
    return print(model, queue, jobTitle, measurer);
}
