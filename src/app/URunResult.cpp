#include "URunResult.h"

#include <syslog.h>

#include "../data/UJsonText.h"
#include "../platform/TLog.h"

namespace {

std::string JsonNumberOrNull(bool present, int value) { return present ? std::to_string(value) : "null"; }

std::string JsonStringOrNull(bool present, const std::string& text) { return present ? JsonString(text) : "null"; }

std::string DestinationJson(const TDestination& d) {
    switch (d.Kind) {
        case TDestinationKind::None: return "null";
        case TDestinationKind::Pdf: return "{\"type\": \"pdf\", \"path\": " + JsonString(d.PdfPath) + "}";
        case TDestinationKind::Preview: return "{\"type\": \"preview\"}";
        case TDestinationKind::Printer:
            return "{\"type\": \"printer\", \"queue\": " + JsonString(d.Queue) +
                   ", \"instance\": " + JsonStringOrNull(!d.Instance.empty(), d.Instance) +
                   ", \"job_id\": " + JsonNumberOrNull(d.CupsJobId > 0, d.CupsJobId) + "}";
    }
    return "null";
}

}  // namespace

const char* OutcomeName(TOutcome outcome) {
    switch (outcome) {
        case TOutcome::Printed: return "printed";
        case TOutcome::Previewed: return "previewed";
        case TOutcome::Written: return "written";
        case TOutcome::NotInTable: return "not_in_table";
        case TOutcome::Checked: return "checked";
        case TOutcome::Dumped: return "dumped";
        case TOutcome::Failed: return "failed";
    }
    return "failed";
}

std::string ResultJson(const TJobResult& r) {
    std::string warnings = "[";
    for (size_t i = 0; i < r.Warnings.size(); ++i) warnings += (i ? ", " : "") + JsonString(r.Warnings[i]);
    warnings += "]";
    return "{\"status\": " + std::to_string(r.ExitCode()) +
           ", \"outcome\": " + JsonString(OutcomeName(r.Outcome)) +
           ", \"job_file\": " + JsonStringOrNull(!r.JobFile.empty(), r.JobFile) +
           ", \"code\": " + JsonStringOrNull(r.CodeRead, r.Code) +
           ", \"document\": " + JsonStringOrNull(!r.Document.empty(), r.Document) +
           ", \"pages\": " + std::to_string(r.Pages) +
           ", \"document_id\": " + JsonStringOrNull(!r.DocumentId.empty(), r.DocumentId) +
           ", \"destination\": " + DestinationJson(r.Destination) +
           ", \"copies\": " + std::to_string(r.Copies) +
           ", \"job_deleted\": " + (r.JobDeleted ? "true" : "false") +
           ", \"warnings\": " + warnings +
           ", \"error\": " + JsonStringOrNull(!r.Error.empty(), r.Error) + "}\n";
}

std::string SyslogLine(const TJobResult& r) {
    std::string line = "job=" + LogValue(r.JobFile.empty() ? "-" : r.JobFile);
    if (r.CodeRead) line += " code=" + LogValue(r.Code.empty() ? "-" : r.Code);
    if (!r.Document.empty()) line += " document=" + LogValue(r.Document);
    line += " pages=" + std::to_string(r.Pages);
    if (!r.DocumentId.empty()) line += " document_id=" + r.DocumentId;
    const TDestination& d = r.Destination;
    switch (d.Kind) {
        case TDestinationKind::None: line += " destination=none"; break;
        case TDestinationKind::Pdf: line += " destination=pdf:" + LogValue(d.PdfPath); break;
        case TDestinationKind::Preview: line += " destination=preview"; break;
        case TDestinationKind::Printer:
            line += " destination=cups:" + LogValue(d.Instance.empty() ? d.Queue : d.Queue + "/" + d.Instance);
            line += " cups_job=" + std::to_string(d.CupsJobId);
            break;
    }
    if (r.Copies > 1) line += " copies=" + std::to_string(r.Copies);
    line += std::string(" outcome=") + OutcomeName(r.Outcome) + " status=" + std::to_string(r.ExitCode());
    line += " job_deleted=" + std::string(r.JobDeleted ? "yes" : "no");
    // The warnings name values of the job (a name that did not fit its box): only their number.
    line += " warnings=" + std::to_string(r.Warnings.size());
    // The system log is the journal's: the error without the job's values it quotes.
    if (!r.Error.empty()) line += " error=" + LogValue(JournalForm(r.Error));
    return line;
}

void WriteSyslog(const TJobResult& result) {
    const int priority = result.Status == TExitStatus::Done ? LOG_INFO
                         : result.Status == TExitStatus::NotDeleted ? LOG_WARNING
                                                                    : LOG_ERR;
    ::openlog("billprint", LOG_PID, LOG_LPR);
    ::syslog(priority, "%s", SyslogLine(result).c_str());
    ::closelog();
}
