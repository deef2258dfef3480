// The print job driver: one job from the job file to the printed document and the deleted job
// file, the table of bill types, and the program's single run around it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../compose/UComposeJob.h"
#include "../output/sign/TDocumentSigner.h"
#include "../record/TRecorder.h"
#include "UCommandLine.h"
#include "URunResult.h"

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
    // The word-wrap box the certificates borrow (made on first use).
    TWrapBox& MemoText();
    // The text measurer of the form's jobs, with the fonts loaded (made on first use); the
    // painter draws the composed pages with it.
    TTextMeasurer& Measurer();

private:
    // Composes the job read and outputs it as the options say (--check: only composes it).
    void PrintBill();
    // Puts the composed document out: into the PDF file, the preview window or on the printer.
    void Output(bool toPdf, bool preview, bool print);
    // The recorder of the ledger and archive this run's settings name (opened on first use);
    // nullptr when they name neither.
    TRecorder* Recording();
    // Gives the document about to go out its ID, keeps its archival copy and begins its ledger
    // entry (these two only with a ledger or an archive).
    std::optional<TLedgerEntry> BeginRecord(bool toPdf);
    void SettleRecord(const TLedgerEntry& entry, TLedgerOutcome outcome, const std::string& receipt);
    // The run's signer when the profile gives a signing key and the job's code is signed (the key
    // opened on first use: a key that cannot sign ends the run with status 4 before anything
    // goes out); nullptr otherwise.
    const TDocumentSigner* SignerForJob();
    // The pages as a signed document shows them: with the company's seal when the job is signed
    // and the profile has a seal picture, else as they are.
    TPageModel SealedIfSigned(const TPageModel& pages);
    // A PDF of the document about to go out, signed when its code is.
    std::string SignedIfSigned(std::string pdf);
    // Deletes the job file that was loaded. Sets Result.JobDeleted, or status 5 with the reason.
    void DeleteJobFile();
    void Dump();
    // Takes a failed step's error into the result; true when the step failed.
    bool Failed(const TComposedJob& job);

    TJobComposer Composer;
    std::unique_ptr<TRecorder> Recorder;
    std::unique_ptr<TDocumentSigner> Signer;
    std::shared_ptr<const TRgbaImage> Seal;  // read once, when a signed job first needs it

    // The job under way.
    TRunOptions Options;
    TComposeRequest Request;
    TComposedJob Job;
    TJobResult Result;
};

// The single run of a parsed command line: runs the job, reports the result (warnings and the
// error on standard error; the error also in a message box when a display is available and no
// option forbids it; --json on standard output; one line in the system log). Returns the exit
// status.
int RunSingleJob(const TCommandLine& commandLine);
// A command line that could not be parsed, reported as a single run reports its error (a mass
// run's and --status's only on standard error). Returns the exit status.
int ReportCommandLineError(const std::vector<std::string>& args, const std::string& error);
