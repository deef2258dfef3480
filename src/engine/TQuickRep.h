// The banded report engine's layout model: a report with its page setup, its bands in print
// order and the printed elements on each band. The engine knows nothing of bills or job files;
// data-bound texts read their values through TReportDataSource.
//
// Units: report pixels, 96 per inch, relative to the top-left corner of the element's band.
// Texts are UTF-8.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TPageModel.h"

// RGB colour, 0xRRGGBB.
using TColor = std::uint32_t;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clSilver = 0xC0C0C0;

enum class TAlignment { taLeftJustify, taRightJustify, taCenter };

// A font as the layouts name it: the original face name ("宋体", "黑体", "微软雅黑", "Arial", ...),
// the size in points (9 pt is 12 report pixels), bold, colour.
struct TFont {
    std::string Name = "宋体";
    double Size = 9;
    bool Bold = false;
    TColor Color = clBlack;
    bool operator==(const TFont&) const = default;
};

// What a data-bound text reads: rows in order, a column's text by name, already UTF-8.
class TReportDataSource {
public:
    virtual ~TReportDataSource() = default;
    virtual int RecordCount() const = 0;
    virtual std::string FieldText(int row, const std::string& field) const = 0;
};

class TQRBand;

class TReportElement {
public:
    std::string Name;
    int Left = 0, Top = 0, Width = 0, Height = 0;
    bool Enabled = true;
    TQRBand* Parent = nullptr;  // set when a band takes the element

    TReportElement() = default;
    TReportElement(std::string name, int left, int top, int width, int height)
        : Name(std::move(name)), Left(left), Top(top), Width(width), Height(height) {}
    virtual ~TReportElement() = default;
    void SetBounds(int left, int top, int width, int height) {
        Left = left; Top = top; Width = width; Height = height;
    }
};

// A text label. Without a font of its own it prints in its band's font (and that in the report's).
// Auto-size: the label prints on one line and takes the width of its text, keeping its left edge
// (left-aligned), its centre (centred) or its right edge (right-aligned); a box lower than one text
// line is raised to one line. Without auto-size the box keeps its size and the text wraps inside
// it when WordWrap is on.
class TQRLabel : public TReportElement {
public:
    std::string Caption;
    std::optional<TFont> Font;
    TAlignment Alignment = TAlignment::taLeftJustify;
    bool AutoSize = true;
    bool WordWrap = true;
    TColor Color = clWhite;     // ground colour
    bool Transparent = false;   // labels are opaque unless this is set

    using TReportElement::TReportElement;
};

// A data-bound text: one column of the current row of its data source. Fixed size by default.
class TQRDBText : public TQRLabel {
public:
    const TReportDataSource* DataSet = nullptr;
    std::string DataField;

    TQRDBText() { AutoSize = false; }
    TQRDBText(std::string name, int left, int top, int width, int height)
        : TQRLabel(std::move(name), left, top, width, height) { AutoSize = false; }
};

enum class TShapeType { qrsRectangle, qrsHorLine };

// A shape: a rectangle with a 1-px outline covering columns L..L+W-1 and rows T..T+H-1, filled
// with BrushColor; or a horizontal line (a 1-px rule through the box's vertical middle).
class TQRShape : public TReportElement {
public:
    TShapeType Shape = TShapeType::qrsRectangle;
    TColor PenColor = clBlack;
    int PenWidth = 1;
    TColor BrushColor = clWhite;
    bool BrushClear = false;  // no fill

    using TReportElement::TReportElement;
};

// A picture: a bitmap of its own pixels, or JPEG data that is printed (and embedded) as JPEG.
class TQRImage : public TReportElement {
public:
    std::shared_ptr<TBitmap> Bitmap;      // when set, Width x Height pixels
    std::shared_ptr<TJpegData> Jpeg;      // when set, printed at the element's box
    bool AutoSize = false;                // takes the picture's own size

    using TReportElement::TReportElement;
    // A white bitmap of the element's size (one bitmap pixel per report pixel).
    TBitmap& NewBitmap();
};

