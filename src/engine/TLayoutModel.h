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

// A font as the layouts name it: the original face name ("宋体", "黑体", "微软雅黑", "Arial", ...),
// the size in points (9 pt is 12 report pixels), bold, colour.
struct TFont {
    std::string Name = "宋体";
    double Size = 9;
    bool Bold = false;
    TColor Color = ColorBlack;
    bool operator==(const TFont&) const = default;
};

// What a data-bound text reads: rows in order, a column's text by name, already UTF-8.
class TReportDataSource {
public:
    virtual ~TReportDataSource() = default;
    virtual int RecordCount() const = 0;
    virtual std::string FieldText(int row, const std::string& field) const = 0;
};

class TBand;
class TLabel;
class TFieldText;
class TShape;
class TPicture;

// Whoever handles elements by kind implements one Visit for each kind, so that a new kind of
// element fails to compile until every handler knows it.
class TElementVisitor {
public:
    virtual ~TElementVisitor() = default;
    virtual void Visit(const TLabel& label) = 0;
    virtual void Visit(const TFieldText& text) = 0;
    virtual void Visit(const TShape& shape) = 0;
    virtual void Visit(const TPicture& picture) = 0;
};

// How an element follows its band when a row grows taller than its design height to hold a
// text of several lines (TLabel::GrowLines).
enum class TGrowAnchor {
    Top,      // stays where it is, its size kept (a growing text takes its own lines' height)
    Stretch,  // its bottom moves down with the band's (a row's frame)
    Middle,   // moves down by half the growth, keeping its place in the middle of the row
};

class TReportElement {
public:
    std::string Name;
    int Left = 0, Top = 0, Width = 0, Height = 0;
    bool Enabled = true;
    TBand* Parent = nullptr;  // set when a band takes the element
    // What the reader of the document calls what this element shows ("基金名称", "客户名称"):
    // messages about its value name it so, never by the element's Name. In a table's row the
    // message adds the table and the row.
    std::string Subject;
    // The whole value of the field this element shows part of (UTF-8); empty: its own text is the
    // whole value. Messages quote it, and a field split over several elements is reported once.
    std::string WholeValue;
    TGrowAnchor OnGrow = TGrowAnchor::Top;

    TReportElement() = default;
    TReportElement(std::string name, int left, int top, int width, int height)
        : Name(std::move(name)), Left(left), Top(top), Width(width), Height(height) {}
    virtual ~TReportElement() = default;
    virtual void Accept(TElementVisitor& visitor) const = 0;
};

// A text label. Without a font of its own it prints in its band's font (and that in the report's).
// Auto-size: the label prints on one line and takes the width of its text, keeping its left edge
// (left-aligned), its centre (centred) or its right edge (right-aligned); a box lower than one text
// line is raised to one line. It grows only as far as its room: from the band's left edge to
// RoomRight (none: the band's right edge, which is the printable area's). Without auto-size the
// box keeps its size and the text wraps inside it when WordWrap is on and the box holds two lines
// or more. A text wider than its room or box prints condensed, or cut visibly past the narrowest
// condensing (TTextMeasurer::FitLine, FitBox).
class TLabel : public TReportElement {
public:
    std::string Caption;
    std::optional<TFont> Font;
    TAlign Alignment = TAlign::Left;
    bool AutoSize = true;
    bool WordWrap = true;
    TColor Color = ColorWhite;     // ground colour
    bool Transparent = false;   // labels are opaque unless this is set
    std::optional<int> RoomRight;  // auto-size: the x its text may not pass
    double Condense = 1;           // the horizontal scale the layout asks for (a paragraph kept whole)
    // A figure (an amount, a share count, a price, a rate, a date, a code, an account or identity
    // number) is never wrapped and never cut: it condenses down to the narrowest scale, and one
    // that does not fit even so fails the document (EValueDoesNotFit).
    bool Figure = false;
    // A fixed one-line box on a sub-detail band whose text does not fit its width at the design
    // size takes up to this many lines, and its row grows to hold them; past that it condenses,
    // and only then is it cut.
    int GrowLines = 1;

    using TReportElement::TReportElement;
    void Accept(TElementVisitor& visitor) const override { visitor.Visit(*this); }
};

// A data-bound text: one column of the current row of its data source. Fixed size by default.
class TFieldText : public TLabel {
public:
    const TReportDataSource* Source = nullptr;
    std::string Field;

    TFieldText() { AutoSize = false; }
    TFieldText(std::string name, int left, int top, int width, int height)
        : TLabel(std::move(name), left, top, width, height) { AutoSize = false; }
    void Accept(TElementVisitor& visitor) const override { visitor.Visit(*this); }
};

enum class TShapeKind { Rectangle, HorizontalLine };

