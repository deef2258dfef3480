// The preview window and the error message box (GTK 3). GTK is initialised only when one of
// these is shown, so a run that prints or writes a PDF never pays for it.
#pragma once

#include <cstdlib>
#include <functional>
#include <string>

#include "../../engine/TPageModel.h"

class TTextMeasurer;

// The caption of every window of the program.
inline constexpr const char* kApplicationTitle = "单封打印";

// True when DISPLAY or WAYLAND_DISPLAY names a display (whether it can be opened or not).
inline bool DisplayNamed() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

// Throws EInstallError, naming the package to install (billprint-preview), when the module that
// shows the windows is not installed. Loads nothing.
void RequirePreviewModule();

// True when a window can be shown: a display is named, the windows' module is installed and GTK
// can open the display.
// The first call initialises GTK (call it only when a window is wanted); the answer is kept.
bool DisplayAvailable();

// Shows the pages in a window titled "单封打印" and returns when it is closed. The window opens
// at 100 % (one report pixel per screen pixel) and offers fit-to-width, zoom, page up/down,
// first/last page, print and close (also Esc). Printing from the window asks regenerate() for a
// fresh generation of the report and calls afterPrint() once that generation has been handed to
// the printer; its dialog starts at `copies` copies. A failed print is shown in a message box and
// the window stays open.
// Throws EEngineError when no window can be shown.
void RunPreview(const TPageModel& pages, const std::function<TPageModel()>& regenerate,
                const std::function<void()>& afterPrint, TTextMeasurer& measurer,
                const std::string& jobTitle = kApplicationTitle, int copies = 1);

// A modal message dialog captioned "单封打印" with an error icon and one OK button; returns when
// it is dismissed. Does nothing when no display is available.
void ShowErrorBox(const std::string& message);
