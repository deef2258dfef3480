// The record's commands: --find lists issued documents from the ledger, --verify-archive checks
// every archived copy against it, --reprint ID prints or writes an archived copy marked as a
// reprint. Each needs a ledger (--ledger or the profile's key), and the last two an archive.
#pragma once

#include "../record/TRecordSettings.h"
#include "UCommandLine.h"

// The ledger and archive a run records to: the options given, the company profile's keys for
// what they leave out. Throws EInstallError for a bad profile.
TRecordSettings RecordSettingsFor(const TRecordSettings& given);

// Each runs its command and returns the exit status (0; 1: --verify-archive found a copy missing
// or altered; 2: the command line; 3: the ledger, the archive or the output failed; 4: the
// installation); errors go to standard error.
int RunFindCommand(const TCommandLine& commandLine);
int RunVerifyArchiveCommand(const TCommandLine& commandLine);
int RunReprintCommand(const TCommandLine& commandLine);
// --requeue DIR [JOB…]: one line per job put back on standard output, one message per job that
// stayed on standard error; 0, 1 when some job stayed (its name taken, or no such failed job), 2
// the command line, 3 the folder held by a run or unreadable, or the ledger failed.
int RunRequeueCommand(const TCommandLine& commandLine);