enum class TBandKind { rbPageHeader, rbTitle, rbGroupHeader, rbSubDetail, rbGroupFooter, rbSummary, rbPageFooter };

class TQRBand {
public:
    std::string Name;
    TBandKind BandType = TBandKind::rbTitle;
    int Height = 0;
    int Width = 756;
    std::optional<TFont> Font;     // none: the report's font
    bool ForceNewPage = false;     // a group header that starts a new page
    bool Enabled = true;
    // Called before each printing of the band (for a sub-detail: before each row); clearing the
    // flag suppresses that printing.
    std::function<void(TQRBand& sender, bool& printBand)> BeforePrint;

    TQRBand(std::string name, TBandKind kind, int height)
        : Name(std::move(name)), BandType(kind), Height(height) {}
    virtual ~TQRBand() = default;
    TQRBand(const TQRBand&) = delete;
    TQRBand& operator=(const TQRBand&) = delete;

    // Takes ownership; later elements print over earlier ones. Returns the element.
    template <class T>
    T* Add(std::unique_ptr<T> element) {
        T* raw = element.get();
        raw->Parent = this;
        Elements.push_back(std::move(element));
        return raw;
    }
    // Creates an element on the band.
    template <class T, class... Args>
    T* Make(Args&&... args) { return Add(std::make_unique<T>(std::forward<Args>(args)...)); }
    // Takes an element off the band and destroys it; nothing happens for an element not on it.
    void Remove(const TReportElement* element);
    const std::vector<std::unique_ptr<TReportElement>>& Children() const { return Elements; }
    TReportElement* FindChild(const std::string& name) const;

private:
    std::vector<std::unique_ptr<TReportElement>> Elements;
};

// A sub-detail band prints once per record of its data set, between its header and footer bands.
class TQRSubDetail : public TQRBand {
public:
    TQRBand* HeaderBand = nullptr;
    TQRBand* FooterBand = nullptr;
    const TReportDataSource* DataSet = nullptr;  // none: prints once, as for one record
    bool PrintIfEmpty = true;                    // header and footer print also for no rows

    TQRSubDetail(std::string name, int height) : TQRBand(std::move(name), TBandKind::rbSubDetail, height) {}
};

// Page setup in tenths of a millimetre, as the layouts store it.
struct TPageSetup {
    int PaperWidth = 2100;
    int PaperLength = 2970;
    int TopMargin = 100;
    int BottomMargin = 100;
    int LeftMargin = 50;
    int RightMargin = 50;
};

class TTextMeasurer;

// A report: page setup, font, bands and the report-level events. Prepare() runs one generation:
// the before-print event, then composition of the bands into pages.
class TQuickRep {
public:
    TPageSetup Page;
    TFont Font;  // the report's font: 宋体 9 pt unless a layout says otherwise
    std::string ReportTitle;
    std::function<void()> BeforePrint;
    std::function<void()> AfterPrint;

    TQuickRep() = default;
    virtual ~TQuickRep() = default;
    TQuickRep(const TQuickRep&) = delete;
    TQuickRep& operator=(const TQuickRep&) = delete;

    TQRBand* AddBand(std::string name, TBandKind kind, int height);
    TQRSubDetail* AddSubDetail(std::string name, int height, TQRBand* header, TQRBand* footer);
    const std::vector<std::unique_ptr<TQRBand>>& Bands() const { return BandList; }
    TQRBand* FindBand(const std::string& name) const;
    void ClearBands() { BandList.clear(); }

    // The printable area in report pixels: 756 wide, and the paper length less the top and
    // bottom margins, in whole pixels (277 mm is 1046 px).
    int PrintableWidth() const;
    int PrintableHeight() const;

    // One generation of the pages: BeforePrint, then the bands by the band model.
    TPageModel Prepare(TTextMeasurer& measurer);
    // Called by an output device once a generation has been handed to the printer.
    void NotifyPrinted() { if (AfterPrint) AfterPrint(); }

private:
    std::vector<std::unique_ptr<TQRBand>> BandList;
};
