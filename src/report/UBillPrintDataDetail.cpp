#include "UBillPrintDataDetail.h"

#include "UBillReport.h"

TDataDetail::TDataDetail(TBillReport& report, TBand* headerBand, TSubDetailBand* subDetailBand, int left,
                         int rowHeight, int recordType, int headerLines, const std::string& tableName)
    : HeaderBand(headerBand), SubDetailBand(subDetailBand), DataTop(-2), NxtLeft(left), RowHeight(rowHeight) {
    SubDetailBand->TableName = tableName;
    // The header row sits at the bottom of the header band; the first data row's frame
    // overlaps its bottom line.
    HdrTop = HeaderBand->Height - RowHeight - 1;
    if (recordType == 1) throw EBillPrintError("暂时不支持");
    if (recordType < 2 || recordType > 6) throw EBillPrintError("没有数据");
    Table = report.DetailSource(recordType);
    HeaderLines = headerLines;
    if (HeaderLines != 1) HdrTop -= 10;  // a two-line header starts 10 px higher
    Columns = 0;
    SecondLines = 0;
}

void TDataDetail::AddColumn(const std::string& caption, TAlign alignment, int width, int column,
                            const std::string& secondLine, TCellKind kind) {
    if (Columns >= MaxColumns) throw EBillPrintError("明细表最多只能有25列");
    if (!secondLine.empty() && SecondLines >= MaxSecondLines)
        throw EBillPrintError("明细表表头最多只能有11个第二行标题");

    const int L = NxtLeft, w = width, H = RowHeight, T = HdrTop;
    const std::string n = std::to_string(Columns + 1);
    const size_t i = static_cast<size_t>(Columns);

    // The header frame of a two-line header is 11 px taller, so it reaches the band's last row.
    auto frame = std::make_unique<TShape>("hdrFrame" + n, L, T, w, HeaderLines == 1 ? H : H + 11);
    frame->Kind = TShapeKind::Rectangle;

    auto cap = std::make_unique<TLabel>("hdrCaption" + n, L + 2, T + 5, w - 2, H - 6);
    cap->Caption = caption;
    cap->Alignment = TAlign::Center;
    cap->AutoSize = true;
    cap->WordWrap = true;

    // A row that grows for a long text takes its frames down with it; every cell's text stays in
    // the middle of the row.
    auto dataFrame = std::make_unique<TShape>("dataFrame" + n, L, DataTop, w, H);
    dataFrame->Kind = TShapeKind::Rectangle;
    dataFrame->OnGrow = TGrowAnchor::Stretch;

    auto text = std::make_unique<TFieldText>("dataText" + n, L + 2, DataTop + 5, w - 5, H - 6);
    text->AutoSize = false;
    text->WordWrap = true;
    text->Alignment = alignment;
    text->Source = Table;
    text->Field = "c_col" + std::to_string(column);
    text->Subject = caption + secondLine;
    text->OnGrow = TGrowAnchor::Middle;
    text->Figure = kind == TCellKind::Figure;
    text->GrowLines = kind == TCellKind::Text ? MaxCellLines : 1;

    OwnHeaderFrames[i] = std::move(frame);
    OwnHeaderCaptions[i] = std::move(cap);
    OwnDataFrames[i] = std::move(dataFrame);
    OwnDataTexts[i] = std::move(text);
    ++Columns;

    if (!secondLine.empty()) {
        const size_t s = static_cast<size_t>(SecondLines);
        auto second = std::make_unique<TLabel>("secondLine" + std::to_string(SecondLines + 1), L + 2, T + 18,
                                                 w - 2, H - 18);
        second->Caption = secondLine;
        second->Alignment = TAlign::Center;
        second->AutoSize = true;
        second->WordWrap = true;
        OwnSecondLines[s] = std::move(second);
        ++SecondLines;
    }

    // The next cell's left border lies on this cell's right border.
    NxtLeft = L + w - 1;
}

void TDataDetail::Attach() {
    SubDetailBand->Source = Table;
    for (size_t i = 0; i < static_cast<size_t>(Columns); ++i) {
        if (OwnHeaderFrames[i]) HeaderBand->Add(std::move(OwnHeaderFrames[i]));
        if (OwnHeaderCaptions[i]) HeaderBand->Add(std::move(OwnHeaderCaptions[i]));
        if (OwnDataFrames[i]) SubDetailBand->Add(std::move(OwnDataFrames[i]));
        if (OwnDataTexts[i]) SubDetailBand->Add(std::move(OwnDataTexts[i]));
    }
    for (size_t s = 0; s < static_cast<size_t>(SecondLines); ++s)
        if (OwnSecondLines[s]) HeaderBand->Add(std::move(OwnSecondLines[s]));
}
