#include "TTextMeasurer.h"

#include <hb-ot.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "../platform/TCHandle.h"
#include "TLineBreaks.h"

namespace {

// A reference to a pango object (a font, a fontset), given up when it goes.
template <class T>
using TGObject = TCHandle<T, g_object_unref>;

// The key of a text's layout or line: its style, wrap width, alignment and text.
// The key a text's shaped line or layout is kept by, made in memory the measurer keeps: every
// text of every document is looked up by it.
const std::string& TextKey(std::string& key, const std::string& utf8, const TTextStyle& style, int width,
                           TAlign alignment) {
    key.clear();
    key += style.FontName;
    key += '\x1f';
    char number[24];
    key.append(number, std::to_chars(number, number + sizeof number, std::lround(style.Size * 100)).ptr);
    key += style.Bold ? 'b' : 'r';
    key.append(number, std::to_chars(number, number + sizeof number, width).ptr);
    key += static_cast<char>('0' + static_cast<int>(alignment));
    key += '\x1f';
    key += utf8;
    return key;
}

void FreeRun(gpointer run) { pango_glyph_item_free(static_cast<PangoGlyphItem*>(run)); }

}  // namespace

TShapedLine::~TShapedLine() { g_slist_free_full(Runs, FreeRun); }

TTextMeasurer::TTextMeasurer() {
    Ctx = TFontSystem::Instance().NewContext();
    TabStops = pango_tab_array_new_with_positions(1, TRUE, PANGO_TAB_LEFT, 48);
    NoHyphens = pango_attr_list_new();
    pango_attr_list_insert(NoHyphens, pango_attr_insert_hyphens_new(FALSE));
}

TTextMeasurer::~TTextMeasurer() {
    ClearLines();
    for (auto& [font, extents] : FontLogical) g_object_unref(font);
    ClearLayouts();
    if (TabStops) pango_tab_array_free(TabStops);
    if (NoHyphens) pango_attr_list_unref(NoHyphens);
    if (Ctx) g_object_unref(Ctx);
}

void TTextMeasurer::ClearLayouts() {
    for (auto& [key, layout] : Layouts) g_object_unref(layout);
    Layouts.clear();
}

void TTextMeasurer::ClearLines() { Lines.clear(); }

const TShapedLine& TTextMeasurer::Line(const std::string& utf8, const TTextStyle& style) {
    const std::string& key = TextKey(Key, utf8, style, -1, TAlign::Left);
    auto it = Lines.find(key);
    if (it != Lines.end()) return it->second;
    // Documents repeat their texts; a bound keeps a long-running process from growing.
    if (Lines.size() >= MaxLines) ClearLines();
    TShapedLine& line = Lines.try_emplace(key).first->second;
    Shape(utf8, style, line);
    return line;
}

const TShapedLine& TTextMeasurer::BoxLine(const std::string& utf8, const TTextStyle& style, double wrapWidth,
                                          TAlign alignment) {
    const int width = wrapWidth < 0 ? -1 : static_cast<int>(std::lround(wrapWidth * PANGO_SCALE));
    if (width < 0) return Line(utf8, style);
    auto it = Lines.find(TextKey(Key, utf8, style, width, alignment));
    if (it != Lines.end()) return it->second;
    std::string key = Key;  // BoxLayout makes a key of its own
    if (Lines.size() >= MaxLines) ClearLines();
    PangoLayout* layout = BoxLayout(utf8, style, wrapWidth, alignment);
    TShapedLine& line = Lines.try_emplace(std::move(key)).first->second;
    line.Text = utf8;
    CopyLine(layout, line, style);
    return line;
}

