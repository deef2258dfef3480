#include "TLineBreaks.h"

#include <pango/pango.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "TTextMeasurer.h"

namespace {

// Characters no line begins with: closing punctuation, full and half width, and middle dots.
constexpr std::u32string_view NoLineStart =
    U"，。、：；！？）》」』】〉〕〗〙〛］｝’”,.:;!?)]}｡｣､·‧・･";
// Characters no line ends with: opening punctuation.
constexpr std::u32string_view NoLineEnd = U"（《「『【〈〔〖〘〚［｛‘“([{｢";
// Forms of address that stay whole.
constexpr std::u32string_view WholeWords[] = {U"先生/女士"};

bool IsBlank(char32_t c) { return c == U' ' || c == U'\t' || c == U'\u3000'; }

// Figures, Latin letters and the signs between them: the characters below the combining marks
// (ASCII, Latin-1 and the Latin extensions), blanks apart.
bool IsLatinOrFigure(char32_t c) { return c < 0x0300 && !IsBlank(c) && c != U'\u00B7'; }

std::u32string Characters(const std::string& utf8) {
    std::u32string chars;
    const char* p = utf8.c_str();
    const char* end = p + utf8.size();
    while (p < end) {
        const char* next = g_utf8_find_next_char(p, end);
        if (!next) next = end;
        const gunichar c = g_utf8_get_char_validated(p, static_cast<gssize>(next - p));
        chars.push_back(c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) ? U'\uFFFD' : c);
        p = next;
    }
    return chars;
}

// Where a line may begin by pango's breaks alone (`pango`) and by the rules (`rules`), for each
// character of the text.
void FindLineStarts(const std::string& utf8, std::vector<bool>& pango, std::vector<bool>& rules) {
    const std::u32string chars = Characters(utf8);
    const size_t n = chars.size();
    pango.assign(n, false);
    rules.assign(n, false);
    if (n < 2) return;

    // pango's breaks for a Chinese text; invalid bytes were read as U+FFFD, so pango gets valid
    // UTF-8 of the same characters.
    gchar* valid = g_ucs4_to_utf8(reinterpret_cast<const gunichar*>(chars.data()), static_cast<glong>(n), nullptr,
                                  nullptr, nullptr);
    std::vector<PangoLogAttr> attrs(n + 1);
    pango_get_log_attrs(valid, static_cast<int>(std::strlen(valid)), -1, pango_language_from_string("zh-cn"),
                        attrs.data(), static_cast<int>(attrs.size()));
    g_free(valid);

    for (size_t k = 1; k < n; ++k) {
        const char32_t before = chars[k - 1], at = chars[k];
        pango[k] = attrs[k].is_line_break;
        bool may = pango[k];
        if (NoLineStart.find(at) != std::u32string_view::npos) may = false;
        if (NoLineEnd.find(before) != std::u32string_view::npos) may = false;
        if (IsLatinOrFigure(before) && IsLatinOrFigure(at)) may = false;
        rules[k] = may;
    }
    for (std::u32string_view word : WholeWords)
        for (size_t at = chars.find(word); at != std::u32string::npos; at = chars.find(word, at + 1))
            for (size_t k = at + 1; k < at + word.size(); ++k) rules[k] = false;
}

}  // namespace

std::vector<bool> LineStarts(const std::string& utf8) {
    std::vector<bool> pango, rules;
    FindLineStarts(utf8, pango, rules);
    return rules;
}

std::vector<size_t> BreaksPangoAllowsAndTheRulesDoNot(const std::string& utf8) {
    std::vector<bool> pango, rules;
    FindLineStarts(utf8, pango, rules);
    std::vector<size_t> forbidden;
    for (size_t k = 1; k < pango.size(); ++k)
        if (pango[k] && !rules[k]) forbidden.push_back(k);
    return forbidden;
}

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
