#include "TWrapBox.h"

#include <pango/pango.h>

#include <algorithm>

#include "TLineBreaks.h"
#include "TTextMeasurer.h"

// The box wraps a paragraph by the rules of Chinese typesetting (LineStarts): each line takes as
// much of the remaining text as fits in the usable width, breaking only where a line may begin.

namespace {

const TTextStyle& MemoStyle() {
    static const TTextStyle style{"MS Sans Serif", 8, false};
    return style;
}

// Wraps one paragraph (no line breaks) into lines no wider than `width` pixels in a style: each
// line takes as much as fits up to a place where a line may begin; blanks at a break stay at the
// end of their line and do not count toward the fit; a run that cannot break and is wider than
// the line is split where the width runs out (at least one character per line, so the wrap always
// advances). The lines together are the paragraph.
std::vector<std::string> WrapLines(TTextMeasurer& measurer, const std::string& utf8, const TTextStyle& style,
                                   double width) {
    if (utf8.empty()) return {std::string()};

    // Every character's byte offset, and its left edge on one unbroken line, measured once.
    std::vector<size_t> offsets;
    std::vector<char32_t> codes;
    {
        const char* begin = utf8.c_str();
        const char* end = begin + utf8.size();
        for (const char* p = begin; p < end;) {
            const char* next = g_utf8_find_next_char(p, end);
            if (!next) next = end;
            offsets.push_back(static_cast<size_t>(p - begin));
            codes.push_back(g_utf8_get_char_validated(p, static_cast<gssize>(next - p)));
            p = next;
        }
    }
    const size_t n = offsets.size();
    std::vector<double> xs(n + 1, 0.0);  // xs[k]: left edge of character k; xs[n]: the line's end
    {
        // The clusters of the one unbroken line give the positions; characters inside one
        // cluster share its left edge. (Left to right: a wrapped paragraph holds no right-to-left
        // text.)
        std::vector<double> byByte(utf8.size() + 1, -1.0);
        double x = 0;
        PangoLayout* layout = measurer.Layout(utf8, style);
        PangoLayoutLine* line = pango_layout_get_line_readonly(layout, 0);
        for (GSList* r = line ? line->runs : nullptr; r; r = r->next) {
            auto* run = static_cast<PangoGlyphItem*>(r->data);
            PangoGlyphItemIter iter;
            for (gboolean more = pango_glyph_item_iter_init_start(&iter, run, utf8.c_str()); more;
                 more = pango_glyph_item_iter_next_cluster(&iter)) {
                int clusterWidth = 0;
                for (int g = iter.start_glyph; g < iter.end_glyph; ++g)
                    clusterWidth += run->glyphs->glyphs[g].geometry.width;
                if (iter.start_index >= 0 && static_cast<size_t>(iter.start_index) < byByte.size())
                    byByte[static_cast<size_t>(iter.start_index)] = x;
                x += static_cast<double>(clusterWidth) / PANGO_SCALE;
            }
        }
        double last = 0;
        for (size_t k = 0; k < n; ++k) {
            double at = byByte[offsets[k]];
            if (at < 0) at = last;
            xs[k] = at;
            last = at;
        }
        xs[n] = std::max(x, last);
    }

    const std::vector<bool> starts = LineStarts(utf8);
    auto blank = [&](size_t k) { return codes[k] == U' ' || codes[k] == U'\t'; };
    auto fits = [&](size_t from, size_t to) {
        // Width of characters [from, to) without the blanks at its end.
        size_t visibleEnd = to;
        while (visibleEnd > from && blank(visibleEnd - 1)) --visibleEnd;
        return xs[visibleEnd] - xs[from] <= width + 1e-6;
    };
    auto slice = [&](size_t from, size_t to) {
        const size_t a = offsets[from], b = to < n ? offsets[to] : utf8.size();
        return utf8.substr(a, b - a);
    };

    std::vector<std::string> lines;
    size_t start = 0;
    while (start < n) {
        size_t breakAt = 0;  // the last place a line may begin that fits
        size_t lastFit = start;
        for (size_t k = start + 1; k <= n; ++k) {
            if (!fits(start, k)) break;
            lastFit = k;
            if (k < n && starts[k]) breakAt = k;
        }
        size_t end;
        if (lastFit == n) end = n;
        else if (breakAt > start) end = breakAt;
        else end = std::max(lastFit, start + 1);  // a run that cannot break: split where the width runs out
        while (end < n && blank(end)) ++end;       // blanks at the break stay on this line
        lines.push_back(slice(start, end));
        start = end;
    }
    return lines;
}

}  // namespace

int TWrapBox::UsableWidth() const {
    return std::max(0, Width - 2 * FrameWidth - ScrollBarWidth);
}

std::string TWrapBox::Line(int i) const {
    if (i < 0 || i >= LineCount()) return {};
    return Lines[static_cast<size_t>(i)];
}

void TWrapBox::Add(const std::string& utf8Paragraph) {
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
