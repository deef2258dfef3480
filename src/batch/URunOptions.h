// A mass run: every job of a folder in one process, the documents composed by worker processes,
// output in job order, each job's file deleted exactly once its document is out.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../engine/TPageMarks.h"
#include "../engine/TPageModel.h"
#include "../compose/UComposeJob.h"
#include "../record/TRecordSettings.h"
#include "../platform/TErrorKind.h"
#include "UJobFolder.h"
#include "UMailer.h"

class TTextMeasurer;

// Where the jobs come from. The run asks for the next job whenever it has room for one, so a
// source can hand them out all at once (a folder's listing) or as they arrive (a watched folder).
class TJobSource {
public:
    virtual ~TJobSource() = default;
    // The next job file (a plain name in the job folder and the file it named when it was
    // found) that is ready to run, if any now.
    virtual std::optional<TJobFile> Next() = 0;
    // True once no job will ever come any more; the run then ends when its jobs are done.
    virtual bool Finished() const = 0;
    // A descriptor that becomes readable when Next may have something new, or -1. The run
    // waits on it together with its workers and signals, and calls Next again after it.
    virtual int WaitFd() const { return -1; }
    // The number of jobs known so far (for the progress line).
    virtual size_t Total() const = 0;
    // The jobs known and not yet handed out.
    virtual size_t Waiting() const = 0;
    // The run is through with a job Next handed out: its file is deleted, moved aside, or left
    // for a later run. A source that hands out names as they arrive may hand this name out again.
    virtual void Settled(const std::string& name) { (void)name; }
};

// The jobs of a folder's listing, with a shard's share taken. The folder is listed when the
// run first asks, after it has finished what an earlier run left.
class TFolderJobs : public TJobSource {
public:
    TFolderJobs(const std::string& dir, const TShard& shard);
    std::optional<TJobFile> Next() override;
    bool Finished() const override;
    size_t Total() const override;
    size_t Waiting() const override;

private:
    void List() const;
    std::string Dir;
    TShard Shard;
    mutable bool Listed = false;
    mutable std::vector<TJobFile> Jobs;
    size_t Position = 0;
};

// What a reload (SIGHUP) takes from the files again, between jobs.
struct TReloadedSettings {
    std::string ResultsPath, MetricsPath;  // "" for none
    int Workers = 0;                       // 0: one per processor
    // The settings the new files change that only a restart takes (folder, outputs, shard, mail),
    // named for the log; "" when none did.
    std::string NotTaken;
};

class TDocumentSigner;
struct TRgbaImage;

struct TBatchOptions {
    std::string Dir;                        // the job folder
    // Mail: each document encrypted and mailed to its customer (--mail BOOK).
    enum class TOutput { Printer, PdfDir, PdfFile, Mail } Output = TOutput::Printer;
    std::string OutPath;                    // PdfDir: the folder; PdfFile: the file
    std::string Printer;                    // Printer: the queue ("" for the default destination)
    std::string CopyDir;                 // Printer: a folder that keeps each printed document's
                                            // PDF too (OUT/<job file name>.pdf); "" for none
    // Mail with --printer or --pdf-dir: the customers whose row says email are mailed, the others
    // (no row, or paper) and those the relay refuses (5xx) are printed or written instead.
    enum class TFallback { None, Printer, PdfDir } MailFallback = TFallback::None;
    std::string MetricsPath;                // --metrics FILE ("" for none)
    // What every page carries to tell its sheets apart (--page-marks); none given: the company
    // profile's page_marks, which the run puts here before it starts.
    std::optional<TPageMarks> PageMarks;
    TRecordSettings Record;                 // the ledger and the archive (options over the profile)
    bool TwoSided = false;                  // duplex: every document starts on a front side
    std::string Sides;                      // --sides as given ("": the profile's)
    bool Json = false;                      // --json: the run's summary on standard output
    bool Check = false;                     // --check: a dry run, each job looked at, nothing changed
    TBatchMailSettings Mail;                // Mail: the settings as given
    std::shared_ptr<TMailer> Mailer;     // Mail: loaded from them before the run
    // The company's signing key, opened before the run when the profile gives one and the run
    // makes PDFs (a folder, the archive, the e-statements): the workers sign those of the codes
    // it signs.
    std::shared_ptr<const TDocumentSigner> Signer;
    // The company's seal, read with the key when the profile names a picture: stamped over the
    // company's name on the documents signed, SealSize millimetres wide.
    std::shared_ptr<const TRgbaImage> Seal;
    int SealSize = 40;
    int Workers = 0;                        // 0: one per processor
    std::string ResultsPath;                // --results FILE ("" for none)
    TShard Shard;
    bool Progress = false;                  // show the progress line (standard error is a terminal)
    // Rereads the configuration file and the company profile (the profile then in force is the
    // new one); throws for a file that is refused, and everything stays as it was. Unset: a
    // reload only opens the results and metrics files again.
    std::function<TReloadedSettings()> Reread;
    bool Watch = false;                     // the run goes on until stopped, jobs arrive as it runs:
                                            // one line per job on standard error, and the journal
                                            // is emptied as the run goes
};

// The exit statuses of a run (the same as those of one job; the table is TErrorKind's).
enum TBatchStatus {
    BatchDone = 0,        // every job done (or skipped)
    BatchSomeFailed = 1,  // some jobs failed and were moved to failed/
    BatchCommandLine = ExitStatusOf(TErrorKind::CommandLine),
    // An output failed (PDF file, folder, CUPS, the mail relay), a message could not be sent yet
    // (the relay said try later; the job stays), or the run's own files in the folder (lock,
    // journal) are held or refused: the run stopped.
    BatchOutputFailed = ExitStatusOf(TErrorKind::Output),
    // The installation is broken (at the start, or found by a job): the run stopped there.
    BatchInstallation = ExitStatusOf(TErrorKind::Installation),
    // Every document out, but some job file could not be deleted.
    BatchNotDeleted = ExitStatusOf(TErrorKind::NotDeleted),
};

// Runs the jobs. The worker processes compose with composer, the records cut by request; its fonts
// and everything else composing needs must be ready before this is called, so the workers are
// forked with them loaded. Its measurer paints the combined PDF in the parent. Returns the exit
// status; errors go to standard error. SIGINT and SIGTERM let the documents in hand finish, then
// the run stops (their statuses are reported; the caller ends the process with the signal).
int RunBatch(const TBatchOptions& options, TJobSource& source, TJobComposer& composer, const TComposeRequest& request);

// The signal that stopped the last RunBatch (0 when none did).
int BatchStopSignal();

// The journal file of a run in its folder (one per shard, so shards of one count can share a
// folder).
std::string JournalName(const TShard& shard);
