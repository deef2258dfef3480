// billprint --batch DIR … --check: a dry run of the folder. Each job the run would take (the
// shard's share) is read and composed as one job's --check does it, and looked at with what the
// run's output would refuse: a PDF name the output folder cannot take, a customer without a
// usable row in the address book (the message is made and encrypted in memory, never sent). A
// mail run tries the relay's address and login without sending. Nothing is printed, written,
// sent, moved or recorded; no lock or journal is made in the folder.
#pragma once

#include "../compose/UComposeJob.h"
#include "URunOptions.h"

// One line per job on standard output (--json: one object); a summary and the output's problems
// on standard error. Returns 0 when every job would go out, 1 when some job would fail or has
// findings (as one job's --check), 3 when the output itself (the relay) cannot be used.
int CheckFolder(const TBatchOptions& options, TJobComposer& composer, const TComposeRequest& request);
