// The detail table builder: a ruled table laid out at print time, its header row on a group
// header band and one framed row per record on a sub-detail band.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "../engine/TLayoutModel.h"

class TBillReport;
class TTableSource;

// What a table's cell holds. A text (a name, an agency, a kind of business) that does not fit its
// width grows its row to two or three lines; a figure (an amount, a share count, a price, a date,
// a code) stays on one line, condensed if need be, and fails the document rather than be cut.
enum class TCellKind { Text, Figure };

// The most lines a text cell grows its row to.
inline constexpr int MaxCellLines = 3;

class TDataDetail {
public:
    // Throws EBillPrintError "暂时不支持" for record type 1, "没有数据" outside 1..6.
    // headerLines 1 gives a one-line header; any other value the two-line one.
    // tableName is what messages about a row call the table ("认购确认明细").
    TDataDetail(TBillReport& report, TBand* headerBand, TSubDetailBand* subDetailBand, int left,
                int rowHeight, int recordType, int headerLines, const std::string& tableName = "");
    TDataDetail(const TDataDetail&) = delete;
    TDataDetail& operator=(const TDataDetail&) = delete;

    // One cell at the right of the table: its header caption (centred), the alignment of its
    // data text, its width with both border lines, the detail column c_col<column> it shows, and
    // an optional second header line, and what its cells hold. Throws EBillPrintError past 25
    // columns or 11 second lines.
    void AddColumn(const std::string& caption, TAlign alignment, int width, int column,
                   const std::string& secondLine = "", TCellKind kind = TCellKind::Text);
    // Binds the table to the sub-detail band and hands every element to its band (once).
    void Attach();
    // Where the header row starts on the header band (a two-line one 10 px higher).
    int HeadingTop() const { return HdrTop; }

    static constexpr int MaxColumns = 25;
    static constexpr int MaxSecondLines = 11;

private:
    int Columns = 0;
    int SecondLines = 0;
    TBand* HeaderBand = nullptr;
    TSubDetailBand* SubDetailBand = nullptr;
    int HdrTop = 0;
    int DataTop = -2;
    int NxtLeft = 0;
    int RowHeight = 0;
    const TTableSource* Table = nullptr;
    int HeaderLines = 1;

    // Elements made without a band; Attach hands them over in band order.
    std::array<std::unique_ptr<TShape>, MaxColumns> OwnHeaderFrames;
    std::array<std::unique_ptr<TLabel>, MaxColumns> OwnHeaderCaptions;
    std::array<std::unique_ptr<TShape>, MaxColumns> OwnDataFrames;
    std::array<std::unique_ptr<TFieldText>, MaxColumns> OwnDataTexts;
    std::array<std::unique_ptr<TLabel>, MaxSecondLines> OwnSecondLines;
};
