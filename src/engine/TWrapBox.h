// The word-wrap box: a paragraph wrapped into display lines in "MS Sans Serif" 8 pt, read back
// line by line. The usable width is the set width less the box's frame on both sides and the
// room kept for a vertical scroll bar.
#pragma once

#include <string>
#include <vector>

class TTextMeasurer;

class TWrapBox {
public:
    explicit TWrapBox(TTextMeasurer& measurer) : Measurer(measurer) {}

    void SetWidth(int pixels) { Width = pixels; }
    void Clear() { Lines.clear(); }
    // Adds one paragraph (no line breaks) and wraps it into display lines at the current width.
    void Add(const std::string& utf8Paragraph);
    int LineCount() const { return static_cast<int>(Lines.size()); }
    // Display line i (from 0), without line-break characters; empty beyond the last.
    std::string Line(int i) const;
    // The text area: the width less the frame and the scroll bar.
    int UsableWidth() const;

    static constexpr int FrameWidth = 2;       // sunken frame, each side
    static constexpr int ScrollBarWidth = 17;  // vertical scroll bar

private:
    TTextMeasurer& Measurer;
    int Width = 0;
    std::vector<std::string> Lines;
};
