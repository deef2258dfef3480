// The print job driver: one job from the job file to the printed document and the deleted job
// file, the table of bill types, and the program's single run around it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "../data/UJobFile.h"
#include "../engine/TPageModel.h"
#include "UCommandLine.h"
#include "URunResult.h"

class TBillPrintStorage;
class TMemoText;
class TTextMeasurer;

// The field delimiter: the 16th character of argument 2, trimmed; "," when that leaves nothing.
std::string DelimiterFromParam(const std::string& param);
// The quote character: the 15th character of argument 3, trimmed; "@" is the double quote, and
// nothing usable falls back to the double quote as well.
std::string QuoteFromParam(const std::string& param);
// The job as --dump prints it (one JSON object, values in UTF-8).
std::string DumpJson(const TBillPrintStorage& store);

class TFrmBillPrintQLYF {
public:
    TFrmBillPrintQLYF();
    ~TFrmBillPrintQLYF();
    TFrmBillPrintQLYF(const TFrmBillPrintQLYF&) = delete;
    TFrmBillPrintQLYF& operator=(const TFrmBillPrintQLYF&) = delete;

    // One job, from its path (argument 1 as given; blanks around it are ignored) to the deleted
    // job file: read and check the job, compose the document, output it as the options say,
    // delete the job file. Never throws for what goes wrong with the job, the output or the
    // installation: the result says what happened, with its exit status. Writes nothing to
    // standard error and shows no message box (the caller reports the result); only --dump
    // writes its JSON to standard output. The fonts, the word-wrap box and the modules a job
    // loads serve every later job of the process; each call may have options of its own.
    TJobResult RunJob(const TRunOptions& options, const std::string& jobArgument);
    // The job read, checked and composed as RunJob does it, without output and without deleting
    // the job file (a mass run outputs and deletes on its own): the document's pages, empty when
    // the code is not in the table (result.Outcome NotInTable) or the job failed (result says how).
    TPageModel ComposeJob(const TRunOptions& options, const std::string& jobArgument, TJobResult& result);

    // The word-wrap box the certificates borrow (made on first use).
    TMemoText& MemoText();
    // The text measurer of the form's jobs, with the fonts loaded (made on first use); the
    // painter draws the composed pages with it.
    TTextMeasurer& Measurer();

private:
    enum class TPhase { Reading, Fonts, Composing, Output };

    // Builds the store, chooses the report, fills it, composes it and outputs it (--check: only
    // composes it). Errors propagate; Phase says how far it got.
    void PrintBill();
    // Deletes the job file that was loaded. Sets Result.JobDeleted, or status 5 with the reason.
    void DeleteJobFile();
    void Dump();
    std::unique_ptr<TBillPrintStorage> MakeStore();

    std::unique_ptr<TTextMeasurer> TextMeasurer;
    std::unique_ptr<TMemoText> WrapBox;

    // The job under way.
    TRunOptions Options;
    std::string JobPath;   // argument 1, trimmed: the file loaded and deleted
    TJobText MemoContent;  // the job lines until the store takes them
    TJobResult Result;
    TPhase Phase = TPhase::Reading;
    bool ComposeOnly = false;  // ComposeJob: PrintBill keeps the pages in Composed
    TPageModel Composed;
};

// The program: parses the command line, runs the job, reports the result (warnings and the error
// on standard error; the error also in a message box when a display is available and no option
// forbids it; --json on standard output; one line in the system log). Returns the exit status.
int RunBillPrint(int argc, char** argv);