// A shape: a rectangle with a 1-px outline covering columns L..L+W-1 and rows T..T+H-1, filled
// with FillColor; or a horizontal line (a 1-px rule through the box's vertical middle).
class TShape : public TReportElement {
public:
    TShapeKind Kind = TShapeKind::Rectangle;
    TColor OutlineColor = ColorBlack;
    int OutlineWidth = 1;
    TColor FillColor = ColorWhite;
    bool NoFill = false;  // no fill

    using TReportElement::TReportElement;
    void Accept(TElementVisitor& visitor) const override { visitor.Visit(*this); }
};

// A picture: a bitmap of its own pixels, or JPEG data that is printed (and embedded) as JPEG.
class TPicture : public TReportElement {
public:
    std::shared_ptr<const TBitmap> Bitmap;  // when set, Width x Height pixels
    std::shared_ptr<TJpegData> Jpeg;        // when set, printed at the element's box
    bool AutoSize = false;                  // takes the picture's own size

    using TReportElement::TReportElement;
    void Accept(TElementVisitor& visitor) const override { visitor.Visit(*this); }
};

// A continuation band prints only where a sub-detail band that names it continues on a new page
// (TSubDetailBand::ContinuationBand), never in the flow of the bands.
enum class TBandKind { PageHeader, Title, GroupHeader, SubDetail, GroupFooter, Summary, PageFooter, Continuation };

class TBand {
public:
    std::string Name;
    TBandKind Kind = TBandKind::Title;
    int Height = 0;
    int Width = 756;
    std::optional<TFont> Font;     // none: the report's font
    bool StartsOnNewPage = false;     // a group header that starts a new page
    bool Enabled = true;
    // Called before each printing of the band (for a sub-detail: before each row); clearing the
    // flag suppresses that printing.
    std::function<void(TBand& sender, bool& printBand)> BeforePrint;

    TBand(std::string name, TBandKind kind, int height)
        : Name(std::move(name)), Kind(kind), Height(height) {}
    virtual ~TBand() = default;
    TBand(const TBand&) = delete;
    TBand& operator=(const TBand&) = delete;

    // Takes ownership; later elements print over earlier ones. Returns the element.
    template <class T>
    T* Add(std::unique_ptr<T> element) {
        T* raw = element.get();
        raw->Parent = this;
        ElementList.push_back(std::move(element));
        return raw;
    }
    // Creates an element on the band.
    template <class T, class... Args>
    T* Make(Args&&... args) { return Add(std::make_unique<T>(std::forward<Args>(args)...)); }
    // Takes an element off the band and destroys it; nothing happens for an element not on it.
    void Remove(const TReportElement* element);
    const std::vector<std::unique_ptr<TReportElement>>& Elements() const { return ElementList; }
    TReportElement* FindElement(const std::string& name) const;

private:
    std::vector<std::unique_ptr<TReportElement>> ElementList;
};

// A sub-detail band prints once per row of its data source, between its header and footer bands.
class TSubDetailBand : public TBand {
public:
    TBand* HeaderBand = nullptr;
    TBand* FooterBand = nullptr;
    const TReportDataSource* Source = nullptr;  // none: prints once, as for one record
    // The table's name as the document's reader knows it ("认购确认明细"), for messages about a
    // value in one of its rows.
    std::string TableName;
    // What opens a page this section continues on, under the page header, when its header, its
    // rows or its footer move over from the page before: the continuation band (the document's
    // title marked as continued, say); and when its rows run on, under it the header band's rows
    // from RepeatedHeaderTop to its foot (the table's heading row) again, elements that start
    // higher left out, so that the page's first row sits under its heading as on the first page.
    // None and none: the page starts with the band that moved over, as designed.
    TBand* ContinuationBand = nullptr;
    std::optional<int> RepeatedHeaderTop;

    TSubDetailBand(std::string name, int height) : TBand(std::move(name), TBandKind::SubDetail, height) {}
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

// A report: page setup, font, bands and the report-level events. ComposePages (TComposer.h) runs
// one generation: the before-print event, then composition of the bands into pages.
class TReport {
public:
    TPageSetup Page;
    TFont Font;  // the report's font: 宋体 9 pt unless a layout says otherwise
    std::function<void()> BeforePrint;
    std::function<void()> AfterPrint;

    TReport() = default;
    virtual ~TReport() = default;
    TReport(const TReport&) = delete;
    TReport& operator=(const TReport&) = delete;

    TBand* AddBand(std::string name, TBandKind kind, int height);
    TSubDetailBand* AddSubDetail(std::string name, int height, TBand* header, TBand* footer);
    const std::vector<std::unique_ptr<TBand>>& Bands() const { return BandList; }
    void ClearBands() { BandList.clear(); }

    // The printable height in report pixels: the paper length less the top and bottom margins,
    // in whole pixels (277 mm is 1046 px). Bands are 756 px wide.
    int PrintableHeight() const;

    // Called by an output device once a generation has been handed to the printer.
    void NotifyPrinted() { if (AfterPrint) AfterPrint(); }

private:
    std::vector<std::unique_ptr<TBand>> BandList;
};
