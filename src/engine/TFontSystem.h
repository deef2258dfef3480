// Fonts: a private fontconfig configuration that holds just our font files and maps the layouts'
// face names (宋体, 新宋体, 黑体, 微软雅黑, Arial, MS Sans Serif) to them, as assets/fonts.conf says,
// and a pango font map on it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <tuple>

typedef struct _PangoFontMap PangoFontMap;
typedef struct _PangoFontDescription PangoFontDescription;
typedef struct _PangoContext PangoContext;

struct TTextStyle {
    std::string FontName = "宋体";
    double Size = 9;  // points
    bool Bold = false;
};

// The one font system of a process: built once, on first use.
class TFontSystem {
public:
    static TFontSystem& Instance();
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
