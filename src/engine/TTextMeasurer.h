// Text measurement in report pixels (96 per inch), with the layouts the painter then draws.
#pragma once

#include <map>
#include <string>
#include <tuple>
#include <unordered_map>

#include "TFontSystem.h"
#include "TPageModel.h"

typedef struct _PangoContext PangoContext;
typedef struct _PangoLayout PangoLayout;
typedef struct _PangoRectangle PangoRectangle;
typedef struct _PangoTabArray PangoTabArray;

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
    // The same, wrapped in wrapWidth pixels (-1: one line) and aligned in it.
    PangoLayout* BoxLayout(const std::string& utf8, const TTextStyle& style, int wrapWidth, TAlign alignment);
private:
    // Ink and logical extents of a layout's first line, in pango units relative to its origin at
    // the left end of the baseline (logical y is minus the ascent).
    static void FirstLineExtents(PangoLayout* layout, PangoRectangle* ink, PangoRectangle* logical);
    void ClearLayouts();
    static constexpr size_t MaxLayouts = 4096;
    PangoContext* Ctx = nullptr;
    PangoTabArray* TabStops = nullptr;
    std::unordered_map<std::string, PangoLayout*> Layouts;
    std::map<std::tuple<std::string, double, bool>, int> Heights;
};
