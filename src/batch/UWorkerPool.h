// Worker processes of a mass run. The parent forks them once it is ready (fonts loaded), hands
// each one task at a time and collects the answers; a worker that dies is replaced and its task
// reported as crashed. Workers ignore SIGINT and SIGTERM (the parent decides when to stop), die
// with the parent, and end when the parent closes their connection.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "../platform/TFileDescriptor.h"

class TWorkerPool {
public:
    // What a worker does with one task's bytes; runs in the worker process. An exception it
    // lets through ends the worker (and is reported as a crash of that task).
    using TWork = std::function<std::string(const std::string& task)>;

    struct TDone {
        std::uint64_t Task = 0;
        bool Crashed = false;
        std::string Answer;       // the worker's answer when it did not crash
        std::string CrashReason;  // otherwise, how the worker ended
    };

    // parentOnly: descriptors the workers close as they start (the run's locks, whose hold must
    // end with the parent, not with the last worker to die after it).
    TWorkerPool(int workers, TWork work, std::vector<int> parentOnly = {});
    ~TWorkerPool();  // closes the connections and waits for the workers
    TWorkerPool(const TWorkerPool&) = delete;
    TWorkerPool& operator=(const TWorkerPool&) = delete;

    bool HasIdle() const;
    // Gives a task to an idle worker. Throws EBatchError when there is none or it cannot be sent.
    void Dispatch(std::uint64_t task, const std::string& bytes);

    // The descriptors to wait on (appended to fds), and what they brought once poll returned.
    void AddPollFds(std::vector<pollfd>& fds) const;
    void Collect(const std::vector<pollfd>& fds, std::vector<TDone>& done);

private:
    struct TWorker {
        pid_t Pid = -1;
        TFileDescriptor Fd;  // the parent's end of the connection
        bool Busy = false;
        std::uint64_t Task = 0;
        std::string Input;  // bytes read so far of the answer
    };
    void Start(TWorker& worker);
    void Reap(TWorker& worker, std::vector<TDone>& done);
    [[noreturn]] void WorkerMain(int fd);

    TWork Work;
    std::vector<int> ParentOnly;
    std::vector<TWorker> Workers;
};
