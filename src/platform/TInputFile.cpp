#include "TInputFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "TFileDescriptor.h"
#include "TFileLock.h"
#include "TSecretMemory.h"

namespace {

// While a writer holds the file we try again for about a second before giving up.
constexpr int LockAttempts = 10;
constexpr auto LockRetryDelay = std::chrono::milliseconds(100);

// Takes a shared lock: other readers are welcome, a writer holding an exclusive lock is not.
// A file system that does not lock at all does not keep us from reading.
bool TakeSharedLock(int fd, const std::function<void()>& wait) {
    for (int attempt = 0; attempt < LockAttempts; ++attempt) {
        if (attempt > 0) {
            if (wait) wait();
            else std::this_thread::sleep_for(LockRetryDelay);
        }
        if (TryLockFile(fd, LOCK_SH)) return true;
        if (errno != EWOULDBLOCK) return errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS;
    }
    return false;
}

// Reads the open file's bytes into result and hands them to consume, through a buffer of type
// TBuffer (secret memory for a file that holds secrets).
template <class TBuffer>
TInputRead ReadPieces(int fd, const struct stat& info, const TInputOptions& options, TInputRead result,
                      const std::function<void(std::string_view)>& consume) {
    static constexpr size_t ChunkSize = 1 << 16;
    TBuffer chunk(ChunkSize, '\0');
    for (;;) {
        // One byte past the limit is enough to tell that the file is too large.
        const size_t room = options.Limit - result.Bytes + 1;
        ssize_t n = ::read(fd, chunk.data(), room < ChunkSize ? room : ChunkSize);
        if (n < 0) {
            if (errno == EINTR) continue;
            result.Failure = TInputFailure::ReadError;
            result.Error = errno;
            return result;
        }
        if (n == 0) break;
        std::string_view piece(chunk.data(), static_cast<size_t>(n));
        if (options.StopAtNul) {
            if (const void* nul = std::memchr(piece.data(), '\0', piece.size())) {
                const size_t at = static_cast<size_t>(static_cast<const char*>(nul) - piece.data());
                result.EndedAtNul = true;
                result.MoreAfterNul = at + 1 < piece.size() ||
                                      static_cast<unsigned long long>(info.st_size) > result.Bytes + at + 1;
                piece = piece.substr(0, at);
            }
        }
        if (result.Bytes + piece.size() > options.Limit) {
            result.Failure = TInputFailure::TooLarge;
            return result;
        }
        result.Bytes += piece.size();
        if (!piece.empty()) consume(piece);
        if (result.EndedAtNul) break;
    }
    return result;
}

}  // namespace

TInputRead ReadInputFile(const std::string& path, const TInputOptions& options,
                         const std::function<void(std::string_view)>& consume) {
    // O_NONBLOCK keeps a FIFO or a device from hanging the open; then only a regular file is read.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (options.NoFollow ? O_NOFOLLOW : 0);
    TFileDescriptor file(::open(path.c_str(), flags));
    if (file.Get() < 0) {
        const int error = errno;
        TInputRead result;
        if (options.NoFollow && error == ELOOP) {
            result.Failure = TInputFailure::SymbolicLink;
        } else {
            result.Failure = TInputFailure::CannotOpen;
            result.Error = error;
        }
        return result;
    }
    return ReadInputDescriptor(file.Get(), options, consume);
}

TInputRead ReadInputDescriptor(int fd, const TInputOptions& options,
                               const std::function<void(std::string_view)>& consume) {
    TInputRead result;
    auto fail = [&](TInputFailure failure, int error = 0) {
        result.Failure = failure;
        result.Error = error;
        return result;
    };
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(TInputFailure::CannotStat, errno);
    result.Mode = info.st_mode;
    result.FileSize = static_cast<unsigned long long>(info.st_size);
    if (!S_ISREG(info.st_mode)) return fail(TInputFailure::NotRegular);
    if (options.OwnerOnly && (info.st_mode & 077)) return fail(TInputFailure::OpenToOthers);
    if (options.SizeFirst && result.FileSize > options.Limit) return fail(TInputFailure::TooLarge);
    if (options.SharedLock && !TakeSharedLock(fd, options.LockWait)) return fail(TInputFailure::Locked);

    if (options.Secret) return ReadPieces<TSecretString>(fd, info, options, result, consume);
    return ReadPieces<std::string>(fd, info, options, result, consume);
}

TInputRead ReadInputFile(const std::string& path, const TInputOptions& options, std::string& text) {
    text.clear();
    return ReadInputFile(path, options, [&](std::string_view piece) { text.append(piece); });
}

TInputRead ReadInputFile(const std::string& path, const TInputOptions& options, TSecretString& text) {
    text.clear();
    return ReadInputFile(path, options, [&](std::string_view piece) { text.append(piece); });
}

std::string ReadSecretFile(const std::string& path, size_t limit, TSecretString& text) {
    TInputOptions options;
    options.Limit = limit;
    options.NoFollow = true;
    options.OwnerOnly = true;
    options.SizeFirst = true;
    options.Secret = true;
    text.clear();
    // Room from the start, so that a short secret is not kept in the string object (on the stack).
    text.reserve(std::min<size_t>(limit, 4096) + 1);
    const TInputRead read = ReadInputFile(path, options, [&](std::string_view piece) { text.append(piece); });
    if (read.Failure == TInputFailure::None) return {};
    ::explicit_bzero(text.data(), text.size());
    text.clear();
    return InputFailureReason(read, path, limit);
}

void KeepFirstLine(TSecretString& secret) {
    const size_t end = secret.find_first_of("\r\n");
    if (end == TSecretString::npos) return;
    ::explicit_bzero(secret.data() + end, secret.size() - end);
    secret.resize(end);
}

std::string InputFailureReason(const TInputRead& read, const std::string& path, size_t limit) {
    switch (read.Failure) {
        case TInputFailure::None: return {};
        case TInputFailure::SymbolicLink: return "是符号链接：请给出文件本身的路径";
        case TInputFailure::CannotStat: return std::string("无法读取属性: ") + std::strerror(read.Error);
        case TInputFailure::NotRegular: return "不是普通文件";
        case TInputFailure::OpenToOthers: {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", read.Mode & 07777);
            return std::string("的权限 ") + mode + " 太宽：它含有密码，组用户和其他用户不得有任何权限（请执行 chmod 600 " +
                   path + "）";
        }
        case TInputFailure::TooLarge:
            if (read.FileSize > limit)
                return "太大（" + std::to_string(read.FileSize) + " 字节，上限 " + std::to_string(limit) + " 字节）";
            return "太大（超过上限 " + std::to_string(limit) + " 字节）";
        case TInputFailure::ReadError: return std::string("无法读取: ") + std::strerror(read.Error);
        case TInputFailure::CannotOpen:
        case TInputFailure::Locked: break;
    }
    return std::string("无法打开: ") + std::strerror(read.Error);
}
