// What one job's run came to: its exit status, the document, where it went, the warnings and the
// error. The program's exit status, the --json object and the system log line are all made from
// this one record.
#pragma once

#include <string>
#include <vector>

#include "../platform/TErrorKind.h"

// Exit statuses by kind, the same in every mode (the table is TErrorKind's).
enum class TExitStatus : int {
    Done = 0,                                               // printed, previewed, written, or a code
                                                            // not in the table; --check: clean
    JobBad = ExitStatusOf(TErrorKind::JobData),             // the job file is bad or unreadable;
                                                            // --check: it found something
    CommandLine = ExitStatusOf(TErrorKind::CommandLine),    // the command line is wrong
    OutputFailed = ExitStatusOf(TErrorKind::Output),        // printer, CUPS, PDF file, preview refused
    InstallBroken = ExitStatusOf(TErrorKind::Installation), // fonts, assets, modules, company profile
    NotDeleted = ExitStatusOf(TErrorKind::NotDeleted),      // done, but the job file could not be deleted
};

// The exit status of a run that an error of this kind ended.
inline TExitStatus ExitStatusFor(TErrorKind kind) { return static_cast<TExitStatus>(ExitStatusOf(kind)); }

enum class TDestinationKind { None, Pdf, Printer, Preview };

// Where the document went.
struct TDestination {
    TDestinationKind Kind = TDestinationKind::None;  // None: nothing was output
    std::string PdfPath;   // Pdf: the file written ("-": standard output)
    std::string Queue;     // Printer: the CUPS queue that accepted the job
    std::string Instance;  // Printer: its instance, empty for none
    int CupsJobId = 0;     // Printer: the job id CUPS gave
};

// How the run ended, in one word (the "outcome" of --json and the log line).
enum class TOutcome {
    Printed,     // accepted by CUPS
    Previewed,   // the preview window was shown and closed
    Written,     // the PDF is complete under its name
    NotInTable,  // the code is not in the table: nothing to output
    Checked,     // --check
    Dumped,      // --dump
    Failed,      // an error ended the run (Status says which kind)
};

struct TJobResult {
    TExitStatus Status = TExitStatus::Done;
    TOutcome Outcome = TOutcome::Failed;
    std::string JobFile;         // the job file as loaded (argument 1 trimmed)
    bool CodeRead = false;       // the job was read, so Code means something
    std::string Code;            // job line 0 trimmed (UTF-8)
    std::string Document;        // the document's name; empty when the code is not in the table
    int Pages = 0;               // pages composed
    std::string DocumentId;      // the ID of the document that went out (or was to go out)
    TDestination Destination;
    int Copies = 0;              // copies printed or preset in the preview; 1 for a PDF; 0 for none
    bool JobDeleted = false;
    std::vector<std::string> Warnings;  // UTF-8, one finding each
    std::string Error;           // UTF-8; empty when Status is Done
    // Composed for a mass run: whose document it is, its name as the customer knows it and the
    // period it covers (for its e-mail).
    std::string FundAccount, Customer, Title, Period;

    int ExitCode() const { return static_cast<int>(Status); }
};

const char* OutcomeName(TOutcome outcome);

// The --json object: one line, ending in a line break.
std::string ResultJson(const TJobResult& result);

// The system log line: document, pages, destination, CUPS job id, outcome, the job file's name,
// the number of warnings and the error message; never a value of the job.
std::string SyslogLine(const TJobResult& result);
// Writes it to the system log (identity billprint, facility lpr).
void WriteSyslog(const TJobResult& result);
