// billprint --batch DIR DELIMPARAM QUOTEPARAM [options]: the command line of a mass run and the
// composition of one job for it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "../batch/UBatchRun.h"


struct TBatchCommandLine {
    TBatchOptions Options;
    std::string DelimParam, QuoteParam;

    // argv without the program name, starting with "--batch". Throws EBillPrintError for a
    // wrong command line.
    static TBatchCommandLine Parse(const std::vector<std::string>& argv);
};

// A batch configuration file: "key=value" lines (folder, delimiter, quote, printer, pdf-dir,
// workers, results, shard), "#" comment lines and blank lines. A value is everything after the
// first "=", exactly as written; nothing in it is expanded or evaluated. Throws EBillPrintError
// for a file that cannot be read, an unknown or repeated key, or a line without "=".
std::vector<std::pair<std::string, std::string>> ReadBatchConfig(const std::string& path);

// One job composed by the driver as a single run composes it (the same reading, checks,
// document and warnings; job line 1, the preview, is not looked at), nothing output or deleted.
// Throws EComposeFailed with the job's error message, saying whether the installation is at
// fault (the errors a single run ends with status 4).
class TFrmBillPrintQLYF;
TComposedJob ComposeBatchJob(TFrmBillPrintQLYF& form, const std::string& jobPath, const std::string& delimParam,
                             const std::string& quoteParam);

// The mass run from its command line (argv as above); returns the exit status. A run stopped by
// SIGINT or SIGTERM ends the process with that signal once its documents in hand are out.
int RunBatchCommand(const std::vector<std::string>& argv);
