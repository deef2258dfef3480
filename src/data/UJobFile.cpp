#include "data/UJobFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "data/UBillPrintError.h"

namespace {

constexpr size_t MaxLineBytes = 4096;

// While a writer holds the file we try again for about a second before giving up.
constexpr int LockAttempts = 10;
constexpr auto LockRetryDelay = std::chrono::milliseconds(100);

class TFileDescriptor {
public:
    explicit TFileDescriptor(int fd) : Fd(fd) {}
    ~TFileDescriptor() {
        if (Fd >= 0) ::close(Fd);
    }
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;
    int Get() const { return Fd; }

private:
    int Fd;
};

// Takes a shared lock: other readers are welcome, a writer holding an exclusive lock is not.
// A file system that does not lock at all does not keep us from reading.
bool TakeSharedLock(int fd, const TLockWait& wait) {
    for (int attempt = 0; attempt < LockAttempts; ++attempt) {
        if (attempt > 0) {
            if (wait) wait();
            else std::this_thread::sleep_for(LockRetryDelay);
        }
        int r;
        do {
            r = ::flock(fd, LOCK_SH | LOCK_NB);
        } while (r != 0 && errno == EINTR);
        if (r == 0) return true;
        if (errno != EWOULDBLOCK) return errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS;
    }
    return false;
}

}  // namespace

std::vector<std::string> SplitJobLines(std::string_view bytes) {
    size_t nul = bytes.find('\0');
    if (nul != std::string_view::npos) bytes = bytes.substr(0, nul);

    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t end = bytes.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = bytes.size();
        size_t length = end - pos;
        lines.emplace_back(bytes.substr(pos, length < MaxLineBytes ? length : MaxLineBytes));
        pos = end;
        if (pos < bytes.size()) {
            // CR LF is one break; a lone CR or LF is one break each.
            if (bytes[pos] == '\r' && pos + 1 < bytes.size() && bytes[pos + 1] == '\n') ++pos;
            ++pos;
        }
    }
    return lines;
}

std::vector<std::string> ReadJobFile(const std::string& path, const TLockWait& wait) {
    const std::string failure = "Cannot open file " + path;

    // O_NONBLOCK keeps a FIFO or device name from hanging the open; only a regular file is a job.
    TFileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.Get() < 0) throw EBillPrintError(failure);
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) throw EBillPrintError(failure);
    if (!TakeSharedLock(file.Get(), wait)) throw EBillPrintError(failure);

    std::string bytes;
    if (info.st_size > 0) bytes.reserve(static_cast<size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(file.Get(), buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            throw EBillPrintError(failure);
        }
    }
    return SplitJobLines(bytes);
}
