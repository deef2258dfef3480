// billprint --batch DIR DELIMPARAM QUOTEPARAM [options]: the command line of a mass run and the
// composition of one job for it.
#pragma once

#include <string>
#include <vector>

#include "../batch/UBatchRun.h"

class TTextMeasurer;
class TMemoText;

struct TBatchCommandLine {
    TBatchOptions Options;
    std::string DelimParam, QuoteParam;

    // argv without the program name, starting with "--batch". Throws EBillPrintError for a
    // wrong command line.
    static TBatchCommandLine Parse(const std::vector<std::string>& argv);
};

// One job composed as a single run composes it: the same reading, the same document; job line 1
// (preview) is not looked at. Throws with the job's error message.
// Adapter: it repeats the driver's store set-up and report choice (TFrmBillPrintQLYF's MakeStore
// and PrintBill up to Generate), because the driver composes and outputs in one step. Once the
// driver offers its reading and composing on their own, this calls that instead.
TComposedJob ComposeBatchJob(const std::string& jobPath, const std::string& delimParam, const std::string& quoteParam,
                             TTextMeasurer& measurer, TMemoText& memo);

// The mass run from its command line (argv as above); returns the exit status. A run stopped by
// SIGINT or SIGTERM ends the process with that signal once its documents in hand are out.
int RunBatchCommand(const std::vector<std::string>& argv);
