// Printing through CUPS: the page model painted into a PDF stream and sent to a queue.
#pragma once

#include <string>

#include "../engine/TPageModel.h"

class TTextMeasurer;

struct TPrintRequest {
    std::string Queue;     // "name" or "name/instance"; empty: the default destination
    std::string JobTitle;  // the CUPS job's name
    int Copies = 1;
};

// What CUPS made of the request.
struct TPrintReceipt {
    int JobId = 0;
    std::string Queue;     // the queue that took the job (the default destination's name too)
    std::string Instance;  // its instance, empty for none
};

// Prints on the requested queue: A4, the copies asked for, one-sided, print-scaling=none, no
// dialog, streamed (no temporary file). Returns once the whole document has been handed to the
// server. Throws EEngineError with CUPS's own reason when there is no destination or the job is
// refused or fails (a job that was created but could not be completed is cancelled first), and
// EInstallError when the CUPS module cannot be loaded.
TPrintReceipt PrintThroughCups(const TPageModel& model, const TPrintRequest& request, TTextMeasurer& measurer);
// One copy; returns the CUPS job id.
int PrintThroughCups(const TPageModel& model, const std::string& queue, const std::string& jobTitle,
                     TTextMeasurer& measurer);
