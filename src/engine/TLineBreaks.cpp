#include "TLineBreaks.h"

#include <pango/pango.h>

#include <algorithm>
#include <cstring>
#include <string_view>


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