namespace {

// The scripts whose faces (Tibetan, Mongolian, Yi, Arabic, Tai Le, New Tai Lue) come after the
// Han ones. pango would align a run of them with Han by the bottom of their faces' em box, which
// for these faces is their deep descender: a Tibetan name rose by a whole line over the text
// above it. They stand on the line's ordinary baseline instead, and the line keeps the height of
// its design face, not of their taller ones.
bool StandsOnTheOrdinaryBaseline(const PangoItem& item) {
    switch (item.analysis.script) {
        case PANGO_SCRIPT_TIBETAN:
        case PANGO_SCRIPT_MONGOLIAN:
        case PANGO_SCRIPT_YI:
        case PANGO_SCRIPT_ARABIC:
        case PANGO_SCRIPT_TAI_LE:
        case PANGO_SCRIPT_NEW_TAI_LUE: return true;
        default: return false;
    }
}

// True when a text holds a character of those scripts.
bool HoldsScriptsOnTheOrdinaryBaseline(const std::string& utf8) {
    for (const char* p = utf8.c_str(); *p; p = g_utf8_next_char(p)) {
        if (static_cast<unsigned char>(*p) < 0xD8) continue;  // below U+0600
        const gunichar c = g_utf8_get_char(p);
        if ((c >= 0x0600 && c <= 0x08FF) || (c >= 0x0F00 && c <= 0x0FFF) || (c >= 0x1800 && c <= 0x18AF) ||
            (c >= 0x1950 && c <= 0x19DF) || (c >= 0xA000 && c <= 0xA4CF) || (c >= 0xFB50 && c <= 0xFDFF) ||
            (c >= 0xFE70 && c <= 0xFEFF))
            return true;
    }
    return false;
}

// Puts the runs of those scripts on the ordinary baseline; true when there were any.
bool SettleRuns(GSList* runs) {
    bool any = false;
    for (GSList* r = runs; r; r = r->next) {
        auto* run = static_cast<PangoGlyphItem*>(r->data);
        if (!StandsOnTheOrdinaryBaseline(*run->item)) continue;
        run->y_offset = 0;
        any = true;
    }
    return any;
}

}  // namespace

void TTextMeasurer::CopyLine(PangoLayout* layout, TShapedLine& line, const TTextStyle& style) {
    PangoLayoutLine* first = pango_layout_get_line_readonly(layout, 0);
    line.Whole = pango_layout_get_line_count(layout) <= 1;
    if (!first) return;
    GSList* runs = nullptr;
    for (GSList* r = first->runs; r; r = r->next)
        runs = g_slist_prepend(runs, pango_glyph_item_copy(static_cast<PangoGlyphItem*>(r->data)));
    line.Runs = g_slist_reverse(runs);
    PangoRectangle logical;
    pango_layout_line_get_extents(first, nullptr, &logical);
    line.Width = logical.width;
    line.Top = logical.y;
    line.Height = logical.height;
    if (SettleRuns(line.Runs)) LineExtents(line, style);
}

void TTextMeasurer::LineExtents(TShapedLine& line, const TTextStyle& style) {
    // The logical extents of the runs that stand on their own baselines; the design face's when
    // every run stands on the ordinary one.
    int top = 0, bottom = 0;
    bool first = true;
    for (GSList* r = line.Runs; r; r = r->next) {
        auto* run = static_cast<PangoGlyphItem*>(r->data);
        if (StandsOnTheOrdinaryBaseline(*run->item)) continue;
        bool unknown = false;
        for (int g = 0; g < run->glyphs->num_glyphs && !unknown; ++g)
            unknown = run->glyphs->glyphs[g].glyph & PANGO_GLYPH_UNKNOWN_FLAG;
        int runTop, runHeight;
        if (unknown || !run->item->analysis.font) {
            PangoRectangle logical;
            pango_glyph_string_extents(run->glyphs, run->item->analysis.font, nullptr, &logical);
            runTop = logical.y;
            runHeight = logical.height;
        } else {
            std::tie(runTop, runHeight) = FontExtents(run->item->analysis.font);
        }
        runTop -= run->y_offset;
        if (first || runTop < top) top = runTop;
        if (first || runTop + runHeight > bottom) bottom = runTop + runHeight;
        first = false;
    }
    if (first) std::tie(top, bottom) = DesignExtents(style);
    line.Top = top;
    line.Height = bottom - top;
}

