#include "TTextMeasurer.h"

#include <pango/pangocairo.h>

#include <cmath>

TTextMeasurer::TTextMeasurer() {
    Ctx = TFontSystem::Instance().NewContext();
    TabStops = pango_tab_array_new_with_positions(1, TRUE, PANGO_TAB_LEFT, 48);
}

TTextMeasurer::~TTextMeasurer() {
    ClearLayouts();
    if (TabStops) pango_tab_array_free(TabStops);
    if (Ctx) g_object_unref(Ctx);
}

void TTextMeasurer::ClearLayouts() {
    for (auto& [key, layout] : Layouts) g_object_unref(layout);
    Layouts.clear();
}

PangoLayout* TTextMeasurer::Layout(const std::string& utf8, const TTextStyle& style) {
    return BoxLayout(utf8, style, -1, TAlign::Left);
}

PangoLayout* TTextMeasurer::BoxLayout(const std::string& utf8, const TTextStyle& style, int wrapWidth, TAlign alignment) {
    if (wrapWidth < 0) alignment = TAlign::Left;  // a single line is aligned by whoever places it
    std::string key;
    key.reserve(style.FontName.size() + utf8.size() + 32);
    key += style.FontName;
    key += '\x1f';
    key += std::to_string(std::lround(style.Size * 100));
    key += style.Bold ? 'b' : 'r';
    key += std::to_string(wrapWidth);
    key += static_cast<char>('0' + static_cast<int>(alignment));
    key += '\x1f';
    key += utf8;
    auto it = Layouts.find(key);
    if (it != Layouts.end()) return it->second;

    // Documents repeat their texts; a bound keeps a long-running process from growing.
    if (Layouts.size() >= MaxLayouts) ClearLayouts();
    PangoLayout* layout = pango_layout_new(Ctx);
    pango_layout_set_font_description(layout, TFontSystem::Instance().Description(style));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_width(layout, wrapWidth < 0 ? -1 : wrapWidth * PANGO_SCALE);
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

double TTextMeasurer::ExactWidth(const std::string& utf8, const TTextStyle& style) {
    if (utf8.empty()) return 0;
    PangoRectangle logical;
    FirstLineExtents(Layout(utf8, style), nullptr, &logical);
    return static_cast<double>(logical.width) / PANGO_SCALE;
}

int TTextMeasurer::TextWidth(const std::string& utf8, const TTextStyle& style) {
    // Pango rounds every advance to 1/1024 px; allow for that before rounding up, so that nine
    // 18.667-px glyphs make 168 px and not 169.
    return static_cast<int>(std::ceil(ExactWidth(utf8, style) - 1.0 / 32));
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
