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
// target "-" is standard output. Errors are ERunError naming the target; when the target's
// name itself cannot be made there (too long, or not valid on that file system) the error is an
// EOutputNameRefused. The target may be named relative to a folder's descriptor, so that
// nothing on the way to that folder is looked up again.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

#include "ERunError.h"
#include "TFileDescriptor.h"

// The target's name cannot be made in its folder (too long, or bytes that folder's file system
// does not take): a fault of the name, not of the folder or the disk.
class EOutputNameRefused : public ERunError {
public:
    using ERunError::ERunError;
};

class TOutputFile {
public:
    // Checks the target and creates the file to write. Throws ERunError naming the target.
    explicit TOutputFile(std::string target);
    // The file `name` (a path relative to folderFd, which the object duplicates) named shownAs in
    // messages and by Target().
    TOutputFile(int folderFd, std::string name, std::string shownAs);
    ~TOutputFile();
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;

    // Buffers and writes; false once a write has failed (Prepare and Commit then report why).
    bool Write(const void* data, size_t length);
    bool WriteFailed() const { return WriteError != 0; }
    // Throws ERunError with the reason of the first failed write (the file is then dropped);
    // does nothing while the writes succeed.
    void CheckWrites();
    // Writes out what is buffered and starts it on its way to the disk without waiting for it, so
    // that the flush of a later Prepare or Commit has less to wait for (and several files
    // started together reach the disk together).
    void StartFlush();
    // Flushes the data to disk and gives the file its name ".<name>.part" beside the target (an
    // older file of that name is replaced); returns that path. Not for standard output. Throws
    // ERunError (the file is gone, the target as it was) when anything fails.
    std::string Prepare();
    // Flushes the data to disk (Prepare, if it has not been called) and puts the file in place
    // under the target's name; with syncFolder, the rename is made durable too. Throws
    // ERunError (the file is gone, the target as it was) when anything fails before the rename.
    void Commit(bool syncFolder = true);
    // Drops what was written: the file goes, the target stays as it was.
    void Abort();
    // Gives the file another mode than 0600 (before Commit): for a file that holds no personal
    // data and that other accounts must read. Throws ERunError.
    void SetMode(mode_t mode);

    const std::string& Target() const { return TargetPath; }
    bool ToStandardOutput() const { return TargetPath == "-"; }
    // The file's name while it has one beside the target (the hidden temporary file or the
    // prepared file; relative to the folder's descriptor when it was given one); empty while it
    // is unnamed, for standard output and after the end.
    const std::string& TemporaryPath() const { return TempPath; }
    // The name a target's prepared file has.
    static std::string PartPath(const std::string& target);

    // Tests try the way taken on file systems without unnamed files with this set to false.
    static void UseUnnamedFiles(bool use);

private:
    void Open();
    bool Flush();
    void FlushToDisk();
    int GiveName(const std::string& name, bool forSignals);
    // Links the unnamed file as the target when no file has that name; false when it cannot.
    bool LinkUnnamedAsTarget();
    // Makes the folder durable, which holds the file's new name, when asked.
    void SyncAfterCommit(bool syncFolder);
    [[noreturn]] void Fail(int error);
    void Close();
    // The folder the target is relative to: the one given, or the working directory.
    int DirFd() const { return Folder.IsOpen() ? Folder.Get() : AT_FDCWD; }
    // The descriptor written to: the file, or standard output (never closed here); -1 once closed.
    int Fd() const;

    std::string TargetPath;  // as shown
    std::string Name;        // the target relative to DirFd()
    TFileDescriptor Folder;  // the folder's descriptor when one was given
    std::string TempPath;
    std::string Buffer;
    TFileDescriptor File;  // the file being written (standard output is not held)
    int Slot = -1;        // the signal clean-up's record of the named file
    int WriteError = 0;   // errno of the first failed write
    bool Prepared = false;
    bool Done = false;
};

// Writes the whole text to path through TOutputFile (with the given mode) and commits it. Throws
// ERunError.
void WriteFileAtomically(const std::string& path, const std::string& text, bool syncFolder = true,
                         mode_t mode = 0600);

// Opens a file that is appended to across runs (a mass run's results): a regular file only, no
// link followed, never blocking on a FIFO; a new file gets mode 0600, and an existing one that
// others may read is refused (what is appended quotes personal values). Returns the descriptor;
// throws ERunError naming the file and what is wrong with it.
int OpenAppendFile(const std::string& path);

// The folder a path names its file in: "." for a bare name, "/" for a file at the root.
std::string FolderOf(const std::string& path);

// Makes the entries of a folder (files created, renamed or removed in it) durable. Throws
// ERunError.
void SyncFolder(const std::string& dir);

// Standard output is written through file descriptor 1; a broken pipe is an error, not a signal.
// Ignores SIGPIPE and SIGXFSZ (a file-size limit then fails the write instead of killing the
// process). The program calls this once at start.
void IgnoreOutputSignals();

// Removes a file; true when it is gone (or was not there). errorOut gets the reason otherwise.
bool RemoveFile(const std::string& path, std::string* errorOut = nullptr);
