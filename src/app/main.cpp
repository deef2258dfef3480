#include <malloc.h>

#include <iostream>
#include <string>
#include <vector>

#include "../batch/UStatus.h"
#include "../platform/TOutputFile.h"
#include "UBatchCommand.h"
#include "UBillPrintQLYF.h"
#include "UCommandLine.h"
#include "URecordCommand.h"

#ifndef BILLPRINT_VERSION
#define BILLPRINT_VERSION "0"
#endif

// The program: parses the command line once and runs the mode it asks for.
int main(int argc, char** argv) {
    // One heap for every thread: pango matches and sorts each font in threads of its own, a few
    // dozen per document, and each thread that allocates would otherwise set up a heap of its
    // own (a fifth of a single run's system time).
    mallopt(M_ARENA_MAX, 1);
    IgnoreOutputSignals();
    const std::vector<std::string> args(argv + 1, argv + argc);

    TCommandLine commandLine;
    try {
        commandLine = TCommandLine::Parse(args);
        commandLine.Given = args;
    } catch (const ECommandLineError& e) {
        return ReportCommandLineError(args, e.what());
    }
    if (commandLine.Help) {
        std::cout << HelpText();
        return 0;
    }
    if (commandLine.Version) {
        std::cout << "billprint " << BILLPRINT_VERSION << "\n";
        return 0;
    }
    switch (commandLine.Mode) {
        case TCommandLine::TMode::Batch: return RunBatchCommand(commandLine);
        case TCommandLine::TMode::Status: return RunFolderStatus(commandLine.Batch.Dir, commandLine.Options.Json);
        case TCommandLine::TMode::Requeue: return RunRequeueCommand(commandLine);
        case TCommandLine::TMode::Find: return RunFindCommand(commandLine);
        case TCommandLine::TMode::VerifyArchive: return RunVerifyArchiveCommand(commandLine);
        case TCommandLine::TMode::Reprint: return RunReprintCommand(commandLine);
        case TCommandLine::TMode::Single: break;
    }
    return RunSingleJob(commandLine);
}
