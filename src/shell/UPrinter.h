// Printing through CUPS: the page model painted into a PDF stream and sent to a queue.
#pragma once

#include <string>

#include "../engine/TPageModel.h"

class TTextMeasurer;

// Prints on the named CUPS queue ("name" or "name/instance"), or the default destination when
// queue is empty: A4, one copy, one-sided, print-scaling=none, no dialog, streamed (no temporary
// file). Returns the CUPS job id once the whole document has been handed to the server.
// Throws EEngineError with CUPS's own reason when there is no destination or the job is refused
// or fails; a job that was created but could not be completed is cancelled first.
int PrintThroughCups(const TPageModel& model, const std::string& queue, const std::string& jobTitle,
                     TTextMeasurer& measurer);
