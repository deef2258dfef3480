// Reading an input file (the job file, the company profile, the settings and secrets of a run):
// a regular file only, opened without blocking so that a FIFO or a device cannot hang the run,
// and read up to a limit, never whole whatever its size.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "TSecretMemory.h"

enum class TInputFailure {
    None,
    CannotOpen,  // missing, no permission, ... (Error holds errno)
    SymbolicLink,  // the path names a symbolic link, and NoFollow was asked for
    CannotStat,  // opened, but its kind and size cannot be read (Error holds errno)
    NotRegular,  // a directory, FIFO, device or socket
    OpenToOthers,  // OwnerOnly was asked for and its group or others have a permission (see Mode)
    Locked,      // a writer kept it locked
    TooLarge,    // more than the limit
    ReadError,   // reading failed part-way (Error holds errno)
};

struct TInputRead {
    TInputFailure Failure = TInputFailure::None;
    int Error = 0;
    unsigned Mode = 0;                // the file's type and permissions, once it was opened
    unsigned long long FileSize = 0;  // its size when it was opened
    size_t Bytes = 0;         // bytes handed over (the NUL and what follows it not counted)
    bool EndedAtNul = false;  // the text ended at a NUL
    bool MoreAfterNul = false;  // and the file went on after that NUL
};

struct TInputOptions {
    size_t Limit = 0;          // the most bytes taken; a file with more fails as TooLarge
    bool StopAtNul = false;    // the text ends at its first NUL: nothing after it is read
    bool SharedLock = false;   // others may read meanwhile, not write (a writer is waited for briefly)
    // Called between two tries to take the lock while a writer holds the file; none: 100 ms pass.
    std::function<void()> LockWait;
    bool NoFollow = false;     // a symbolic link is refused, never followed
    bool OwnerOnly = false;    // the group and others must have no permission at all (a file of secrets)
    bool SizeFirst = false;    // a file larger than the limit by its size fails before anything is read
    bool Secret = false;       // the bytes pass only through memory kept out of core dumps
};

// Hands the file's bytes to consume piece by piece, in order.
TInputRead ReadInputFile(const std::string& path, const TInputOptions& options,
                         const std::function<void(std::string_view)>& consume);

// The same for a file already open (read from where its offset stands; the descriptor stays open).
TInputRead ReadInputDescriptor(int fd, const TInputOptions& options,
                               const std::function<void(std::string_view)>& consume);

// The same, collected in one text (for small files).
TInputRead ReadInputFile(const std::string& path, const TInputOptions& options, std::string& text);
TInputRead ReadInputFile(const std::string& path, const TInputOptions& options, TSecretString& text);

// Reads a file of secrets (a password, a key, a login): a regular file, no link followed, no
// permission for its group or others, at most limit bytes (told by its size before anything is
// read), its bytes only ever in memory kept out of core dumps, never inside the string object
// itself. Returns "" with the bytes in text, or why the file was refused (InputFailureReason),
// text then wiped and empty.
std::string ReadSecretFile(const std::string& path, size_t limit, TSecretString& text);

// Cuts a secret to its first line, wiping the rest: the line end an editor added, and anything
// after it, is no part of a password.
void KeepFirstLine(TSecretString& secret);

// Why a read failed, as a message says it after the file's name ("是符号链接：请给出文件本身的
// 路径", "的权限 0644 太宽：…"): limit is the read's, and a file of secrets is named so in the
// advice on its permissions.
std::string InputFailureReason(const TInputRead& read, const std::string& path, size_t limit);
