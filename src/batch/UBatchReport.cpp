#include "UBatchReport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "../data/UJsonText.h"
#include "UBatchFiles.h"

namespace {

void AppendJsonOrNull(std::string& out, const std::string& text) {
    if (text.empty())
        out += "null";
    else
        AppendJsonString(out, text);
}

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

std::string JobResultJson(const TBatchJobResult& r) {
    std::string out = "{\"job\": ";
    AppendJsonString(out, r.Job);
    out += ", \"status\": ";
    AppendJsonString(out, r.Status);
    out += ", \"document\": ";
    AppendJsonOrNull(out, r.Document);
    out += ", \"pages\": " + std::to_string(r.Pages);
    out += ", \"output\": ";
    AppendJsonOrNull(out, r.Output);
    out += ", \"cups_job\": " + (r.CupsJob > 0 ? std::to_string(r.CupsJob) : std::string("null"));
    out += ", \"warnings\": [";
    for (size_t i = 0; i < r.Warnings.size(); ++i) {
        if (i) out += ", ";
        AppendJsonString(out, r.Warnings[i]);
    }
    out += "], \"error\": ";
    AppendJsonOrNull(out, r.Error);
    out += "}";
    return out;
}

std::string JobLogLine(const TBatchJobResult& r) {
    std::string line = "job=" + LogValue(r.Job) + " status=" + r.Status;
    if (!r.Document.empty()) line += " document=" + LogValue(r.Document);
    if (r.Pages > 0) line += " pages=" + std::to_string(r.Pages);
    if (!r.Output.empty()) line += " output=" + LogValue(r.Output);
    if (r.CupsJob > 0) line += " cups_job=" + std::to_string(r.CupsJob);
    if (!r.Warnings.empty()) line += " warnings=" + std::to_string(r.Warnings.size());
    return line;
}

TBatchReport::TBatchReport(const std::string& resultsPath, bool progress, bool jobLines)
    : ResultsPath(resultsPath), ShowProgress(progress), JobLines(jobLines), Start(std::chrono::steady_clock::now()) {
    if (!resultsPath.empty()) {
        // Appended to, so the lines of a run that was killed and of the run that finished it
        // stay together. Job names and warnings may be personal: only the owner reads the file.
        try {
            ResultsFd = OpenAppendFile(resultsPath);
        } catch (const std::exception& e) {
            throw EBatchError(std::string("结果文件：") + e.what());
        }
    }
}

TBatchReport::~TBatchReport() {
    if (ResultsFd >= 0) ::close(ResultsFd);
}

void TBatchReport::Job(const TBatchJobResult& result) {
    ++Count;
    if (result.Status == "done") ++Documents;
    if (result.Status == "failed") ++Failed;
    if (!result.Warnings.empty()) ++WithWarnings;
    if (JobLines) {
        Clear();
        std::cerr << JobLogLine(result) << std::endl;
    }
    if (ResultsFd < 0) return;
    std::string line = JobResultJson(result) + "\n";
    // One write per line, so a line is never interleaved or left half by a kill between lines.
    if (::write(ResultsFd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        Error("无法写入结果文件 " + ResultsPath + ": " + std::strerror(errno));
        ::close(ResultsFd);
        ResultsFd = -1;
    }
}

void TBatchReport::Clear() {
    if (LineShown) std::cerr << "\r\033[K" << std::flush;
    LineShown = false;
}

void TBatchReport::Error(const std::string& message) {
    Clear();
    // One line of UTF-8, whatever a file name or a message from elsewhere holds: a log (the
    // journal of a hot folder service) takes it as one readable entry.
    std::string line = ValidUtf8(message);
    for (char& c : line)
        if (static_cast<unsigned char>(c) < ' ' || c == 0x7F) c = ' ';
    std::cerr << line << std::endl;
}

void TBatchReport::Progress(size_t total) {
    if (!ShowProgress) return;
    auto now = std::chrono::steady_clock::now();
    if (LineShown && now - LastDrawn < std::chrono::milliseconds(200)) return;
    LastDrawn = now;
    double seconds = std::chrono::duration<double>(now - Start).count();
    double rate = seconds > 0 ? static_cast<double>(Count) / seconds : 0;
    std::string line = "\r" + std::to_string(Count) + "/" + std::to_string(total) + " 份";
    char buf[64];
    std::snprintf(buf, sizeof buf, " · %.1f 份/秒", rate);
    line += buf;
    if (rate > 0 && total >= Count) line += " · 剩余 " + Clock(static_cast<double>(total - Count) / rate);
    std::cerr << line << "\033[K" << std::flush;
    LineShown = true;
}

void TBatchReport::Finish(size_t total) {
    (void)total;
    Clear();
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
