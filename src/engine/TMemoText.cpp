#include "TMemoText.h"

#include <algorithm>

#include "TLineBreaks.h"

// The box wraps a paragraph by the rules of Chinese typesetting (WrapLines): each line takes as
// much of the remaining text as fits in the usable width, breaking only where a line may begin.

namespace {

const TTextStyle& MemoStyle() {
    static const TTextStyle style{"MS Sans Serif", 8, false};
    return style;
}

}  // namespace

int TMemoText::UsableWidth() const {
    return std::max(0, Width - 2 * FrameWidth - ScrollBarWidth);
}

std::string TMemoText::Line(int i) const {
    if (i < 0 || i >= LineCount()) return {};
    return Lines[static_cast<size_t>(i)];
}

void TMemoText::Add(const std::string& utf8Paragraph) {
    // Line-break characters are not part of a paragraph; drop any that slip in.
    std::string text;
    text.reserve(utf8Paragraph.size());
    for (char c : utf8Paragraph)
        if (c != '\r' && c != '\n') text += c;
    if (text.empty()) {
        Lines.emplace_back();
        return;
    }

    for (std::string& line : WrapLines(Measurer, text, MemoStyle(), UsableWidth())) Lines.push_back(std::move(line));
}
