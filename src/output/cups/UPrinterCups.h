// The entry point of the CUPS module (billprint-cups.so), looked up by name when it is loaded.
#pragma once

#include "../../engine/TPageModel.h"
#include "UPrinter.h"

class TTextMeasurer;

extern "C" void BillPrintCupsPrint(const TPageModel& model, const TPrintRequest& request, TTextMeasurer& measurer,
                                   TPrintReceipt& receipt);
extern "C" void BillPrintCupsPrintPdf(const std::string& pdf, const TPrintRequest& request,
                                      const std::function<void(int)>& onCreated, TPrintReceipt& receipt);
extern "C" TCupsJobFate BillPrintCupsJobFate(int jobId, std::string* detail);
extern "C" void BillPrintCupsCancel(int jobId);
extern "C" TCupsJobFate BillPrintCupsCancelUnsent(const std::string& mark, std::string* detail);
