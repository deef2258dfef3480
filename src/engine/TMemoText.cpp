#include "TMemoText.h"

#include <pango/pango.h>

#include <algorithm>

#include "TTextMeasurer.h"

// How the box wraps a paragraph:
//  - a line may break after a blank, or between two double-byte (non-ASCII) characters;
//  - each line takes as much of the remaining text as fits in the usable width;
//  - blanks at a break stay at the end of their line but do not count toward the fit;
//  - a run with no break opportunity that is wider than the area is split where the width
//    runs out (at least one character per line, so the wrap always advances).

namespace {

struct TChar {
    size_t Offset = 0;   // byte offset in the paragraph
    char32_t Code = 0;
};

bool IsBlank(char32_t c) { return c == U' ' || c == U'\t'; }
bool IsDoubleByte(char32_t c) { return c >= 0x80; }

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

    // The x position of every character on one unbroken line, measured once.
    PangoLayout* layout = Measurer.Layout(text, MemoStyle());
    std::vector<TChar> chars;
    std::vector<double> xs;  // xs[k]: left edge of character k; xs[n]: the line's end
    {
        const char* p = text.c_str();
        const char* end = p + text.size();
        while (p < end) {
            const char* next = g_utf8_find_next_char(p, end);
            if (!next) next = end;
            gunichar cp = g_utf8_get_char_validated(p, static_cast<gssize>(next - p));
            TChar c;
            c.Offset = static_cast<size_t>(p - text.c_str());
            c.Code = (cp == static_cast<gunichar>(-1) || cp == static_cast<gunichar>(-2)) ? 0xFFFD : cp;
            chars.push_back(c);
            p = next;
        }
    }
    const size_t n = chars.size();
    xs.assign(n + 1, 0.0);
    {
        // The clusters of the one unbroken line give the positions; characters inside one
        // cluster share its left edge. (Left to right: the box holds no right-to-left text.)
        std::vector<double> byByte(text.size() + 1, -1.0);
        double x = 0;
        PangoLayoutLine* line = pango_layout_get_line_readonly(layout, 0);
        for (GSList* r = line ? line->runs : nullptr; r; r = r->next) {
            auto* run = static_cast<PangoGlyphItem*>(r->data);
            PangoGlyphItemIter iter;
            for (gboolean more = pango_glyph_item_iter_init_start(&iter, run, text.c_str()); more;
                 more = pango_glyph_item_iter_next_cluster(&iter)) {
                int width = 0;
                for (int g = iter.start_glyph; g < iter.end_glyph; ++g) width += run->glyphs->glyphs[g].geometry.width;
                if (iter.start_index >= 0 && static_cast<size_t>(iter.start_index) < byByte.size())
                    byByte[static_cast<size_t>(iter.start_index)] = x;
                x += static_cast<double>(width) / PANGO_SCALE;
            }
        }
        double last = 0;
        for (size_t k = 0; k < n; ++k) {
            double at = byByte[chars[k].Offset];
            if (at < 0) at = last;
            xs[k] = at;
            last = at;
        }
        xs[n] = std::max(x, last);
    }

    auto canBreakBefore = [&](size_t k) {  // between character k-1 and k
        if (k == 0 || k >= n) return k >= n;
        if (IsBlank(chars[k - 1].Code)) return true;
        return IsDoubleByte(chars[k - 1].Code) && IsDoubleByte(chars[k].Code);
    };
    const double area = UsableWidth();
    auto fits = [&](size_t from, size_t to) {
        // Width of characters [from, to) without the blanks at its end.
        size_t visibleEnd = to;
        while (visibleEnd > from && IsBlank(chars[visibleEnd - 1].Code)) --visibleEnd;
        return xs[visibleEnd] - xs[from] <= area + 1e-6;
    };
    auto slice = [&](size_t from, size_t to) {
        size_t a = chars[from].Offset;
        size_t b = to < n ? chars[to].Offset : text.size();
        return text.substr(a, b - a);
    };

    size_t start = 0;
    while (start < n) {
        size_t breakAt = 0;  // best break opportunity that fits
        size_t lastFit = start;
        for (size_t k = start + 1; k <= n; ++k) {
            if (!fits(start, k)) break;
            lastFit = k;
            if (canBreakBefore(k)) breakAt = k;
        }
        size_t end;
        if (lastFit == n) end = n;
        else if (breakAt > start) end = breakAt;
        else end = std::max(lastFit, start + 1);  // an unbreakable run: split where the width runs out
        // Blanks at the break stay on this line.
        while (end < n && IsBlank(chars[end].Code)) ++end;
        Lines.push_back(slice(start, end));
        start = end;
    }
}
