// An output file written so that nothing half-written is ever seen under its name: the bytes go
// to a temporary file beside the target, which is flushed to disk and then renamed over the
// target. Until then an existing file of that name stays as it was; on an error, on destruction
// without Commit, or when SIGINT, SIGTERM or SIGHUP ends the process, the temporary file is
// removed. A symbolic link as target is replaced, never followed; a target that exists and is not
// a regular file (a directory, FIFO, device or socket) is refused. The new file has mode 0600:
// documents hold personal data. The target "-" is standard output.
#pragma once

#include <cstddef>
#include <string>

class TOutputFile {
public:
    // Checks the target and creates the temporary file. Throws EEngineError naming the target.
    explicit TOutputFile(std::string target);
    ~TOutputFile();
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;

    // Buffers and writes; false once a write has failed (Commit then reports why).
    bool Write(const void* data, size_t length);
    bool WriteFailed() const { return WriteError != 0; }
    // Flushes the data to disk and puts the file in place under the target's name. Throws
    // EEngineError (the temporary file is gone, the target as it was) when anything fails.
    void Commit();
    // Drops what was written: the temporary file goes, the target stays as it was.
    void Abort();

    const std::string& Target() const { return TargetPath; }
    bool ToStandardOutput() const { return TargetPath == "-"; }
    // The temporary file's path while one exists (empty for standard output and after the end).
    const std::string& TemporaryPath() const { return TempPath; }

private:
    bool Flush();
    [[noreturn]] void Fail(int error);
    void Close();

    std::string TargetPath;
    std::string TempPath;
    std::string Buffer;
    int Fd = -1;
    int Slot = -1;        // the signal clean-up's record of the temporary file
    int WriteError = 0;   // errno of the first failed write
    bool Done = false;
};

// Standard output is written through file descriptor 1; a broken pipe is an error, not a signal.
// Ignores SIGPIPE and SIGXFSZ (a file-size limit then fails the write instead of killing the
// process). The program calls this once at start.
void IgnoreOutputSignals();
