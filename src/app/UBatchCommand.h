// billprint --batch DIR DELIMPARAM QUOTEPARAM [options]: a mass run, and the composition of one
// job for it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "../batch/UBatchRun.h"


// One job composed by the driver as a single run composes it (the same reading, checks,
// document and warnings; job line 1, the preview, is not looked at), nothing output or deleted.
// Throws EComposeFailed with the job's error message, saying whether the installation is at
// fault (the errors a single run ends with status 4).
class TFrmBillPrintQLYF;
TComposedJob ComposeBatchJob(TFrmBillPrintQLYF& form, const std::string& jobPath, const std::string& delimParam,
                             const std::string& quoteParam);

// The mass run from its command line (mode Batch); returns the exit status. A run stopped by
// SIGINT or SIGTERM ends the process with that signal once its documents in hand are out.
struct TCommandLine;
int RunBatchCommand(const TCommandLine& commandLine);
