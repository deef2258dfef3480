// The command line: the three positional arguments a host passes, then options from one table
// (getopt_long), as lp, pdftoppm and qpdf read theirs. The same table serves the mass run
// (--batch DIR DELIMPARAM QUOTEPARAM or --batch --config FILE) and --status DIR: the same
// abbreviations, messages, --help and --version in every mode.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "../batch/URunOptions.h"
#include "../platform/ERunError.h"
#include "../record/TRecordSettings.h"
#include "UBatchConfig.h"
#include "UHelpText.h"

// A command line that cannot be run: exit status 2, with the message and a pointer to --help.
class ECommandLineError : public ERunError {
public:
    explicit ECommandLineError(const std::string& message) : ERunError(message, TErrorKind::CommandLine) {}
};

// What a run is asked to do with a job, apart from which job it is.
struct TRunOptions {
    std::string DelimParam;  // argument 2 as given: its 16th character is the delimiter
    std::string QuoteParam;  // argument 3 as given: its 15th character is the quote character
    std::string PdfFile;     // --pdf FILE ("-": standard output); empty: print or preview
    std::string Printer;     // --printer QUEUE[/INSTANCE]; empty: the default destination
    int Copies = 1;          // --copies N, 1 to 99
    bool CopiesGiven = false;
    bool NoGui = false;      // --no-gui: never a window
    bool Json = false;       // --json: one JSON object describing the run on standard output
    bool Dump = false;       // --dump: the parsed job as JSON; nothing is output or deleted
    bool Check = false;      // --check: what is wrong with the job; nothing is output or deleted
    // --sides one-sided|two-sided as given ("" : the profile's key sides, else one-sided).
    std::string Sides;
    // --ledger, --ledger-password-file, --archive as given (the profile fills in the rest).
    TRecordSettings Record;

    // Neither a document nor a window can come out of this run, and the job file stays.
    bool TouchesNothing() const { return Dump || Check; }
};

inline constexpr int MinCopies = 1;
inline constexpr int MaxCopies = 99;

// What the record's commands ask: --find's filters, a reprint's document and reason.
struct TRecordQuery {
    std::string Account, Id, From, To, Code;  // --account, --id (--reprint ID), --from, --to, --code
    std::string Run;                          // --run RUN
    std::string Reason;                       // --reason TEXT
};

struct TCommandLine {
    enum class TMode { Single, Batch, Status, Requeue, Find, VerifyArchive, Reprint } Mode = TMode::Single;
    std::vector<std::string> Args;  // arguments 1 .. 3 as given (fewer when missing); Requeue: DIR JOB…
    TRunOptions Options;            // Batch: DelimParam and QuoteParam; Status: Json
    TBatchOptions Batch;            // Batch: the folder, outputs and the rest; Status, Requeue: Dir
    std::vector<std::string> Jobs;  // Requeue: the failed jobs named (none: all)
    TRecordQuery Query;             // Find, VerifyArchive, Reprint
    std::vector<std::string> Given;  // the arguments as given (a mass run's reload reads them again)
    bool Help = false;     // -h, --help
    bool Version = false;  // --version

    // The arguments after the program's name. Throws ECommandLineError for no arguments at all,
    // an unknown option, an option without its value, a bad value, options that contradict each
    // other or do not belong to the mode, more than three positional arguments, or a --config
    // file that cannot be read or has a mistake.
    static TCommandLine Parse(const std::vector<std::string>& args);
    const std::string& Arg(int n) const;  // n from 1; empty when missing
};
