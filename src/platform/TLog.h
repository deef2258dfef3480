// What a run tells the service manager and the system journal: a priority for each line on
// standard error when that is the journal, and the readiness and status of a watching run.
#pragma once

#include <string>
#include <vector>

// The syslog priorities the lines carry.
enum class TLogPriority { Err = 3, Warning = 4, Info = 6 };

// True when standard error is the journal's stream: $JOURNAL_STREAM ("device:inode", set by
// systemd for a service whose output goes to the journal) names the file descriptor 2 has open.
bool StandardErrorIsJournal();

// The text as it goes to standard error: when that is the journal, each of its lines begins with
// "<N>", the priority the journal reads from it; elsewhere the text as it is. Ends in a line break.
std::string LogText(TLogPriority priority, const std::string& text);

// What a line tells the journal beside its text, and whether the text quotes a job's values.
struct TLogFields {
    std::string Job;         // the job file's name: BILLPRINT_JOB=
    std::string DocumentId;  // the document's ID, when it has one: BILLPRINT_DOCUMENT_ID=
    // The text may quote values from the job (a name, an address, an amount, an account), each in
    // “…” (QuotedValue): the journal gets the text with every quoted value left out (JournalForm).
    bool QuotesJobValues = false;
};

// A job's value as messages quote it: in “…”, with any “ or ” of its own made a plain ", so that
// the quotes always pair and JournalForm finds where it ends.
std::string QuotedValue(const std::string& value);
// The text with each quoted value replaced by “…”; an opening “ that never closes hides the rest.
std::string JournalForm(const std::string& text);
// The fields of a journal entry: MESSAGE=, PRIORITY=, SYSLOG_IDENTIFIER=billprint and, when
// known, BILLPRINT_JOB= and BILLPRINT_DOCUMENT_ID=. The message is taken as it is given.
std::vector<std::string> JournalFields(TLogPriority priority, const std::string& message, const TLogFields& fields);

// Writes a line for the log and flushes it. When standard error is the journal the line goes to
// the journal with its fields (sd_journal_send, libsystemd loaded only then), in its journal form
// when it quotes the job's values; when that cannot be done, to standard error as LogText gives it,
// in the same form. Elsewhere (a terminal, a host's log) the text as it is, on standard error.
void WriteLog(TLogPriority priority, const std::string& text, const TLogFields& fields = {});
// An error message as it goes to standard error: "billprint: " before it.
std::string ErrorText(const std::string& message);

// Messages to the service manager ($NOTIFY_SOCKET, through libsystemd's sd_notify); nothing
// happens when the run is not a service of Type=notify.
namespace ServiceManager {
void Ready();                             // READY=1 (and the status)
void Status(const std::string& status);  // STATUS=...
void Stopping();                          // STOPPING=1
void Reloading();                         // RELOADING=1 (Ready() again once reloaded)
}  // namespace ServiceManager
