// The content of a PDF page: the page model's items as PDF operators, item by item, as the
// painter draws them. Texts are the glyph runs pango shaped for the measurer's layouts, shown in
// the file's CID fonts; rules, boxes and fills are path operators; pictures are image objects.
#pragma once

#include <map>
#include <string>

#include "../../engine/TPageModel.h"

class TPdfFontSet;
class TPdfImageSet;
class TPdfObjectWriter;
class TTextMeasurer;

// A page's content stream, undeflated, and the resources it names (resource name -> object).
struct TPdfPageContent {
    std::string Ops;
    std::map<std::string, int> Fonts, Images;
};

// Draws the page's items into `content`. The glyphs drawn join the file's fonts (font objects are
// numbered on first use and written when the file is finished); a picture's image object is
// written on its first use.
void DrawPdfPage(const TPageModel& model, const TPage& page, TPdfPageContent& content, TPdfObjectWriter& objects,
                 TPdfFontSet& fonts, TPdfImageSet& images, TTextMeasurer& measurer);

// The paper's size in points (A4 as PDF gives it).
double PdfPageWidth(const TPageModel& model);
double PdfPageHeight(const TPageModel& model);
