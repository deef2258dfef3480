// The preview window and the error message box (GTK 3). GTK is initialised only when one of
// these is shown, so a run that prints or writes a PDF never pays for it.
#pragma once

#include <functional>
#include <string>

#include "../engine/TPageModel.h"

class TTextMeasurer;

// True when a window can be shown (a display is set and GTK can open it).
bool DisplayAvailable();

// Shows the pages in a window titled "单封打印" and returns when it is closed. Printing from the
// window asks regenerate() for a fresh generation of the report and calls afterPrint() once that
// generation has been handed to the printer.
void RunPreview(const TPageModel& pages, const std::function<TPageModel()>& regenerate,
                const std::function<void()>& afterPrint, TTextMeasurer& measurer);

// A modal message dialog captioned "单封打印" with an error icon and one OK button.
void ShowErrorBox(const std::string& message);
