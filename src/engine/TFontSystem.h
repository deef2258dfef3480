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

// The height in whole pixels of a font of `points` points at 96 dpi, rounded as the original's
// device rounded it (7 pt is 9 px, 8 pt 11, 9 pt 12, 11 pt 15, 14 pt 19, 16 pt 21): every text is
// measured and drawn at this size, and the layouts' widths assume it.
int FontPixels(double points);

// The one font system of a process: built once, on first use.
class TFontSystem {
public:
    static TFontSystem& Instance();
    // A font of the company's own characters (GBK's user-defined areas decode to the private use
    // area): it serves those characters before every other face. Takes effect when the font
    // system is built, so call it before the first Instance(); empty for none.
    static void SetPrivateUseFont(const std::string& path);
    // Keeps the calling thread, and every thread it starts from now on, on the processor it is
    // running on. pango matches and sorts every new font in two threads of its own while the
    // thread that asked waits for the answer: on one processor each hand-over is a switch, on
    // two it is a wake-up of the other processor (an interrupt, dearer still in a virtual
    // machine), which made a fifth of a single document's run. For a process that makes one
    // document; a mass run's workers stay free to spread over the processors.
    static void KeepToOneProcessor();
    // A new pango context on the font map: 96 dpi, no hinting, unrounded glyph positions.
    // The caller owns it (g_object_unref).
    PangoContext* NewContext() const;
    // The font description of a style at its whole-pixel size, made once per process and owned by
    // the font system.
    PangoFontDescription* Description(const TTextStyle& style);

private:
    TFontSystem();
    PangoFontMap* Map = nullptr;
    std::map<std::tuple<std::string, double, bool>, PangoFontDescription*> Descriptions;
};
