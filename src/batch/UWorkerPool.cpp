#include "UWorkerPool.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "UJobFolder.h"

namespace {

// A frame: task number (8 bytes), length (4 bytes), then the bytes.
constexpr size_t HeaderSize = 12;

std::string Frame(std::uint64_t task, const std::string& bytes) {
    std::string out(HeaderSize, '\0');
    auto length = static_cast<std::uint32_t>(bytes.size());
    std::memcpy(out.data(), &task, 8);
    std::memcpy(out.data() + 8, &length, 4);
    out += bytes;
    return out;
}

void ReadHeader(const char* header, std::uint64_t& task, std::uint32_t& length) {
    std::memcpy(&task, header, 8);
    std::memcpy(&length, header + 8, 4);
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
    worker.Input.clear();
    ::fcntl(worker.Fd.Get(), F_SETFL, ::fcntl(worker.Fd.Get(), F_GETFL) | O_NONBLOCK);
}

void TWorkerPool::WorkerMain(int fd) {
    // Dies with the parent; stopping is the parent's decision, so terminal signals are ignored.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGTERM, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);  // a reload is the parent's: it starts new workers
    MarkWorkerProcess();
    int code = 0;
    try {
        for (;;) {
            char header[HeaderSize];
            if (!ReadAll(fd, header, HeaderSize)) break;  // the parent is done with us
            std::uint64_t task;
            std::uint32_t length;
            ReadHeader(header, task, length);
            std::string bytes(length, '\0');
            if (!ReadAll(fd, bytes.data(), length)) break;
            std::string answer = Work(bytes);
            if (!SendAll(fd, Frame(task, answer))) break;
        }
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
        w.Input.clear();
        // Tasks are small and an idle worker is reading, so this does not block for long.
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
    if (worker.Busy) {
        TDone d;
        d.Task = worker.Task;
        d.Crashed = true;
        d.CrashReason = "工作进程异常结束（" + ExitText(status) + "）";
        done.push_back(std::move(d));
    }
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
                ReadHeader(w.Input.data(), task, length);
                if (w.Input.size() < HeaderSize + length) break;
                TDone d;
                d.Task = task;
                d.Answer = w.Input.substr(HeaderSize, length);
                w.Input.erase(0, HeaderSize + length);
                w.Busy = false;
                done.push_back(std::move(d));
            }
            if (closed) Reap(w, done);
            break;
        }
    }
}
