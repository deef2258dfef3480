// Fonts: a private fontconfig configuration that holds just our font files and maps the layouts'
// face names (宋体, 新宋体, 黑体, 微软雅黑, Arial, MS Sans Serif) to them, as assets/fonts.conf says;
// a pango font map on it; text measurement in report pixels (96 per inch).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <tuple>

typedef struct _PangoFontMap PangoFontMap;
typedef struct _PangoFontDescription PangoFontDescription;
typedef struct _PangoContext PangoContext;
typedef struct _PangoLayout PangoLayout;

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
    // A layout set up for the style at 96 dpi (owned by the measurer, valid until the next call).
    PangoLayout* Layout(const std::string& utf8, const TTextStyle& style);

private:
    PangoContext* Context = nullptr;
    PangoLayout* Cached = nullptr;
    std::map<std::tuple<std::string, double, bool>, int> Heights;
};
