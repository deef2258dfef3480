// An output file written so that nothing half-written is ever seen under its name. The bytes go
// to an unnamed file in the target's folder (a process killed while writing, even by SIGKILL,
// leaves nothing behind); on a file system without unnamed files, to a hidden temporary file
// beside the target instead. Commit flushes the file to disk and renames it over the target; until
// then an existing file of that name stays as it was. A caller that must record the finished file
// before it takes the target's place (a mass run's journal) calls Prepare first: the file is then
// durable under the hidden name ".<name>.part" beside the target, where a later run can find it.
//
// On an error, on destruction without Commit, or when SIGINT, SIGTERM or SIGHUP ends the process,
// a named temporary file is removed; a prepared file is removed by Abort and the destructor but
// left alone by the signals (its caller may have recorded it). A symbolic link as target is
// replaced, never followed; a target that exists and is not a regular file (a directory, FIFO,
// device or socket) is refused. The new file has mode 0600: documents hold personal data. The
// target "-" is standard output. Errors are EEngineError naming the target.
#pragma once

#include <cstddef>
#include <string>

class TOutputFile {
public:
    // Checks the target and creates the file to write. Throws EEngineError naming the target.
    explicit TOutputFile(std::string target);
    ~TOutputFile();
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;

    // Buffers and writes; false once a write has failed (Prepare and Commit then report why).
    bool Write(const void* data, size_t length);
    bool WriteFailed() const { return WriteError != 0; }
    // Throws EEngineError with the reason of the first failed write (the file is then dropped);
    // does nothing while the writes succeed.
    void CheckWrites();
    // Flushes the data to disk and gives the file its name ".<name>.part" beside the target (an
    // older file of that name is replaced); returns that path. Not for standard output. Throws
    // EEngineError (the file is gone, the target as it was) when anything fails.
    std::string Prepare();
    // Flushes the data to disk (Prepare, if it has not been called) and puts the file in place
    // under the target's name; with syncFolder, the rename is made durable too. Throws
    // EEngineError (the file is gone, the target as it was) when anything fails before the rename.
    void Commit(bool syncFolder = true);
    // Drops what was written: the file goes, the target stays as it was.
    void Abort();

    const std::string& Target() const { return TargetPath; }
    bool ToStandardOutput() const { return TargetPath == "-"; }
    // The file's name while it has one beside the target (the hidden temporary file or the
    // prepared file); empty while it is unnamed, for standard output and after the end.
    const std::string& TemporaryPath() const { return TempPath; }
    // The name a target's prepared file has.
    static std::string PartPath(const std::string& target);

    // Tests try the way taken on file systems without unnamed files with this set to false.
    static void UseUnnamedFiles(bool use);

private:
    bool Flush();
    void FlushToDisk();
    int GiveName(const std::string& name, bool forSignals);
    [[noreturn]] void Fail(int error);
    void Close();

    std::string TargetPath;
    std::string TempPath;
    std::string Buffer;
    int Fd = -1;
    int Slot = -1;        // the signal clean-up's record of the named file
    int WriteError = 0;   // errno of the first failed write
    bool Prepared = false;
    bool Done = false;
};

// Writes the whole text to path through TOutputFile and commits it. Throws EEngineError.
void WriteFileAtomically(const std::string& path, const std::string& text, bool syncFolder = true);

// The folder a path names its file in: "." for a bare name, "/" for a file at the root.
std::string FolderOf(const std::string& path);

// Makes the entries of a folder (files created, renamed or removed in it) durable. Throws
// EEngineError.
void SyncFolder(const std::string& dir);

// Standard output is written through file descriptor 1; a broken pipe is an error, not a signal.
// Ignores SIGPIPE and SIGXFSZ (a file-size limit then fails the write instead of killing the
// process). The program calls this once at start.
void IgnoreOutputSignals();
