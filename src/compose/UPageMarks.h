// Page marks: every page of a document that goes out says which document and page it is, so that
// a sheet that falls out of an inserter or is swapped into another envelope can be told. They are
// added to the composed pages once the document has its ID, before any output, so the printed,
// mailed and archived copies carry the same marks. Marking adds items to each page, after the
// page's own; it never moves or changes an item that is there.
#pragma once

#include <string>

#include "../engine/TPageMarks.h"
#include "../engine/TPageModel.h"

class TTextMeasurer;

// Where the marks go on the sheet, in tenths of a millimetre from the paper's top-left corner.
// The bottom margin holds nothing printed on any page of any document (the lowest text ends
// 275.1 mm from the top; the page footer's white ground reaches 286.8 mm, and the marks lie on
// it), and is far from the envelope window (25–125 × 30–80 mm), the card and its cut line (in
// the top third of the first page) and the reprint mark (top right margin).
namespace pagemarks {
// The line "第 i 页 共 n 页  ID": 7 pt, centred on the sheet, its top 283 mm from the top.
inline constexpr int TextTop = 2830;
inline constexpr double TextSize = 7;
inline constexpr const char* TextFont = "宋体";
// The Data Matrix (ECC 200, 22 × 22 modules whatever the page numbers, so it is the same size on
// every page): a module of 2 report pixels (0.53 mm, for an inserter's camera), with a quiet zone
// of 2 modules of white all round in the picture itself. Its picture's right edge is 10 mm from
// the paper's right edge, as the reprint mark's is, its bottom edge 7 mm from the paper's foot.
inline constexpr int CodeModules = 22;
inline constexpr int ModulePixels = 2;
inline constexpr int QuietModules = 2;
inline constexpr int CodePixels = (CodeModules + 2 * QuietModules) * ModulePixels;  // 52 px, 13.8 mm
inline constexpr int CodeRight = 2000;
inline constexpr int CodeBottom = 2900;
// The band and element names of the marks' items.
inline constexpr const char* Band = "PageMarks";
inline constexpr const char* TextElement = "lblPageMark";
inline constexpr const char* CodeElement = "imgPageCode";
}  // namespace pagemarks

// The line a page carries: "第 2 页 共 13 页  20270104-K7Q2M9XW4P" (the ID left out when empty).
std::string PageMarkText(int page, int pages, const std::string& documentId);
// What the Data Matrix holds: the ID, the page and the number of pages, one blank between them
// ("20270104-K7Q2M9XW4P 2 13"). Nothing of the customer.
std::string PageMarkCode(int page, int pages, const std::string& documentId);
// The Data Matrix of a content as a picture, one pixel per report pixel, quiet zone included.
// Throws EEngineError when the content does not fit the symbol.
TBitmap PageCodeBitmap(const std::string& content);
// The Data Matrix module's entry point (billprint-datamatrix.so, libdmtx): PageCodeBitmap's work.
extern "C" void BillPrintPageCodeBitmap(const std::string& content, TBitmap& bitmap);

// Adds the marks to every page (None: leaves the pages as they are). The text is measured by
// measurer, as the outputs will shape it.
void MarkPages(TPageModel& pages, TPageMarks marks, TTextMeasurer& measurer);
