// What a run tells the service manager and the system journal: a priority for each line on
// standard error when that is the journal, and the readiness and status of a watching run.
#pragma once

#include <string>

// The syslog priorities the lines carry.
enum class TLogPriority { Err = 3, Warning = 4, Info = 6 };

// True when standard error is the journal's stream: $JOURNAL_STREAM ("device:inode", set by
// systemd for a service whose output goes to the journal) names the file descriptor 2 has open.
bool StandardErrorIsJournal();

// The text as it goes to standard error: when that is the journal, each of its lines begins with
// "<N>", the priority the journal reads from it; elsewhere the text as it is. Ends in a line break.
std::string LogText(TLogPriority priority, const std::string& text);
// Writes LogText to standard error and flushes it.
void WriteLog(TLogPriority priority, const std::string& text);
// An error message as it goes to standard error: "billprint: " before it.
std::string ErrorText(const std::string& message);

// Messages to the service manager ($NOTIFY_SOCKET, through libsystemd's sd_notify); nothing
// happens when the run is not a service of Type=notify.
namespace ServiceManager {
void Ready();                             // READY=1 (and the status)
void Status(const std::string& status);  // STATUS=...
void Stopping();                          // STOPPING=1
}  // namespace ServiceManager
