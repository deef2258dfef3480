// What the metrics file keeps across runs and reads from the folder: the counters of earlier
// runs (a state file only the run's user may read and write), and the jobs lying in failed/.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <map>
#include <string>
#include <vector>

// How a job's .err begins when its message may or may not have reached the relay.
inline constexpr const char* MailFateUnknownStart = "邮件是否已被邮件服务器收下无法确认";

// The counters of a metrics file, by bill type code ("other" for a code not in the table).
struct TMetricsCounters {
    std::map<std::string, size_t> Done, Failed;
    size_t Pages = 0;
    std::time_t LastSuccess = 0;
};

// Where a metrics file's counters are kept: under the service's state folder (STATE_DIRECTORY,
// which systemd sets to /var/lib/billprint for the hot folder service) as
// "metrics-<file name>.state", otherwise beside the metrics file as ".<file name>.state" (the
// textfile collector reads only "*.prom").
std::string MetricsStatePath(const std::string& metricsPath, const char* stateDirectory);

// The state file's text: the folder and shard it counts, and the counters.
std::string MetricsStateText(const std::string& folder, const std::string& shard, const TMetricsCounters& counters);

// Reads the counters back. false with why set when the file cannot be used: a link, not a
// regular file, not the run's user's own, writable by others, too large, not a state file, or
// the state of another folder or shard (foreign). A missing file gives zeros and true.
bool ReadMetricsState(const std::string& path, const std::string& folder, const std::string& shard,
                      const std::vector<std::string>& codes, TMetricsCounters& counters, std::string& why);

// The jobs lying in a job folder's failed/ (the job files, not their .err) and those of them
// whose .err says their message's fate is unknown. Each .err is read once (by its inode, size and
// change time) however often the folder is counted.
class TFailedFolderCount {
public:
    // folderFd: the job folder. A failed/ that is missing or cannot be read counts 0.
    void Count(int folderFd);
    size_t Jobs() const { return JobCount; }
    size_t FateUnknown() const { return UnknownCount; }

private:
    struct TSeen {
        ino_t Inode;
        off_t Size;
        std::time_t Changed;
        long ChangedNs;
        bool Unknown;
    };
    std::map<std::string, TSeen> Errs;
    size_t JobCount = 0, UnknownCount = 0;
};