std::pair<int, int> TTextMeasurer::DesignExtents(const TTextStyle& style) {
    // The logical top and bottom of the face the style draws "A" with.
    const TGObject<PangoFontset> fontset(pango_font_map_load_fontset(pango_context_get_font_map(Ctx), Ctx,
                                                                     TFontSystem::Instance().Description(style),
                                                                     pango_context_get_language(Ctx)));
    const TGObject<PangoFont> a(fontset ? pango_fontset_get_font(fontset.get(), 'A') : nullptr);
    std::pair<int, int> extents{0, 0};
    if (a) {
        const auto [top, height] = FontExtents(a.get());
        extents = {top, top + height};
    }
    return extents;
}

std::pair<int, int> TTextMeasurer::FontExtents(PangoFont* font) {
    auto it = FontLogical.find(font);
    if (it != FontLogical.end()) return it->second;
    // Every glyph of a font has the font's logical top and height; the empty glyph tells them
    // without loading an outline.
    PangoRectangle logical;
    pango_font_get_glyph_extents(font, PANGO_GLYPH_EMPTY, nullptr, &logical);
    g_object_ref(font);  // kept while the key is
    return FontLogical.emplace(font, std::make_pair(logical.y, logical.height)).first->second;
}

namespace {

// True when a layout would lay the text out as one line of its items: no character that breaks
// a line or a paragraph, and no tab. (A text that runs right to left is found by its items.)
bool PlainLine(const std::string& utf8) {
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x20 || c == 0x7F) return false;
        // U+0085 (C2 85), U+2028 and U+2029 (E2 80 A8/A9) break lines.
        if (c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) == 0x85) return false;
        if (c == 0xE2 && i + 2 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(utf8[i + 2]) == 0xA8 || static_cast<unsigned char>(utf8[i + 2]) == 0xA9))
            return false;
    }
    return true;
}

// The runs of a line stand on one baseline: the first run's font sets where the baseline of its
// script lies (the ideographic one for Han), and every later run is moved up or down so that
// the same baseline of its own font lies there. This is what pango does to a layout's line.
class TBaselines {
public:
    int Offset(const PangoItem& item) {
        if (!item.analysis.font || StandsOnTheOrdinaryBaseline(item)) return 0;
        hb_font_t* font = pango_font_get_hb_font(item.analysis.font);
        const auto script =
            static_cast<hb_script_t>(g_unicode_script_to_iso15924(static_cast<GUnicodeScript>(item.analysis.script)));
        hb_language_t language = hb_language_from_string(pango_language_to_string(item.analysis.language), -1);
        hb_tag_t scriptTags[HB_OT_MAX_TAGS_PER_SCRIPT], languageTags[HB_OT_MAX_TAGS_PER_LANGUAGE];
        unsigned scriptCount = HB_OT_MAX_TAGS_PER_SCRIPT, languageCount = HB_OT_MAX_TAGS_PER_LANGUAGE;
        hb_ot_tags_from_script_and_language(script, language, &scriptCount, scriptTags, &languageCount, languageTags);
        const hb_tag_t scriptTag = scriptCount ? scriptTags[scriptCount - 1] : HB_OT_TAG_DEFAULT_SCRIPT;
        const hb_tag_t languageTag = languageCount ? languageTags[languageCount - 1] : HB_TAG_NONE;
        if (!Tag) Tag = hb_ot_layout_get_horizontal_baseline_tag_for_script(script);
        hb_position_t position = 0;
        hb_ot_layout_get_baseline_with_fallback(font, Tag, HB_DIRECTION_LTR, scriptTag, languageTag, &position);
        if (!Set) {
            Baseline = position;
            Set = true;
        }
        return Baseline - position;
    }

private:
    hb_ot_layout_baseline_tag_t Tag = static_cast<hb_ot_layout_baseline_tag_t>(0);
    hb_position_t Baseline = 0;
    bool Set = false;
};

}  // namespace

