// The entry point of the CUPS module (billprint-cups.so), looked up by name when it is loaded.
#pragma once

#include "../../engine/TPageModel.h"
#include "../UPrinter.h"

class TTextMeasurer;

extern "C" void BillPrintCupsPrint(const TPageModel& model, const TPrintRequest& request, TTextMeasurer& measurer,
                                   TPrintReceipt& receipt);
