// What a mass run tells: one JSON line per job in the results file, its errors on standard
// error, and on a terminal a progress line (jobs done of total, documents per second, time left).
#pragma once

#include <chrono>
#include <cstddef>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../platform/TFileDescriptor.h"
#include "../platform/TLog.h"
#include "UMetrics.h"

struct TBatchJobResult {
    std::string Job;       // the job file's name
    std::string Status;    // "done", "skipped" (code not in the table), "failed", "not-run"
    std::string Document;  // the document's name, when it was composed
    int Pages = 0;
    std::string Output;    // the PDF, the folder of failed jobs, or the printer queue
    int CupsJob = 0;       // the CUPS job id (0: none)
    std::string Error;     // why it failed or was not run, or what went wrong after it was done
    // What a single run would warn of. They quote the job's values (a name cut to fit its box):
    // the results file holds them, a log line only their number.
    std::vector<std::string> Warnings;
    std::string Code = {};  // the bill type code when it is one of the table's (for the metrics only)
    std::string Pdf = {};   // a printed document's PDF kept beside it (--printer with --pdf-dir)
    // A mailed document: its message's Message-ID (results file and log line) and its
    // recipient (the results file only: an address is the customer's).
    std::string MessageId = {};
    std::string DocumentId = {};  // the ID the document went out (or was to go out) under
    int Sheets = 0;               // the sheets its pages take (both sides of each, printed duplex)
    std::string MailTo = {};
    // A document the relay refused (5xx) and that was printed or written instead: the relay's
    // answer.
    std::string MailRefused = {};
    // The channel it went by ("print", "pdf", "mail"): "" for the run's own.
    std::string Channel = {};
};

// The results file's line for a job (without the line break).
std::string JobResultJson(const TBatchJobResult& result);

// A moment as operators read it, in local time: "2026-12-15 09:31:02".
std::string ClockText(std::time_t t);
// A job's line for a log: job=… status=… document=… pages=… output=… [cups_job=…]
// [warnings=N], a value in JSON quotes when it holds a space, a quote, a backslash, a control
// character or bytes that are not UTF-8. No value of the job: of its warnings only the number.
std::string JobLogLine(const TBatchJobResult& result);

class TRunResults {
public:
    // resultsPath "": no results file. jobLines: a line per job on standard error too, for a
    // log (the job's name, status, document, pages and output: no personal data of the job).
    // Throws EBatchError when the results file cannot be opened or is refused: it must be a
    // regular file (a link is not followed, a FIFO never waited for) that only its owner may
    // read; a new one is made with mode 0600.
    TRunResults(const std::string& resultsPath, bool progress, bool jobLines = false);
    TRunResults(const TRunResults&) = delete;
    TRunResults& operator=(const TRunResults&) = delete;

    // Opens the results file again (a reload: logrotate moved it away, or the configuration names
    // another). Throws EBatchError as the constructor does, and the file open before stays open.
    void ReopenResults(const std::string& resultsPath);

    // A job's end: its results line (written at once) and the counts. The run's recording of
    // the document (its ID, its ledger entry settled) comes first, when the run has one.
    void Job(const TBatchJobResult& result);
    void SetRecording(std::function<void(TBatchJobResult&)> recording) { Recording = std::move(recording); }
    // An error message on standard error as one line of UTF-8 (the progress line makes room for
    // it), "billprint: " before it; in the journal at the priority given.
    void Error(const std::string& message, TLogPriority priority = TLogPriority::Err);
    // A job's error message, which may quote the job's values (each in “…”, QuotedValue): in the
    // journal without them, with the job's name (and its document's ID, when it has one) as fields.
    void JobError(const std::string& job, const std::string& message, TLogPriority priority = TLogPriority::Err,
                  const std::string& documentId = "");
    // A line for the log that is no error (standard error, one line of UTF-8).
    void Note(const std::string& message, TLogPriority priority, const TLogFields& fields = {});
    // Redraws the progress line (at most a few times a second).
    void Progress(size_t total);
    // Clears the progress line and, on a terminal, says what was done.
    void Finish(size_t total);