void TTextMeasurer::Shape(const std::string& utf8, const TTextStyle& style, TShapedLine& line) {
    line.Text = utf8;
    if (utf8.empty()) return;
    if (!PlainLine(utf8)) {
        CopyLine(Layout(utf8, style), line, style);
        return;
    }
    // Itemized in the style's font and shaped item by item, as a layout does it for a line that
    // it does not wrap.
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_font_desc_new(TFontSystem::Instance().Description(style)));
    GList* items = pango_itemize_with_base_dir(Ctx, PANGO_DIRECTION_LTR, line.Text.data(), 0,
                                               static_cast<int>(line.Text.size()), attrs, nullptr);
    pango_attr_list_unref(attrs);
    bool leftToRight = true;
    for (GList* i = items; i; i = i->next)
        leftToRight = leftToRight && static_cast<PangoItem*>(i->data)->analysis.level % 2 == 0;
    if (!leftToRight) {
        g_list_free_full(items, reinterpret_cast<GDestroyNotify>(pango_item_free));
        CopyLine(Layout(utf8, style), line, style);
        return;
    }
    GSList* runs = nullptr;
    int width = 0;
    TBaselines baselines;
    for (GList* i = items; i; i = i->next) {
        auto* item = static_cast<PangoItem*>(i->data);
        PangoGlyphString* glyphs = pango_glyph_string_new();
        pango_shape_item(item, line.Text.data(), static_cast<int>(line.Text.size()), nullptr, glyphs,
                         PANGO_SHAPE_NONE);
        auto* run = g_slice_new0(PangoGlyphItem);
        run->item = item;
        run->glyphs = glyphs;
        run->y_offset = baselines.Offset(*item);
        runs = g_slist_prepend(runs, run);
        width += pango_glyph_string_get_width(glyphs);
    }
    g_list_free(items);  // the runs own the items now
    line.Runs = g_slist_reverse(runs);
    line.Width = width;
    // The logical extents: the fonts', but for a glyph that no face has (its box).
    LineExtents(line, style);
}

void TTextMeasurer::InkExtents(const TShapedLine& line, PangoRectangle* ink) {
    if (line.InkKnown) {
        *ink = PangoRectangle{line.InkX, line.InkY, line.InkWidth, line.InkHeight};
        return;
    }
    *ink = PangoRectangle{0, 0, 0, 0};
    int x = 0;
    for (GSList* r = line.Runs; r; r = r->next) {
        auto* run = static_cast<PangoGlyphItem*>(r->data);
        PangoRectangle runInk;
        pango_glyph_string_extents(run->glyphs, run->item->analysis.font, &runInk, nullptr);
        if (runInk.width > 0 && runInk.height > 0) {
            runInk.x += x;
            runInk.y -= run->y_offset;
            if (ink->width <= 0 || ink->height <= 0) {
                *ink = runInk;
            } else {
                const int left = std::min(ink->x, runInk.x), top = std::min(ink->y, runInk.y);
                const int right = std::max(ink->x + ink->width, runInk.x + runInk.width);
                const int bottom = std::max(ink->y + ink->height, runInk.y + runInk.height);
                *ink = PangoRectangle{left, top, right - left, bottom - top};
            }
        }
        x += pango_glyph_string_get_width(run->glyphs);
    }
    line.InkKnown = true;
    line.InkX = ink->x, line.InkY = ink->y, line.InkWidth = ink->width, line.InkHeight = ink->height;
}

bool TTextMeasurer::FitsOneLine(const TShapedLine& line, double wrapPixels) const {
    // Strictly narrower than the box: at the very width, and past it, the layout decides.
    return line.Whole && line.Width < static_cast<int>(std::lround(wrapPixels * PANGO_SCALE));
}

PangoLayout* TTextMeasurer::Layout(const std::string& utf8, const TTextStyle& style) {
    return BoxLayout(utf8, style, -1, TAlign::Left);
}


PangoLayout* TTextMeasurer::BoxLayout(const std::string& utf8, const TTextStyle& style, double wrapWidth,
                                      TAlign alignment) {
    const int width = wrapWidth < 0 ? -1 : static_cast<int>(std::lround(wrapWidth * PANGO_SCALE));
    if (width < 0) alignment = TAlign::Left;  // a single line is aligned by whoever places it
    auto it = Layouts.find(TextKey(Key, utf8, style, width, alignment));
    if (it != Layouts.end()) return it->second;
    std::string key = Key;  // the measurer's key is made again while the layout is made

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
    if (width >= 0) {
        KeepBreaksToTheRules(layout, utf8);
        if (HoldsScriptsOnTheOrdinaryBaseline(utf8))
            for (GSList* l = pango_layout_get_lines_readonly(layout); l; l = l->next)
                SettleRuns(static_cast<PangoLayoutLine*>(l->data)->runs);
    }
    Layouts.emplace(std::move(key), layout);
    return layout;
}

