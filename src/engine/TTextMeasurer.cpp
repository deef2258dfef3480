#include "TTextMeasurer.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

TTextMeasurer::TTextMeasurer() {
    Ctx = TFontSystem::Instance().NewContext();
    TabStops = pango_tab_array_new_with_positions(1, TRUE, PANGO_TAB_LEFT, 48);
    NoHyphens = pango_attr_list_new();
    pango_attr_list_insert(NoHyphens, pango_attr_insert_hyphens_new(FALSE));
}

TTextMeasurer::~TTextMeasurer() {
    ClearLayouts();
    if (TabStops) pango_tab_array_free(TabStops);
    if (NoHyphens) pango_attr_list_unref(NoHyphens);
    if (Ctx) g_object_unref(Ctx);
}

void TTextMeasurer::ClearLayouts() {
    for (auto& [key, layout] : Layouts) g_object_unref(layout);
    Layouts.clear();
}

PangoLayout* TTextMeasurer::Layout(const std::string& utf8, const TTextStyle& style) {
    return BoxLayout(utf8, style, -1, TAlign::Left);
}

PangoLayout* TTextMeasurer::BoxLayout(const std::string& utf8, const TTextStyle& style, double wrapWidth,
                                      TAlign alignment) {
    const int width = wrapWidth < 0 ? -1 : static_cast<int>(std::lround(wrapWidth * PANGO_SCALE));
    if (width < 0) alignment = TAlign::Left;  // a single line is aligned by whoever places it
    std::string key;
    key.reserve(style.FontName.size() + utf8.size() + 32);
    key += style.FontName;
    key += '\x1f';
    key += std::to_string(std::lround(style.Size * 100));
    key += style.Bold ? 'b' : 'r';
    key += std::to_string(width);
    key += static_cast<char>('0' + static_cast<int>(alignment));
    key += '\x1f';
    key += utf8;
    auto it = Layouts.find(key);
    if (it != Layouts.end()) return it->second;

    // Documents repeat their texts; a bound keeps a long-running process from growing.
    if (Layouts.size() >= MaxLayouts) ClearLayouts();
    PangoLayout* layout = pango_layout_new(Ctx);
    pango_layout_set_font_description(layout, TFontSystem::Instance().Description(style));
    // Lines break only where a line may break; a run that cannot break stays whole (and the fit
    // condenses it), and no hyphen is ever added to a value.
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
    pango_layout_set_width(layout, width);
    pango_layout_set_attributes(layout, NoHyphens);
    switch (alignment) {
        case TAlign::Left: pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT); break;
        case TAlign::Right: pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT); break;
        case TAlign::Center: pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER); break;
    }
    // Fixed tab stops: otherwise pango measures eight spaces through a helper layout for every
    // new layout (our texts hold no tabs).
    pango_layout_set_tabs(layout, TabStops);
    pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
    Layouts.emplace(std::move(key), layout);
    return layout;
}

// Extents of a layout's first line. Unlike the layout-wide extents these need no font metrics
// (pango works those out by laying out a sample sentence in every face and size it meets, which
// costs more than a whole document's text).
void TTextMeasurer::FirstLineExtents(PangoLayout* layout, PangoRectangle* ink, PangoRectangle* logical) {
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout, 0);
    if (line) {
        pango_layout_line_get_extents(line, ink, logical);
        return;
    }
    if (ink) *ink = PangoRectangle{0, 0, 0, 0};
    if (logical) *logical = PangoRectangle{0, 0, 0, 0};
}

namespace {

// Pango rounds every advance to 1/1024 px: widths within this of a whole pixel are that pixel.
constexpr double Slack = 1.0 / 32;

// The first `chars` characters of a text.
std::string Beginning(const std::string& utf8, long chars) {
    const char* begin = utf8.c_str();
    const char* end = g_utf8_offset_to_pointer(begin, chars);
    return std::string(begin, static_cast<size_t>(end - begin));
}

// The longest beginning of a text that, followed by "…", still fits; "…" alone when none does.
template <class TFits>
std::string CutToFit(const std::string& utf8, TFits fits) {
    long low = 0, high = g_utf8_strlen(utf8.c_str(), static_cast<gssize>(utf8.size()));
    while (low < high) {
        const long mid = (low + high + 1) / 2;
        if (fits(Beginning(utf8, mid) + "…")) low = mid;
        else high = mid - 1;
    }
    return Beginning(utf8, low) + "…";
}

}  // namespace

int TTextMeasurer::WholePixels(double width) { return static_cast<int>(std::ceil(width - Slack)); }

TTextFit TTextMeasurer::FitLine(const std::string& utf8, const TTextStyle& style, double room, double scale) {
    scale = std::clamp(scale, MinTextScale, 1.0);
    const double natural = ExactWidth(utf8, style);
    TTextFit fit{utf8, scale, false, natural * scale};
    if (fit.Width <= room + Slack) return fit;
    // Narrowed to the room; the scale is rounded down so the text never ends past it.
    fit.Scale = std::floor(room / natural * 10000) / 10000;
    if (fit.Scale >= MinTextScale) {
        fit.Width = natural * fit.Scale;
        return fit;
    }
    fit.Scale = MinTextScale;
    fit.Cut = true;
    fit.Text = CutToFit(utf8, [&](const std::string& t) { return ExactWidth(t, style) * MinTextScale <= room + Slack; });
    fit.Width = ExactWidth(fit.Text, style) * MinTextScale;
    return fit;
}

