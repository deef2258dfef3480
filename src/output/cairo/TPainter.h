// The painter: draws a page model with cairo and pango onto any cairo surface (the preview, the
// tests' pictures). PDFs are written from the same page model by the PDF writer (TPdfWriter.h),
// which places texts and grounds as the painter does, through PlaceText and GroundAlreadyThere.
#pragma once

#include <cstddef>
#include <vector>

#include "../../engine/TPageModel.h"

typedef struct _cairo cairo_t;
typedef struct _PangoLayout PangoLayout;

class TTextMeasurer;

// Draws one page. The cairo context's user space must be PDF points (1/72 inch) with the origin
// at the paper's top-left corner; the painter adds the margins and scales report pixels by 0.75.
void PaintPage(cairo_t* cr, const TPageModel& model, const TPage& page, TTextMeasurer& measurer);

// True when the area under item `index` already shows its ground colour everywhere, so painting
// a text's ground there would change nothing.
bool GroundAlreadyThere(const std::vector<TPageItem>& items, size_t index, TColor ground);

// Where a text item is drawn, in report pixels of the printable area, from (X, Y) with its glyphs
// narrowed to Scale. Layout: a text wrapped onto several lines, every line as pango places them,
// (X, Y) the layout's top-left corner. Line: a text on one line, (X, Y) the left end of its
// baseline. Both belong to the measurer (valid until its next layout or line). Clip: the text is
// clipped to the item's box. Neither: nothing to draw.
struct TShapedLine;
struct TTextPlacement {
    PangoLayout* Layout = nullptr;
    const TShapedLine* Line = nullptr;
    double X = 0, Y = 0;
    double Scale = 1;
    bool Clip = false;
};
TTextPlacement PlaceText(const TPageItem& item, const TTextItem& text, TTextMeasurer& measurer);
