// billprint --requeue DIR [JOB…]: failed jobs go back from DIR/failed/ into DIR for the next run,
// their messages (.err) removed. The folder's lock is taken as a run takes it, so no run works on
// the folder meanwhile; everything is reached through the folders' descriptors, no link followed.
#pragma once

#include <string>
#include <vector>

// One failed job: the name it has in failed/ and the name it goes back under (the job's own name,
// which the .err gives when failed/ had to shorten it).
struct TFailedJob {
    std::string FailedName;
    std::string JobName;
};

// The failed jobs of a folder, in byte order of their names in failed/. A file of failed/ is a
// job unless it is the message of one ("<name>.err" beside "<name>"). Only read: any user that
// may read failed/ may list it. Throws EBatchError when failed/ cannot be read; none when there
// is no failed/.
std::vector<TFailedJob> ListFailedJobs(int folderFd, const std::string& dir);
// The job's message (its .err, at most 64 KiB), or "" when it cannot be read.
std::string ReadFailedMessage(int folderFd, const TFailedJob& job);

struct TRequeueResult {
    std::vector<std::string> Moved;    // the jobs put back, under their names in DIR
    std::vector<std::string> Refused;  // one message for each job that stayed (or name not found)
};

// Moves the failed jobs named (by their name in failed/ or their own; none: all) back into the
// folder. A name taken in the folder (by anything: a job, a link, a folder) is refused and that
// job stays in failed/ with its message. Holds the folder's lock meanwhile; throws EBatchError
// when the folder cannot be opened, failed/ cannot be read, or a run holds the folder.
TRequeueResult RequeueFailedJobs(const std::string& dir, const std::vector<std::string>& names);
