// Pieces that several bill layouts share: the page header's document name, the contact note at
// the top of a letter, the title that master field 34 may replace, and tables built from a list
// of columns.
#pragma once

#include <initializer_list>
#include <string>

#include "../report/UBillPrintDataDetail.h"
#include "../report/UBillReport.h"

namespace billcommon {

// The face and sizes the layouts use again and again.
TFont Song(double size, bool bold = false);
TFont YaHei(double size, bool bold = false);

// The page header band (81 px) with the document's name in white 16 pt bold: it is part of the
// page as laid out, though it does not show on white paper.
TBand* AddPageHeader(TReport& report, const std::string& bandName, const std::string& caption, int left,
                       int width);

// The contact note: "联系方式若有变动…" on two lines, the hotline number printed into the gap of
// thirteen spaces of the first line, the customer-service address and postcode on the second.
// QRLabel31 and QRLabel33 lie at `top`, QRLabel32 17 px lower.
void AddContactNote(TBand* band, int top = 9);

// Master field 34, when it is not blank, replaces the document title; it prints as stored.
void ApplyTitleOverride(TLabel* title, const std::string& field34);

// A heading picture element (the 温馨提示 badge) at its own size.
TPicture* AddHeadingPicture(TBand* band, const std::string& name, int left, int top);

// The account grid of the two account-opening confirmations: captions and values in cells that
// share their borders. The two grids differ only in the heights of the section captions and the
// values.
struct TAccountGrid {
    int SectionCaptionHeight = 14;
    int ValueHeight = 14;

    // A caption: bold, centred in a fixed box 4 px inside its cell.
    TLabel* Caption(TBand* band, const std::string& name, int left, int top, const std::string& text) const;
    // The caption of a section of the grid (账户信息, 联系方式): bold, centred, sized to its text.
    TLabel* SectionCaption(TBand* band, const std::string& name, int left, int top, const std::string& text) const;
    // A value: one line, 10 px inside its cell, that grows to the right with its text up to 4 px
    // before its cell's right border (`cellRight`, the border's column), condensed past that. Its
    // design text is its own name; the before-print handler always replaces it.
    TLabel* Value(TBand* band, const std::string& name, int left, int top, int width, int cellRight) const;
};

// One column of a built table, left to right. A column holds figures unless made by Text.
struct TTableColumn {
    std::string Caption;
    int Width = 0;
    int Column = 0;                  // c_colN of the detail table
    std::string SecondLine = "";     // second header line, or none
    TAlign Alignment = TAlign::Center;
    TCellKind Kind = TCellKind::Figure;
};

// A column of texts (names, agencies, kinds of business): a long one grows its row.
TTableColumn Text(const std::string& caption, int width, int column);

// Builds a ruled table with rows 21 px high: its header row at the foot of `headerBand`, one
// row per record of `recordType` on `subDetail`. `tableName` is what messages call the table.
// Returns where the header row starts on `headerBand`.
int BuildTable(TBillReport& report, TBand* headerBand, TSubDetailBand* subDetail, int left, int recordType,
               int headerLines, const std::string& tableName, std::initializer_list<TTableColumn> columns);

// A table for ContinueTables: its sub-detail band and where its heading row starts on its header
// band.
struct TContinuedTable {
    TSubDetailBand* Table = nullptr;
    int HeadingTop = 0;
};

// When the report continues its tables (the profile's continuation_headings): every page one of
// these tables moves on to opens, under the page header, with the text of `title` followed by
// `mark` ("（续）"), in the title's face and across its width, and among the table's rows with
// its heading row again. Otherwise it does nothing and the layout stays exactly as designed.
// Called once the title's text is final.
void ContinueTables(TBillReport& report, const TLabel& title, const std::string& mark,
                    std::initializer_list<TContinuedTable> tables);

}  // namespace billcommon
