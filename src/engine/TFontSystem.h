// Fonts: a private fontconfig configuration that holds just our font files and maps the layouts'
// face names (宋体, 新宋体, 黑体, 微软雅黑, Arial, MS Sans Serif) to them, as assets/fonts.conf says;
// a pango font map on it; text measurement in report pixels (96 per inch).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>

typedef struct _PangoFontMap PangoFontMap;
typedef struct _PangoFontDescription PangoFontDescription;
typedef struct _PangoContext PangoContext;
typedef struct _PangoLayout PangoLayout;
typedef struct _PangoRectangle PangoRectangle;
typedef struct _PangoTabArray PangoTabArray;

struct TTextStyle {
    std::string FontName = "宋体";
    double Size = 9;  // points
    bool Bold = false;
};

// The one font system of a process: built once, on first use.
class TFontSystem {
public:
    static TFontSystem& Instance();
    PangoFontMap* FontMap() const { return Map; }
    // Directory of assets/ (fonts.conf, the heading picture): $BILLPRINT_ASSETS or the build's.
    static std::string AssetDir();
    // A new pango context on the font map: 96 dpi, no hinting, unrounded glyph positions.
    // The caller owns it (g_object_unref).
    PangoContext* NewContext() const;
    // The font description of a style, made once per process and owned by the font system.
    PangoFontDescription* Description(const TTextStyle& style);

private:
    TFontSystem();
    PangoFontMap* Map = nullptr;
    std::map<std::tuple<std::string, double, bool>, PangoFontDescription*> Descriptions;
};

// Measures texts as the painter will draw them, in report pixels.
class TTextMeasurer {
public:
    TTextMeasurer();
    ~TTextMeasurer();
    TTextMeasurer(const TTextMeasurer&) = delete;
    TTextMeasurer& operator=(const TTextMeasurer&) = delete;

    // Width of the text on one line, in report pixels (rounded up).
    int TextWidth(const std::string& utf8, const TTextStyle& style);
    // The same width unrounded.
    double ExactWidth(const std::string& utf8, const TTextStyle& style);
    // Height of one text line, in report pixels (rounded up).
    int LineHeight(const TTextStyle& style);
    // The one-line layout of a text in a style at 96 dpi, shaped once and kept: painting uses
    // the layouts that measuring made. Owned by the measurer; do not change it. Valid until the
    // next call of Layout or BoxLayout.
    PangoLayout* Layout(const std::string& utf8, const TTextStyle& style);
    // The same, wrapped in wrapWidth pixels (-1: one line) and aligned in it (0 left, 1 right,
    // 2 centre).
    PangoLayout* BoxLayout(const std::string& utf8, const TTextStyle& style, int wrapWidth, int alignment);
    // Ink and logical extents of a layout's first line, in pango units relative to its origin at
    // the left end of the baseline (logical y is minus the ascent).
    static void FirstLineExtents(PangoLayout* layout, PangoRectangle* ink, PangoRectangle* logical);
    // The measuring context (96 dpi, no hinting): layouts from it can be drawn at any scale.
    PangoContext* Context() const { return Ctx; }

private:
    void ClearLayouts();
    static constexpr size_t MaxLayouts = 4096;
    PangoContext* Ctx = nullptr;
    PangoTabArray* TabStops = nullptr;
    std::unordered_map<std::string, PangoLayout*> Layouts;
    std::map<std::tuple<std::string, double, bool>, int> Heights;
};
