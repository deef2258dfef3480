// Reading a job file into its lines.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The most bytes of text a job file may hold (before the NUL that ends it, if any): far above any
// real job (a 10,000-row statement is about 2 MB), low enough that a runaway file cannot take the
// machine's memory.
inline constexpr size_t MaxJobFileBytes = size_t{256} << 20;
// The most bytes of a job line that are read; the rest of a longer line is ignored.
inline constexpr size_t MaxJobLineBytes = 4096;

// A job file's text as lines, and what was lost reading it.
struct TJobText {
    std::vector<std::string> Lines;
    std::vector<int> CutLines;  // numbers (from 0) of the lines longer than 4,096 bytes
    int NulLine = -1;           // a NUL ended the text on this line (from 0) and more followed it;
                                // -1 when nothing was cut off that way
};

// Splits job text as it arrives: CR LF, LF and CR end a line, a break at the very end adds no
// line, each line is cut to its first 4,096 bytes. Bytes are kept (GBK).
class TJobLineSplitter {
public:
    void Feed(std::string_view bytes);
    TJobText Finish();
    // The number (from 0) of the line the next byte belongs to.
    int LineNumber() const { return static_cast<int>(Text.Lines.size()); }

private:
    void EndLine();
    TJobText Text;
    std::string Current;
    bool LineOpen = false;   // bytes have come since the last break
    bool AfterCr = false;    // the last byte was a CR: a LF now belongs to the same break
    bool CurrentCut = false;
};

// The whole split of job file bytes held in memory; a NUL ends the text.
std::vector<std::string> SplitJobLines(std::string_view bytes);

// Called between two tries to take the lock while a writer holds the file.
using TLockWait = std::function<void()>;

// Reads the named file: a regular file only, opened for reading with a shared lock (others may
// read, not write; while a writer holds it, ten tries with wait() between them, by default
// 100 ms), up to its first NUL and at most MaxJobFileBytes. Throws EBillPrintError:
// "Cannot open file <path>" when it cannot be opened, locked or read, or a message about the limit.
TJobText ReadJobText(const std::string& path, const TLockWait& wait = nullptr);
// The same for a job file already open (a mass run opens it through its folder); shown names it
// in messages.
TJobText ReadJobText(int fd, const std::string& shown, const TLockWait& wait = nullptr);
std::vector<std::string> ReadJobFile(const std::string& path, const TLockWait& wait = nullptr);