    size_t Done() const { return Count; }
    size_t Failures() const { return Failed; }

    // What the summary says of the run: its ID, the channel its documents go by ("print", "pdf",
    // "mail") and whether they are printed on both sides of the sheet.
    void SetRun(const std::string& runId, const std::string& channel, bool twoSided) {
        RunId = runId;
        Channel = channel;
        TwoSided = twoSided;
    }
    // The run's reconciliation, one JSON object: documents, pages and sheets (also by channel),
    // failed jobs and those set aside in failed/, jobs left for the next run, skipped ones, and
    // the first and last document ID in job order. Finish writes it as the results file's last
    // line.
    std::string SummaryJson() const;

    // The figures for a monitoring system: --metrics FILE (written whole, atomically, mode 0644:
    // they hold no personal data; a link there is replaced, never followed), and for a watching
    // run the status line the service manager shows. folder (and shard, "K/N" or "" for a whole
    // run) label the figures; codes are the bill type codes each counter has a series for from 0
    // (with "other"). The counters go on from where the last run with this file left them: they
    // are kept in an owner-only state file (MetricsStatePath), read at the first publishing
    // (after the folder's lock is taken) and written with the metrics.
    void SetMetrics(const std::string& path, const std::string& folder, const std::string& shard = "",
                    std::vector<std::string> codes = {}) {
        // Another file (a reload may name one) goes on from its own state.
        if (path != MetricsPath || folder != MetricsFolder || shard != MetricsShard) {
            StateLoaded = false;
            Earlier = {};
        }
        MetricsPath = path;
        MetricsFolder = folder;
        MetricsShard = shard;
        MetricsCodes = std::move(codes);
    }
    // What the run sees at the moment: the jobs lying in failed/ and those of them whose mail's
    // fate is unknown, and whether it waits for the CUPS server or the relay.
    struct TGauges {
        size_t FailedJobs = 0, FateUnknown = 0;
        bool WaitingForCups = false, WaitingForRelay = false;
    };
    void SetGauges(const TGauges& gauges) { Gauges = gauges; }
    // The metrics in Prometheus's text format, with the number of jobs still waiting.
    std::string MetricsText(size_t waiting) const;
    // "1234 done, 2 failed, 17 waiting; last: 2026-12-15 09:31:02 q3-00042.job".
    std::string StatusLine(size_t waiting) const;
    // Writes the metrics file (when asked for); an error writing it is reported once.
    void PublishMetrics(size_t waiting);

private:
    void Clear();
    std::function<void(TBatchJobResult&)> Recording;
    std::string RunId, Channel = "pdf";
    bool TwoSided = false;
    size_t Sheets = 0, SetAside = 0, NotRun = 0, Skipped = 0;
    std::string FirstId, LastId;
    TFileDescriptor ResultsFd;
    std::string ResultsPath;
    bool ShowProgress;
    bool JobLines;
    bool LineShown = false;
    size_t Count = 0, Documents = 0, Failed = 0, WithWarnings = 0;
    std::chrono::steady_clock::time_point Start, LastDrawn;
    std::string MetricsPath, MetricsFolder, MetricsShard;
    bool MetricsFailed = false;
    std::vector<std::string> MetricsCodes;
    TGauges Gauges;
    // The counters of earlier runs, read once before the first publishing.
    void LoadMetricsState();
    bool StateLoaded = false;
    TMetricsCounters Earlier;
    std::string StatePath;
    // This run's own (the status line tells them).
    std::map<std::string, size_t> DoneByCode, FailedByCode;
    struct TChannelFigures {
        size_t Documents = 0, Pages = 0, Sheets = 0;
    };
    std::map<std::string, TChannelFigures> ByChannel;  // a run that mails and prints has two
    size_t Pages = 0;
    std::time_t StartTime = 0, LastSuccess = 0;
    std::string LastJob;
    std::time_t LastJobTime = 0;
};
