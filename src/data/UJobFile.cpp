#include "data/UJobFile.h"

#include "data/UBillPrintError.h"
#include "platform/TInputFile.h"

void TJobLineSplitter::EndLine() {
    if (CurrentCut) Text.CutLines.push_back(static_cast<int>(Text.Lines.size()));
    Text.Lines.push_back(std::move(Current));
    Current.clear();
    LineOpen = false;
    CurrentCut = false;
}

void TJobLineSplitter::Feed(std::string_view bytes) {
    size_t pos = 0;
    while (pos < bytes.size()) {
        if (AfterCr) {
            AfterCr = false;
            if (bytes[pos] == '\n') {  // CR LF is one break
                ++pos;
                continue;
            }
        }
        // Up to the next break (find_first_of would search its set of two for every byte).
        size_t end = pos;
        while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n') ++end;
        if (end > pos) {
            LineOpen = true;
            const size_t room = MaxJobLineBytes - Current.size();
            const size_t length = end - pos;
            Current.append(bytes.substr(pos, length < room ? length : room));
            if (length > room) CurrentCut = true;
        }
        pos = end;
        if (pos < bytes.size()) {
            AfterCr = bytes[pos] == '\r';
            EndLine();
            ++pos;
        }
    }
}

TJobText TJobLineSplitter::Finish() {
    if (LineOpen) EndLine();
    AfterCr = false;
    TJobText text = std::move(Text);
    Text = TJobText{};
    return text;
}

std::vector<std::string> SplitJobLines(std::string_view bytes) {
    size_t nul = bytes.find('\0');
    if (nul != std::string_view::npos) bytes = bytes.substr(0, nul);
    TJobLineSplitter splitter;
    splitter.Feed(bytes);
    return splitter.Finish().Lines;
}

TJobText ReadJobText(const std::string& path, const TLockWait& wait) {
    TJobLineSplitter splitter;
    TInputOptions options;
    options.Limit = MaxJobFileBytes;
    options.StopAtNul = true;
    options.SharedLock = true;
    options.LockWait = wait;
    TInputRead read = ReadInputFile(path, options, [&](std::string_view piece) { splitter.Feed(piece); });
    if (read.Failure == TInputFailure::TooLarge)
        throw EBillPrintError("作业文件 " + path + " 超过 " + std::to_string(MaxJobFileBytes >> 20) +
                              " MB 的上限，未打印");
    if (read.Failure != TInputFailure::None) throw EBillPrintError("Cannot open file " + path);
    const int line = splitter.LineNumber();
    TJobText text = splitter.Finish();
    text.NulLine = read.MoreAfterNul ? line : -1;
    return text;
}

std::vector<std::string> ReadJobFile(const std::string& path, const TLockWait& wait) {
    return ReadJobText(path, wait).Lines;
}