bool TTextMeasurer::FitsBox(const std::string& utf8, const TTextStyle& style, double width, int lines,
                            TAlign alignment, double scale, double* widest) {
    const double wrap = WrapWidth(width, scale);
    PangoLayout* layout = BoxLayout(utf8, style, wrap, alignment);
    if (pango_layout_get_line_count(layout) > lines) return false;
    double most = 0;
    for (GSList* l = pango_layout_get_lines_readonly(layout); l; l = l->next) {
        PangoRectangle logical;
        pango_layout_line_get_extents(static_cast<PangoLayoutLine*>(l->data), nullptr, &logical);
        most = std::max(most, static_cast<double>(logical.width) / PANGO_SCALE);
    }
    // A run that cannot break overflows its line: then the text does not fit.
    if (most > wrap + Slack) return false;
    if (widest) *widest = most * scale;
    return true;
}

TTextFit TTextMeasurer::FitBox(const std::string& utf8, const TTextStyle& style, double width, int lines,
                               TAlign alignment, double scale) {
    if (lines <= 1) return FitLine(utf8, style, width, scale);
    scale = std::clamp(scale, MinTextScale, 1.0);
    TTextFit fit{utf8, scale, false, 0};
    if (FitsBox(utf8, style, width, lines, alignment, scale, &fit.Width)) return fit;
    if (FitsBox(utf8, style, width, lines, alignment, MinTextScale, &fit.Width)) {
        // The widest scale that fits, to a hundredth.
        int low = static_cast<int>(std::ceil(MinTextScale * 100)), high = static_cast<int>(scale * 100);
        while (low < high) {
            const int mid = (low + high + 1) / 2;
            if (FitsBox(utf8, style, width, lines, alignment, mid / 100.0, nullptr)) low = mid;
            else high = mid - 1;
        }
        fit.Scale = low / 100.0;
        FitsBox(utf8, style, width, lines, alignment, fit.Scale, &fit.Width);
        return fit;
    }
    fit.Scale = MinTextScale;
    fit.Cut = true;
    fit.Text = CutToFit(utf8, [&](const std::string& t) {
        return FitsBox(t, style, width, lines, alignment, MinTextScale, nullptr);
    });
    FitsBox(fit.Text, style, width, lines, alignment, MinTextScale, &fit.Width);
    return fit;
}

double TTextMeasurer::ExactWidth(const std::string& utf8, const TTextStyle& style) {
    if (utf8.empty()) return 0;
    PangoRectangle logical;
    FirstLineExtents(Layout(utf8, style), nullptr, &logical);
    return static_cast<double>(logical.width) / PANGO_SCALE;
}

int TTextMeasurer::TextWidth(const std::string& utf8, const TTextStyle& style) {
    return WholePixels(ExactWidth(utf8, style));
}

int TTextMeasurer::LineHeight(const TTextStyle& style) {
    auto key = std::make_tuple(style.FontName, style.Size, style.Bold);
    auto it = Heights.find(key);
    if (it != Heights.end()) return it->second;
    PangoRectangle logical;
    FirstLineExtents(Layout("Ag", style), nullptr, &logical);
    int h = static_cast<int>(std::ceil(static_cast<double>(logical.height) / PANGO_SCALE - 1e-3));
    Heights.emplace(key, h);
    return h;
}

std::vector<char32_t> TTextMeasurer::MissingCharacters(const std::string& utf8, const TTextStyle& style) {
    std::vector<char32_t> missing;
    if (utf8.empty()) return missing;
    PangoLayout* layout = Layout(utf8, style);
    if (pango_layout_get_unknown_glyphs_count(layout) == 0) return missing;
    // A glyph that no face has carries the unknown flag and its character.
    for (GSList* l = pango_layout_get_lines_readonly(layout); l; l = l->next)
        for (GSList* r = static_cast<PangoLayoutLine*>(l->data)->runs; r; r = r->next) {
            const PangoGlyphString* glyphs = static_cast<PangoGlyphItem*>(r->data)->glyphs;
            for (int i = 0; i < glyphs->num_glyphs; ++i) {
                const PangoGlyph glyph = glyphs->glyphs[i].glyph;
                if (glyph == PANGO_GLYPH_EMPTY || glyph == PANGO_GLYPH_INVALID_INPUT || !(glyph & PANGO_GLYPH_UNKNOWN_FLAG))
                    continue;
                const char32_t ch = glyph & ~PANGO_GLYPH_UNKNOWN_FLAG;
                if (std::find(missing.begin(), missing.end(), ch) == missing.end()) missing.push_back(ch);
            }
        }
    return missing;
}
