// The entry point of the CUPS module (billprint-cups.so), looked up by name when it is loaded.
#pragma once

#include <string>

#include "../../engine/TPageModel.h"

class TTextMeasurer;

extern "C" int BillPrintCupsPrint(const TPageModel& model, const std::string& queue, const std::string& jobTitle,
                                  TTextMeasurer& measurer);
