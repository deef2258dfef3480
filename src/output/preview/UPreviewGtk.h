// The entry points of the GTK module (billprint-gtk.so), looked up by name when it is loaded.
#pragma once

#include <functional>
#include <string>

#include "../../engine/TPageModel.h"

class TTextMeasurer;

extern "C" {
bool BillPrintGtkDisplayAvailable();
void BillPrintGtkRunPreview(const TPageModel& pages, const std::function<TPageModel()>& regenerate,
                            const std::function<void()>& afterPrint, TTextMeasurer& measurer,
                            const std::string& jobTitle, int copies);
void BillPrintGtkShowErrorBox(const std::string& message);
}
