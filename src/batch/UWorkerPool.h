// Worker processes of a mass run. The parent forks them once it is ready (fonts loaded), hands
// each one task at a time and collects the answers; a worker that dies is replaced and its task
// reported as crashed. Workers ignore SIGINT and SIGTERM (the parent decides when to stop), die
// with the parent, and end when the parent closes their connection.
//
// A task's answer may come before its output is on the disk: the worker then finishes that output
// (flushes it) on a thread of its own while it takes the next task, and says so in a second
// message. The worker is idle again as soon as the answer is in; a task whose output is still
// being finished when its worker dies is reported lost (it did nothing the parent may count on,
// and is run again).
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../platform/TFileDescriptor.h"

class TWorkerPool {
public:
    // What a worker does with one task's bytes; runs in the worker process. An exception it
    // lets through ends the worker (and is reported as a crash of that task).
    struct TResult {
        TResult() = default;
        TResult(std::string answer) : Answer(std::move(answer)) {}  // a whole answer, nothing left to do
        std::string Answer;
        // The rest of the task's work, left for the worker's finishing thread (tasks are finished
        // in the order they were answered): it returns "" when done, or the answer that takes
        // the first one's place when it failed. Empty: the answer is the whole of it.
        std::function<std::string()> Finish = {};
        // Called on the finishing thread for each task it takes, before any of them is finished,
        // so that the outputs of tasks that came together start on their way at once.
        std::function<void()> Start = {};
        // Called once the tasks that came together are all finished, for each of them whose
        // Finish went well, before the parent hears of any: the step they may share (one flush
        // of a folder for the lot: the first call does it, the others find it done). Returns as
        // Finish does.
        std::function<std::string()> Seal = {};
    };
    using TWork = std::function<TResult(const std::string& task)>;

    struct TDone {
        enum TKind : std::uint8_t {
            Answered,  // Answer holds the task's answer
            Crashed,   // the worker ended while working on the task (CrashReason says how)
            Finished,  // the rest of an answered task's work is done; Answer, when not empty, is
                       // the answer that replaces the first
            Lost,      // the worker ended before it finished an answered task: run it again
        } Kind = Answered;
        std::uint64_t Task = 0;
        bool Finishing = false;   // Answered: the rest of its work is still being done (Finished follows)
        std::string Answer;
        std::string CrashReason;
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
        std::deque<std::uint64_t> Finishing;  // answered tasks whose rest of work is not done yet
        std::string Input;  // bytes read so far of the answer
    };
    class TFinisher;
    void Start(TWorker& worker);
    void Reap(TWorker& worker, std::vector<TDone>& done);
    [[noreturn]] void WorkerMain(int fd);

    TWork Work;
    std::vector<int> ParentOnly;
    std::vector<TWorker> Workers;
};
