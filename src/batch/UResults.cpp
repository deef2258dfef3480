/*
 * Turns the end of each job into a JSON results line, an optional log line and a set of running
 * counts, from which the metrics, the status line and the closing summary are made. Job is the one
 * place where the counts grow; MetricsText, StatusLine, SummaryJson and Finish read them, so a job
 * must be reported once. Everything printed on standard error between jobs passes through Clear
 * first, because the progress line is drawn without a line break. Counters of earlier runs are
 * kept apart from this run's own and are added when the metrics are written. Finish comes after
 * the last Job, so that the summary ends the results file.
 */
#include "UResults.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <iostream>

#include <algorithm>

#include "../data/UJsonText.h"
#include "../platform/TOutputFile.h"
#include "UJobFolder.h"

namespace {

// Empty text becomes null rather than "", so a key that is written for each job stays present and
// a reader can tell that there is no value.
void AppendJsonOrNull(std::string& out, const std::string& text) {
    if (text.empty())
        out += "null";
    else
        AppendJsonString(out, text);
}

// Rounds to the nearest second before splitting, so the parts carry correctly: 59.6 becomes 60 and
// gives "1:00", 3725.4 becomes 3725 and gives "1:02:05".
std::string Clock(double seconds) {
    long s = static_cast<long>(seconds + 0.5);
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

}  // namespace

// The keys from job to error are written for each job, with null for a missing text, except
// document_id; that one and the keys after error are left out when empty. The caller adds the line
// break.
std::string JobResultJson(const TBatchJobResult& r) {
    std::string out = "{\"job\": ";
    AppendJsonString(out, r.Job);
    out += ", \"status\": ";
    AppendJsonString(out, r.Status);
    out += ", \"document\": ";
    AppendJsonOrNull(out, r.Document);
    out += ", \"pages\": " + std::to_string(r.Pages);
    out += ", \"sheets\": " + std::to_string(r.Sheets);
    if (!r.DocumentId.empty()) {
        out += ", \"document_id\": ";
        AppendJsonString(out, r.DocumentId);
    }
    out += ", \"output\": ";
    AppendJsonOrNull(out, r.Output);
    // CUPS job ids start above 0, so 0 stands for a document that was not sent to a printer and is
    // written as null, not as a number.
    out += ", \"cups_job\": " + (r.CupsJob > 0 ? std::to_string(r.CupsJob) : std::string("null"));
    out += ", \"warnings\": [";
    for (size_t i = 0; i < r.Warnings.size(); ++i) {
        // The separator goes before each element but the first, so an empty list gives [] and no
        // comma trails.
        if (i) out += ", ";
        AppendJsonString(out, r.Warnings[i]);
    }
    out += "], \"error\": ";
    AppendJsonOrNull(out, r.Error);
    if (!r.Pdf.empty()) {
        out += ", \"pdf\": ";
        AppendJsonString(out, r.Pdf);
    }
    if (!r.MessageId.empty()) {
        out += ", \"message_id\": ";
        AppendJsonString(out, r.MessageId);
    }
    if (!r.MailTo.empty()) {
        out += ", \"mail_to\": ";
        AppendJsonString(out, r.MailTo);
    }
    if (!r.MailRefused.empty()) {
        out += ", \"mail_refused\": ";
        AppendJsonString(out, r.MailRefused);
    }
    out += "}";
    return out;
}

// Leaves out the error text, the mail recipient and the relay's answer, which the results line
// does hold. Status and DocumentId are written without LogValue, so they must stay free of spaces
// and quotes for the line to split into its key=value parts.
std::string JobLogLine(const TBatchJobResult& r) {
    std::string line = "job=" + LogValue(r.Job) + " status=" + r.Status;
    if (!r.Document.empty()) line += " document=" + LogValue(r.Document);
    if (r.Pages > 0) line += " pages=" + std::to_string(r.Pages);
    if (!r.DocumentId.empty()) line += " document_id=" + r.DocumentId;
    if (!r.Output.empty()) line += " output=" + LogValue(r.Output);
    if (r.CupsJob > 0) line += " cups_job=" + std::to_string(r.CupsJob);
    if (!r.Pdf.empty()) line += " pdf=" + LogValue(r.Pdf);
    if (!r.MessageId.empty()) line += " message_id=" + LogValue(r.MessageId);
    if (!r.Warnings.empty()) line += " warnings=" + std::to_string(r.Warnings.size());
    return line;
}

// Two clocks are taken: the steady one for elapsed time and rate, which a change of the system
// time does not disturb, and the wall clock for the start time shown in the metrics.
TRunResults::TRunResults(const std::string& resultsPath, bool progress, bool jobLines)
    : ResultsPath(resultsPath), ShowProgress(progress), JobLines(jobLines), Start(std::chrono::steady_clock::now()),
      StartTime(std::time(nullptr)) {
    if (!resultsPath.empty()) {
        // Appended to, so the lines of a run that was killed and of the run that finished it
        // stay together. Job names and warnings may be personal: only the owner reads the file.
        try {
            ResultsFd.Reset(OpenAppendFile(resultsPath));
        } catch (const std::exception& e) {
            throw EBatchError(std::string("结果文件：") + e.what());
        }
    }
}

// The new file is opened into a local descriptor first, so a throw leaves both ResultsFd and
// ResultsPath as they were. An empty path turns the results file off. This is also how writing
// resumes after Job closed the file on a failed write.
void TRunResults::ReopenResults(const std::string& resultsPath) {
    TFileDescriptor fd;
    if (!resultsPath.empty()) {
        try {
            fd.Reset(OpenAppendFile(resultsPath));
        } catch (const std::exception& e) {
            throw EBatchError(std::string("结果文件：") + e.what());
        }
    }
    ResultsFd = std::move(fd);
    ResultsPath = resultsPath;
}

void TRunResults::Job(const TBatchJobResult& reported) {
    // Worked on as a copy because the recording takes a reference it may change, such as to fill
    // in the document ID. It must run before anything below, since the counts, the log line and
    // the results line are all taken from the copy.
    TBatchJobResult result = reported;
    if (Recording) Recording(result);
    // A sheet count the job gave is kept; it is derived only when it is 0. Five pages take (5 + 1)
    // / 2 = 3 sheets printed on both sides, the odd page having a sheet to itself, and 5 sheets
    // otherwise.
    if (result.Status == "done" && result.Sheets == 0 && result.Pages > 0)
        result.Sheets = TwoSided ? (result.Pages + 1) / 2 : result.Pages;
    ++Count;
    if (result.Status == "done") {
        Sheets += static_cast<size_t>(result.Sheets);
        // First and last follow the order in which Job is called, not the order of the IDs, so the
        // caller has to report jobs in job order.
        if (!result.DocumentId.empty()) {
            if (FirstId.empty()) FirstId = result.DocumentId;
            LastId = result.DocumentId;
        }
    }
    // A failed job counts as set aside by its Output path, which must contain "/failed/"; a job
    // that failed but stayed where it was has no such path and counts as failed alone.
    if (result.Status == "failed" && result.Output.find("/failed/") != std::string::npos) ++SetAside;
    if (result.Status == "not-run") ++NotRun;
    if (result.Status == "skipped") ++Skipped;
    // The run sets the code only when it is one of the table's: a job's own text never becomes
    // a label.
    const std::string code = result.Code.empty() ? std::string("other") : result.Code;
    // A skipped job counts as done for the metrics (by code, pages, last success), as its file is
    // finished with, but not as a document of the summary or of a channel.
    if (result.Status == "done" || result.Status == "skipped") {
        if (result.Status == "done") {
            ++Documents;
            TChannelFigures& figures = ByChannel[result.Channel.empty() ? Channel : result.Channel];
            ++figures.Documents;
            // A negative page count would turn into a huge number when cast to size_t, hence the
            // floor of 0.
            figures.Pages += static_cast<size_t>(std::max(0, result.Pages));
            figures.Sheets += static_cast<size_t>(result.Sheets);
        }
        ++DoneByCode[code];
        Pages += static_cast<size_t>(std::max(0, result.Pages));
        LastSuccess = std::time(nullptr);
    }
    if (result.Status == "failed") {
        ++Failed;
        ++FailedByCode[code];
    }
    // A job that was not run leaves the last job alone: the status line names the last one that
    // came to an end.
    if (result.Status == "done" || result.Status == "skipped" || result.Status == "failed") {
        LastJob = result.Job;
        LastJobTime = std::time(nullptr);
    }
    if (!result.Warnings.empty()) ++WithWarnings;
    if (JobLines) {
        // Without this the log line would be written onto the end of the progress line.
        Clear();
        const TLogPriority priority = result.Status == "failed"    ? TLogPriority::Err
                                      : result.Status == "not-run" ? TLogPriority::Warning
                                                                   : TLogPriority::Info;
        WriteLog(priority, JobLogLine(result), TLogFields{result.Job, result.DocumentId});
    }
    if (!ResultsFd.IsOpen()) return;
    std::string line = JobResultJson(result) + "\n";
    // One write per line, so a line is never interleaved or left half by a kill between lines.
    if (::write(ResultsFd.Get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        Error("无法写入结果文件 " + ResultsPath + ": " + std::strerror(errno));
        // Closed after the first failure, so the error is told once and not again for each later
        // job. The run goes on, and its counts with it.
        ResultsFd.Reset();
    }
}

// Goes back to the start of the line and erases to its end. Does nothing when no progress line is
// drawn, so a log that is no terminal gets no escape sequences from here.
void TRunResults::Clear() {
    if (LineShown) std::cerr << "\r\033[K" << std::flush;
    LineShown = false;
}

void TRunResults::Error(const std::string& message, TLogPriority priority) { Note(ErrorText(message), priority); }

void TRunResults::JobError(const std::string& job, const std::string& message, TLogPriority priority,
                           const std::string& documentId) {
    Note(ErrorText(message), priority, TLogFields{job, documentId, true});
}

void TRunResults::Note(const std::string& message, TLogPriority priority, const TLogFields& fields) {
    Clear();
    // One line of UTF-8, whatever a file name or a message from elsewhere holds: a log (the
    // journal of a hot folder service) takes it as one readable entry.
    std::string line = ValidUtf8(message);
    // The cast matters: bytes of a multi-byte UTF-8 character are 0x80 and above, and where char
    // is signed they would compare as negative and be blanked too. A message "a\nb" comes out as
    // "a b".
    for (char& c : line)
        if (static_cast<unsigned char>(c) < ' ' || c == 0x7F) c = ' ';
    WriteLog(priority, line, fields);
}

namespace {

// Escapes what would end or break a quoted label value in the metrics format. It goes through the
// text once, character by character, so a backslash it adds is not escaped again: a"b becomes
// a\"b.
std::string LabelValue(const std::string& text) {
    std::string out;
    for (char c : ValidUtf8(text)) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

}  // namespace

// localtime_r fills the caller's own struct, not a static one shared with other callers.
std::string ClockText(std::time_t t) {
    struct tm tm {};
    ::localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// Writes each family's HELP and TYPE lines before its samples, as the format wants them. Counters
// are the earlier runs' figures plus this run's; gauges are the values last given to SetGauges.
// Changes nothing, so it can be called at any time, but the earlier figures are there only once
// LoadMetricsState has run.
std::string TRunResults::MetricsText(size_t waiting) const {
    std::string folder = "folder=\"" + LabelValue(MetricsFolder) + "\"";
    // The shard label keeps the series of several shards of one folder apart; a whole run has no
    // such label.
    if (!MetricsShard.empty()) folder += ",shard=\"" + LabelValue(MetricsShard) + "\"";
    std::string out;
    auto family = [&](const char* name, const char* type, const char* help) {
        out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    };
    auto sample = [&](const char* name, const std::string& value) {
        out += std::string(name) + "{" + folder + "} " + value + "\n";
    };
    // Every code has its series from the first writing on, so that an alert on a counter's rate
    // sees a 0 before the first failure rather than nothing.
    auto byCode = [&](const char* name, const std::map<std::string, size_t>& earlier,
                      const std::map<std::string, size_t>& now) {
        // Codes from the state file that are no longer in the table keep their series, so a
        // counter does not vanish. With codes A and B, earlier {A: 3} and now {A: 2}, this gives A
        // 5, B 0, other 0.
        std::map<std::string, size_t> counts;
        for (const auto& code : MetricsCodes) counts[code] = 0;
        counts["other"] = 0;
        for (const auto& [code, n] : earlier) counts[code] += n;
        for (const auto& [code, n] : now) counts[code] += n;
        for (const auto& [code, n] : counts)
            out += std::string(name) + "{" + folder + ",code=\"" + LabelValue(code) + "\"} " + std::to_string(n) + "\n";
    };
    family("billprint_jobs_done_total", "counter",
           "Jobs done (document out and job file deleted, or a code not in the table) by bill type code.");
    byCode("billprint_jobs_done_total", Earlier.Done, DoneByCode);
    family("billprint_jobs_failed_total", "counter", "Jobs that failed and were moved to failed/, by bill type code.");
    byCode("billprint_jobs_failed_total", Earlier.Failed, FailedByCode);
    family("billprint_pages_total", "counter", "Pages of the documents done.");
    sample("billprint_pages_total", std::to_string(Earlier.Pages + Pages));
    family("billprint_jobs_waiting", "gauge", "Job files in the folder not yet done.");
    sample("billprint_jobs_waiting", std::to_string(waiting));
    family("billprint_jobs_failed_dir", "gauge", "Failed jobs lying in failed/ (their .err files not counted).");
    sample("billprint_jobs_failed_dir", std::to_string(Gauges.FailedJobs));
    family("billprint_mail_fate_unknown", "gauge",
           "Jobs in failed/ whose message may or may not have reached the relay (look its Message-ID up).");
    sample("billprint_mail_fate_unknown", std::to_string(Gauges.FateUnknown));
    family("billprint_waiting_for_cups", "gauge", "1 while the run waits for the CUPS server to answer, else 0.");
    sample("billprint_waiting_for_cups", Gauges.WaitingForCups ? "1" : "0");
    family("billprint_waiting_for_relay", "gauge", "1 while the run waits to send again to a relay that lost an answer, else 0.");
    sample("billprint_waiting_for_relay", Gauges.WaitingForRelay ? "1" : "0");
    family("billprint_last_success_timestamp_seconds", "gauge", "When the last job was done (Unix time; 0: none yet).");
    sample("billprint_last_success_timestamp_seconds",
           std::to_string(static_cast<long long>(LastSuccess ? LastSuccess : Earlier.LastSuccess)));
    family("billprint_start_time_seconds", "gauge", "When the run started (Unix time).");
    sample("billprint_start_time_seconds", std::to_string(static_cast<long long>(StartTime)));
    return out;
}

// Tells of this run alone, without the counters of earlier runs. Its "done" is summed from
// DoneByCode and so includes skipped jobs, unlike the documents of SummaryJson.
std::string TRunResults::StatusLine(size_t waiting) const {
    size_t done = 0, failed = 0;
    for (const auto& [code, n] : DoneByCode) done += n;
    for (const auto& [code, n] : FailedByCode) failed += n;
    std::string line = std::to_string(done) + " done, " + std::to_string(failed) + " failed, " +
                       std::to_string(waiting) + " waiting";
    if (!LastJob.empty()) {
        std::string name = ValidUtf8(LastJob);
        for (char& c : name)
            if (static_cast<unsigned char>(c) < ' ' || c == 0x7F) c = ' ';
        line += "; last: " + ClockText(LastJobTime) + " " + name;
    }
    return line;
}

void TRunResults::LoadMetricsState() {
    // Set before the reading, so that an unusable state file is dealt with once and not at each
    // publishing. SetMetrics clears it when the file, folder or shard changes.
    StateLoaded = true;
    StatePath = MetricsStatePath(MetricsPath, std::getenv("STATE_DIRECTORY"));
    std::string why;
    if (ReadMetricsState(StatePath, MetricsFolder, MetricsShard, MetricsCodes, Earlier, why)) return;
    // The figures are not the run's work: a state file that cannot be used does not stop the
    // run. Its counters start from 0 again, which a monitoring system takes as a restart of the
    // counter (its rates stay right); the file itself is kept aside for a look.
    Earlier = {};
    const std::string aside = StatePath + ".bad";
    // A rename that fails is accepted: the warning then just does not name a file kept aside. A
    // ".bad" file from an earlier time is replaced.
    const bool kept = ::rename(StatePath.c_str(), aside.c_str()) == 0;
    Error("指标状态文件 " + StatePath + " 无法使用（" + why + "），计数从 0 重新开始" +
              (kept ? "；原文件已改名为 " + aside : std::string()),
          TLogPriority::Warning);
}

void TRunResults::PublishMetrics(size_t waiting) {
    if (MetricsPath.empty()) return;
    try {
        if (!StateLoaded) LoadMetricsState();
        // The sum is made in a copy and Earlier stays as it was read, so publishing often does not
        // count twice: with 10 done earlier, publishing after 2 and again after 3 jobs writes 12
        // and then 13.
        TMetricsCounters now = Earlier;
        for (const auto& [code, n] : DoneByCode) now.Done[code] += n;
        for (const auto& [code, n] : FailedByCode) now.Failed[code] += n;
        now.Pages += Pages;
        // Until a job of this run is done, the time of the earlier runs is kept rather than
        // overwritten with 0.
        if (LastSuccess) now.LastSuccess = LastSuccess;
        // The counters first: the metrics never show more than a restart would go on from.
        WriteFileAtomically(StatePath, MetricsStateText(MetricsFolder, MetricsShard, now), false, 0600);
        WriteFileAtomically(MetricsPath, MetricsText(waiting), false, 0644);
        // A success arms the warning again, so a new failure after it is reported, while a row of
        // failures gives one message.
        MetricsFailed = false;
    } catch (const std::exception& e) {
        // The figures are not the run's work: the run goes on, and says so once.
        if (!MetricsFailed) Error(std::string("无法写入指标文件：") + e.what(), TLogPriority::Warning);
        MetricsFailed = true;
    }
}

void TRunResults::Progress(size_t total) {
    if (!ShowProgress) return;
    auto now = std::chrono::steady_clock::now();
    // Limits the drawing to five times a second. After Clear has removed the line it is redrawn at
    // the next call, without waiting.
    if (LineShown && now - LastDrawn < std::chrono::milliseconds(200)) return;
    LastDrawn = now;
    double seconds = std::chrono::duration<double>(now - Start).count();
    double rate = seconds > 0 ? static_cast<double>(Count) / seconds : 0;
    std::string line = "\r" + std::to_string(Count) + "/" + std::to_string(total) + " 份";
    char buf[64];
    std::snprintf(buf, sizeof buf, " · %.1f 份/秒", rate);
    line += buf;
    // The time left assumes the average rate since the start: 50 of 200 jobs in 10 seconds is 5.0
    // a second, so 150 / 5 = 30 seconds, shown as "0:30". The check on total guards the unsigned
    // subtraction, which would wrap round if more jobs were counted than the total says.
    if (rate > 0 && total >= Count) line += " · 剩余 " + Clock(static_cast<double>(total - Count) / rate);
    // Erasing to the end of the line removes what is left of a longer line drawn before.
    std::cerr << line << "\033[K" << std::flush;
    LineShown = true;
}

std::string TRunResults::SummaryJson() const {
    // The "summary" key tells this object from the job lines in the same file, which start with
    // "job".
    std::string out = "{\"summary\": true, \"run\": ";
    AppendJsonOrNull(out, RunId);
    const std::string figures = "\"documents\": " + std::to_string(Documents) + ", \"pages\": " + std::to_string(Pages) +
                                ", \"sheets\": " + std::to_string(Sheets);
    out += ", " + figures + ", \"by_channel\": {";
    bool first = true;
    // A channel appears here once a document has gone out by it, so a run without documents gives
    // an empty object.
    for (const auto& [channel, f] : ByChannel) {
        if (!first) out += ", ";
        first = false;
        AppendJsonString(out, channel);
        out += ": {\"documents\": " + std::to_string(f.Documents) + ", \"pages\": " + std::to_string(f.Pages) +
               ", \"sheets\": " + std::to_string(f.Sheets) + "}";
    }
    out += "}, \"failed\": " + std::to_string(Failed) + ", \"set_aside\": " + std::to_string(SetAside) +
           ", \"not_run\": " + std::to_string(NotRun) + ", \"skipped\": " + std::to_string(Skipped) +
           ", \"jobs\": " + std::to_string(Count) + ", \"first_id\": ";
    AppendJsonOrNull(out, FirstId);
    out += ", \"last_id\": ";
    AppendJsonOrNull(out, LastId);
    out += "}";
    return out;
}

void TRunResults::Finish(size_t total) {
    (void)total;
    Clear();
    // Not open when no results file was asked for, or when a failed write closed it; the summary
    // is then not written to a file.
    if (ResultsFd.IsOpen()) {
        const std::string line = SummaryJson() + "\n";
        if (::write(ResultsFd.Get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            Error("无法写入结果文件 " + ResultsPath + ": " + std::strerror(errno));
    }
    if (!ShowProgress) return;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", seconds);
    std::cerr << "完成 " << Documents << " 份，失败 " << Failed << " 份，共 " << Count << " 个作业，用时 " << buf
              << " 秒";
    // Warnings quote the job's values: here only how many jobs had any.
    if (WithWarnings > 0)
        std::cerr << "；" << WithWarnings << " 个作业有警告"
                  << (ResultsPath.empty() ? "（--results FILE 会记下警告全文）" : "，全文见 " + ResultsPath);
    std::cerr << std::endl;
}
