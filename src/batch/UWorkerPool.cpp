#include "UWorkerPool.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "UJobFolder.h"

namespace {

// A frame: task number (8 bytes), length (4 bytes), its kind (1 byte), then the bytes.
constexpr size_t HeaderSize = 13;

// What a frame from a worker carries.
enum TFrameKind : std::uint8_t {
    WholeAnswer,      // the task's answer, the task done
    AnswerFinishing,  // the task's answer; the rest of its work goes on (FinishedFrame follows)
    FinishedFrame,    // that rest is done: no bytes, or the answer that replaces the first
};

std::string Frame(std::uint64_t task, const std::string& bytes, TFrameKind kind = WholeAnswer) {
    std::string out;
    out.reserve(HeaderSize + bytes.size());  // the answer copied once, with no growing
    out.resize(HeaderSize);
    auto length = static_cast<std::uint32_t>(bytes.size());
    std::memcpy(out.data(), &task, 8);
    std::memcpy(out.data() + 8, &length, 4);
    out[12] = static_cast<char>(kind);
    out += bytes;
    return out;
}

void ReadHeader(const char* header, std::uint64_t& task, std::uint32_t& length, TFrameKind& kind) {
    std::memcpy(&task, header, 8);
    std::memcpy(&length, header + 8, 4);
    kind = static_cast<TFrameKind>(header[12]);
}

bool SendAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, void* buffer, size_t length) {
    auto* p = static_cast<char*>(buffer);
    while (length > 0) {
        ssize_t n = ::read(fd, p, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

std::string ExitText(int status) {
    if (WIFSIGNALED(status)) return std::string("信号 ") + std::to_string(WTERMSIG(status)) + "（" + strsignal(WTERMSIG(status)) + "）";
    if (WIFEXITED(status)) return "退出码 " + std::to_string(WEXITSTATUS(status));
    return "未知原因";
}

}  // namespace

TWorkerPool::TWorkerPool(int workers, TWork work, std::vector<int> parentOnly)
    : Work(std::move(work)), ParentOnly(std::move(parentOnly)) {
    Workers.resize(static_cast<size_t>(workers < 1 ? 1 : workers));
    for (auto& w : Workers) Start(w);
}

TWorkerPool::~TWorkerPool() {
    // Every connection closes before the first wait: a worker ends when its connection does.
    for (auto& w : Workers) w.Fd.Reset();
    for (auto& w : Workers) {
        if (w.Pid <= 0) continue;
        int status;
        while (::waitpid(w.Pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

void TWorkerPool::Start(TWorker& worker) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        throw EBatchError(std::string("无法建立工作进程: ") + std::strerror(errno));
    TFileDescriptor parentEnd(sv[0]), workerEnd(sv[1]);
    pid_t pid = ::fork();
    if (pid < 0) {
        const int err = errno;
        throw EBatchError(std::string("无法建立工作进程: ") + std::strerror(err));
    }
    if (pid == 0) {
        // The worker keeps its own end only. It never returns (WorkerMain leaves by _exit), so
        // no holder of the parent's closes anything a second time here.
        parentEnd.Reset();
        for (auto& other : Workers) other.Fd.Reset();
        // Not the pool's to hold: the parent's owners keep them open in the parent.
        for (int fd : ParentOnly) ::close(fd);
        WorkerMain(workerEnd.Get());
        // not reached
    }
    workerEnd.Reset();
    worker.Pid = pid;
    worker.Fd = std::move(parentEnd);
    worker.Busy = false;
    worker.Finishing.clear();
    worker.Input.clear();
    ::fcntl(worker.Fd.Get(), F_SETFL, ::fcntl(worker.Fd.Get(), F_GETFL) | O_NONBLOCK);
}

// The worker's finishing thread: the rest of the answered tasks' work (their outputs flushed to
// the disk), in the order they were answered, while the worker goes on with the next task. The
// tasks waiting at one time are few: the worker takes no new task while it has too many.
class TWorkerPool::TFinisher {
public:
    explicit TFinisher(int fd) : Fd(fd), Thread([this] { Loop(); }) {}
    ~TFinisher() {
        {
            std::lock_guard lock(Mutex);
            Closing = true;
        }
        Changed.notify_all();
        Thread.join();
    }

    // Sends a frame to the parent (both threads send; a frame goes whole).
    bool Send(const std::string& frame) {
        std::lock_guard lock(SendMutex);
        return SendAll(Fd, frame);
    }

    // Leaves the rest of a task's work to the thread; waits while too many tasks wait already.
    void Add(std::uint64_t task, TResult result) {
        std::unique_lock lock(Mutex);
        Queue.push_back({task, std::move(result)});
        ++Unfinished;
        Changed.notify_all();
        Changed.wait(lock, [this] { return Unfinished < MaxUnfinished; });
    }

    // Waits until every task handed over is finished.
    void Drain() {
        std::unique_lock lock(Mutex);
        Changed.wait(lock, [this] { return Unfinished == 0; });
    }

private:
    // Enough that the thread finishes the tasks in groups when the disk is slower than the
    // worker (a group shares its Seal: one folder flush for the lot), few enough to hold little.
    static constexpr int MaxUnfinished = 8;
    struct TItem {
        std::uint64_t Task;
        TResult Result;
    };

    void Loop() {
        try {
            for (;;) {
                std::deque<TItem> group;
                {
                    std::unique_lock lock(Mutex);
                    Changed.wait(lock, [this] { return !Queue.empty() || Closing; });
                    if (Queue.empty()) return;
                    group.swap(Queue);
                }
                for (auto& item : group)
                    if (item.Result.Start) item.Result.Start();
                std::vector<std::string> replacements;
                for (auto& item : group) replacements.push_back(item.Result.Finish());
                for (size_t i = 0; i < group.size(); ++i)
                    if (replacements[i].empty() && group[i].Result.Seal) replacements[i] = group[i].Result.Seal();
                for (size_t i = 0; i < group.size(); ++i) {
                    Send(Frame(group[i].Task, replacements[i], FinishedFrame));  // a parent gone is seen by the reader
                    std::lock_guard lock(Mutex);
                    --Unfinished;
                    Changed.notify_all();
                }
            }
        } catch (...) {
            // Unfinished work cannot be told apart from work never done: the worker ends, and
            // the parent runs those tasks again.
            ::_exit(70);
        }
    }

    const int Fd;
    std::mutex Mutex, SendMutex;
    std::condition_variable Changed;
    std::deque<TItem> Queue;
    int Unfinished = 0;
    bool Closing = false;
    std::thread Thread;  // last: it starts once the rest is ready
};

void TWorkerPool::WorkerMain(int fd) {
    // Dies with the parent; stopping is the parent's decision, so terminal signals are ignored.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGTERM, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);  // a reload is the parent's: it starts new workers
    MarkWorkerProcess();
    TFinisher finisher(fd);
    int code = 0;
    try {
        for (;;) {
            char header[HeaderSize];
            if (!ReadAll(fd, header, HeaderSize)) break;  // the parent is done with us
            std::uint64_t task;
            std::uint32_t length;
            TFrameKind kind;
            ReadHeader(header, task, length, kind);
            std::string bytes(length, '\0');
            if (!ReadAll(fd, bytes.data(), length)) break;
            TResult result = Work(bytes);
            if (!result.Finish) {
                if (!finisher.Send(Frame(task, result.Answer))) break;
                continue;
            }
            // The answer goes first: the parent hears of the rest only after it.
            if (!finisher.Send(Frame(task, result.Answer, AnswerFinishing))) break;
            finisher.Add(task, std::move(result));
        }
        finisher.Drain();
    } catch (...) {
        code = 70;
    }
    // Not exit(): the parent's objects are the parent's to clean up.
    ::_exit(code);
}

bool TWorkerPool::HasIdle() const {
    for (const auto& w : Workers)
        if (!w.Busy) return true;
    return false;
}

void TWorkerPool::Dispatch(std::uint64_t task, const std::string& bytes) {
    for (auto& w : Workers) {
        if (w.Busy) continue;
        w.Busy = true;
        w.Task = task;
        // Not w.Input: the worker may be sending what it finished meanwhile. Tasks are small and
        // an idle worker is reading, so this does not block for long.
        ::fcntl(w.Fd.Get(), F_SETFL, ::fcntl(w.Fd.Get(), F_GETFL) & ~O_NONBLOCK);
        bool sent = SendAll(w.Fd.Get(), Frame(task, bytes));
        ::fcntl(w.Fd.Get(), F_SETFL, ::fcntl(w.Fd.Get(), F_GETFL) | O_NONBLOCK);
        (void)sent;  // a worker that died shows up in Collect, with its task
        return;
    }
    throw EBatchError("没有空闲的工作进程");
}

void TWorkerPool::AddPollFds(std::vector<pollfd>& fds) const {
    for (const auto& w : Workers) fds.push_back(pollfd{w.Fd.Get(), POLLIN, 0});
}

void TWorkerPool::Reap(TWorker& worker, std::vector<TDone>& done) {
    worker.Fd.Reset();
    int status = 0;
    while (::waitpid(worker.Pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The task it worked on is taken for the cause; those it was finishing did nothing the
    // parent counts on, and go out again.
    auto report = [&](TDone::TKind kind, std::uint64_t task) {
        TDone d;
        d.Kind = kind;
        d.Task = task;
        d.CrashReason = "工作进程异常结束（" + ExitText(status) + "）";
        done.push_back(std::move(d));
    };
    if (worker.Busy) report(TDone::Crashed, worker.Task);
    for (std::uint64_t task : worker.Finishing) report(TDone::Lost, task);
    Start(worker);
}

void TWorkerPool::Collect(const std::vector<pollfd>& fds, std::vector<TDone>& done) {
    for (const auto& p : fds) {
        if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        for (auto& w : Workers) {
            if (w.Fd.Get() != p.fd) continue;
            bool closed = false;
            char buf[65536];
            for (;;) {
                ssize_t n = ::read(w.Fd.Get(), buf, sizeof buf);
                if (n > 0) {
                    w.Input.append(buf, static_cast<size_t>(n));
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) closed = true;
                break;
            }
            while (w.Input.size() >= HeaderSize) {
                std::uint64_t task;
                std::uint32_t length;
                TFrameKind kind;
                ReadHeader(w.Input.data(), task, length, kind);
                if (w.Input.size() < HeaderSize + length) break;
                TDone d;
                d.Task = task;
                d.Answer = w.Input.substr(HeaderSize, length);
                w.Input.erase(0, HeaderSize + length);
                if (kind == FinishedFrame) {
                    d.Kind = TDone::Finished;
                    auto it = std::find(w.Finishing.begin(), w.Finishing.end(), task);
                    if (it != w.Finishing.end()) w.Finishing.erase(it);
                } else {
                    w.Busy = false;
                    d.Finishing = kind == AnswerFinishing;
                    if (d.Finishing) w.Finishing.push_back(task);
                }
                done.push_back(std::move(d));
            }
            if (closed) Reap(w, done);
            break;
        }
    }
}
