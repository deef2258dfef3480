// billprint --batch DIR DELIMPARAM QUOTEPARAM [options]: a mass run.
#pragma once

#include <string>

#include "../batch/URunOptions.h"


// The mass run from its command line (mode Batch); returns the exit status. A run stopped by
// SIGINT or SIGTERM ends the process with that signal once its documents in hand are out.
struct TCommandLine;
int RunBatchCommand(const TCommandLine& commandLine);