void TTextMeasurer::KeepBreaksToTheRules(PangoLayout* layout, const std::string& utf8) {
    // Where pango would break a line that the rules of Chinese typesetting keep together (before a
    // middle dot, inside 先生/女士, inside a run of figures and Latin signs), the two characters
    // around the break are kept on one line.
    const std::vector<size_t> forbidden = BreaksPangoAllowsAndTheRulesDoNot(utf8);
    if (forbidden.empty()) return;
    PangoAttrList* attributes = pango_attr_list_copy(NoHyphens);
    const char* text = utf8.c_str();
    for (size_t k : forbidden) {
        PangoAttribute* together = pango_attr_allow_breaks_new(FALSE);
        together->start_index = static_cast<guint>(g_utf8_offset_to_pointer(text, static_cast<glong>(k) - 1) - text);
        together->end_index = static_cast<guint>(g_utf8_offset_to_pointer(text, static_cast<glong>(k) + 1) - text);
        pango_attr_list_insert(attributes, together);
    }
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);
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
    if (lines >= 1) {
        const TShapedLine& line = Line(utf8, style);
        if (FitsOneLine(line, wrap)) {
            if (widest) *widest = static_cast<double>(line.Width) / PANGO_SCALE * scale;
            return true;
        }
    }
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
    return static_cast<double>(Line(utf8, style).Width) / PANGO_SCALE;
}

int TTextMeasurer::TextWidth(const std::string& utf8, const TTextStyle& style) {
    return WholePixels(ExactWidth(utf8, style));
}

int TTextMeasurer::LineHeight(const TTextStyle& style) {
    auto key = std::make_tuple(style.FontName, style.Size, style.Bold);
    auto it = Heights.find(key);
    if (it != Heights.end()) return it->second;
    int h = static_cast<int>(std::ceil(static_cast<double>(AgHeight(style)) / PANGO_SCALE - 1e-3));
    Heights.emplace(key, h);
    return h;
}

int TTextMeasurer::AgHeight(const TTextStyle& style) {
    // The fonts the style's own fontset draws "A" and "g" with. Shaping "Ag" would take them from
    // a fontset of its own, sorted for English (Latin letters are English to pango), and pango
    // sets up every new fontset in two threads of its own: styles whose texts are all Chinese
    // would pay for one just for this.
    const TGObject<PangoFontset> fontset(pango_font_map_load_fontset(pango_context_get_font_map(Ctx), Ctx,
                                                                     TFontSystem::Instance().Description(style),
                                                                     pango_context_get_language(Ctx)));
    const TGObject<PangoFont> a(fontset ? pango_fontset_get_font(fontset.get(), 'A') : nullptr);
    const TGObject<PangoFont> g(fontset ? pango_fontset_get_font(fontset.get(), 'g') : nullptr);
    if (a && a == g) return FontExtents(a.get()).second;
    return Line("Ag", style).Height;
}

std::vector<char32_t> TTextMeasurer::MissingCharacters(const std::string& utf8, const TTextStyle& style) {
    std::vector<char32_t> missing;
    if (utf8.empty()) return missing;
    // A glyph that no face has carries the unknown flag and its character.
    const TShapedLine& line = Line(utf8, style);
    std::vector<GSList*> lineRuns;
    if (line.Whole) {
        lineRuns.push_back(line.Runs);
    } else {  // a text of several lines: every line's glyphs
        for (GSList* l = pango_layout_get_lines_readonly(Layout(utf8, style)); l; l = l->next)
            lineRuns.push_back(static_cast<PangoLayoutLine*>(l->data)->runs);
    }
    for (GSList* runs : lineRuns)
        for (GSList* r = runs; r; r = r->next) {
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
