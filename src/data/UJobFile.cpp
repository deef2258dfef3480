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

namespace {

// The job's text, read by read (a file named, or one already open); path names it in messages.
template <class TRead>
TJobText ReadJobTextWith(const std::string& path, const TLockWait& wait, TRead read) {
    TJobLineSplitter splitter;
    TInputOptions options;
    options.Limit = MaxJobFileBytes;
    options.StopAtNul = true;
    options.SharedLock = true;
    options.LockWait = wait;
    const TInputRead result = read(options, [&](std::string_view piece) { splitter.Feed(piece); });
    if (result.Failure == TInputFailure::TooLarge)
        throw EBillPrintError("作业文件 " + path + " 超过 " + std::to_string(MaxJobFileBytes >> 20) +
                              " MB 的上限，未打印");
    if (result.Failure != TInputFailure::None) throw EBillPrintError("Cannot open file " + path);
    const int line = splitter.LineNumber();
    TJobText text = splitter.Finish();
    text.NulLine = result.MoreAfterNul ? line : -1;
    return text;
}

}  // namespace

TJobText ReadJobText(const std::string& path, const TLockWait& wait) {
    return ReadJobTextWith(path, wait, [&](const TInputOptions& options, const auto& consume) {
        return ReadInputFile(path, options, consume);
    });
}

TJobText ReadJobText(int fd, const std::string& shown, const TLockWait& wait) {
    return ReadJobTextWith(shown, wait, [&](const TInputOptions& options, const auto& consume) {
        return ReadInputDescriptor(fd, options, consume);
    });
}

std::vector<std::string> ReadJobFile(const std::string& path, const TLockWait& wait) {
    return ReadJobText(path, wait).Lines;
}
