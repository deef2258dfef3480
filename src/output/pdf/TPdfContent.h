// The content of a PDF page: the page model's items as PDF operators, item by item, as the
// painter draws them. Texts are the glyph runs pango shaped for the measurer's layouts, shown in
// the file's CID fonts; rules, boxes and fills are path operators; pictures are image objects.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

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

// The texts a file's pages drew, by everything their operators depend on (the text, its box and
// style, the graphics state it met): the same text drawn again in the same file writes the same
// operators. Only for documents that draw with the file's own fonts (a kept subset chosen for a
// document would give its glyphs other CIDs): the writer clears it then.
struct TPdfTextMemo {
    struct TDrawn {
        std::string Ops;
        std::vector<std::pair<std::string, int>> Fonts;  // the page resources it names
        bool HasFill = false, HasStroke = false;         // the graphics state it leaves
        std::uint32_t FillColor = 0, StrokeColor = 0;
        double LineWidth = 1;
    };
    static constexpr size_t MaxTexts = 8192;
    bool Enabled = true;
    std::unordered_map<std::string, TDrawn> Texts;
    std::string Key;  // the key of the text looked up last
};

// Draws the page's items into `content`. The glyphs drawn join the file's fonts (font objects are
// numbered on first use and written when the file is finished); a picture's image object is
// written on its first use. `memo`, when given, belongs to the file.
void DrawPdfPage(const TPageModel& model, const TPage& page, TPdfPageContent& content, TPdfObjectWriter& objects,
                 TPdfFontSet& fonts, TPdfImageSet& images, TTextMeasurer& measurer, TPdfTextMemo* memo = nullptr);

// The paper's size in points (A4 as PDF gives it).
double PdfPageWidth(const TPageModel& model);
double PdfPageHeight(const TPageModel& model);
