// A small bill report for the report tests: a title band for the contact unit, two table sections
// (record types 2 and 3) and a page footer, laid out as the statements lay theirs out.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "report/UBillContactUnit.h"
#include "report/UBillPrintDataDetail.h"
#include "report/UBillReport.h"

namespace reporttest {

class TFakeReport : public TBillReport {
public:
    TBand* TitleBand1 = nullptr;
    TBand* Header1 = nullptr;
    TSubDetailBand* QRSubDetail1 = nullptr;
    TBand* Footer1 = nullptr;
    TBand* Header2 = nullptr;
    TSubDetailBand* QRSubDetail2 = nullptr;
    TBand* Footer2 = nullptr;

    int Header1Height = 142;  // one-line table header
    int Header2Height = 59;   // two-line table header
    bool WithContactUnit = true;
    bool WithTables = true;
    int BeforePrintRuns = 0;

    using TBillReport::ContactUnit;
    using TBillReport::QuickRepAfterPrint;

    // The design-time layout alone, for tests that build on the bands themselves.
    void BuildLayout() {
        ClearBands();
        CreateLayout();
    }

protected:
    void CreateLayout() override {
        TitleBand1 = AddBand("TitleBand1", TBandKind::Title, 283);
        Header1 = AddBand("Header1", TBandKind::GroupHeader, Header1Height);
        Footer1 = AddBand("Footer1", TBandKind::GroupFooter, 33);
        QRSubDetail1 = AddSubDetail("QRSubDetail1", 20, Header1, Footer1);
        QRSubDetail1->BeforePrint = &TBillReport::SubDetailBeforePrint;
        Header2 = AddBand("Header2", TBandKind::GroupHeader, Header2Height);
        Footer2 = AddBand("Footer2", TBandKind::GroupFooter, 28);
        QRSubDetail2 = AddSubDetail("QRSubDetail2", 20, Header2, Footer2);
        QRSubDetail2->BeforePrint = &TBillReport::SubDetailBeforePrint;

        auto* greeting = Header1->Make<TLabel>("qrlblText1", 13, 81, 131, 16);
        greeting->Caption = "尊敬的%s投资者：";
        auto* leadIn = Header2->Make<TLabel>("qrlblText5", 38, 2, 217, 13);
        leadIn->Caption = "以下是您自%s至%s的基金交易明细记录：";
    }

    void QuickRepBeforePrint() override {
        ++BeforePrintRuns;
        auto* greeting = Label("qrlblText1");
        greeting->Caption = FormatTemplate(greeting->Caption, {Master(0)});
        auto* leadIn = Label("qrlblText5");
        leadIn->Caption = FormatTemplate(leadIn->Caption, {FormatDateText(PeriodBeginText(), 2),
                                                           FormatDateText(PeriodEndText(), 2)});
        if (WithTables) {
            TDataDetail holdings(*this, Header1, QRSubDetail1, 11, 21, 2, 1);
            holdings.AddColumn("基金名称", TAlign::Center, 128, 3);
            holdings.AddColumn("基金代码", TAlign::Center, 55, 2);
            holdings.Attach();
            TDataDetail trades(*this, Header2, QRSubDetail2, 11, 21, 3, 2);
            trades.AddColumn("基金名称", TAlign::Left, 128, 11, "(名称)");
            trades.AddColumn("确认金额", TAlign::Right, 117, 13, "(元)");
            trades.Attach();
        }
        if (WithContactUnit) {
            ContactUnit = std::make_unique<TBillContactUnit>(*Storage, 1, false);
            ContactUnit->PlaceOn(TitleBand1);
        }
    }
};

// A master record with the card's and the mailing block's fields (UTF-8 in the test).
inline std::string Master(const std::string& name, const std::string& address = "上海市黄浦区中山东一路1号",
                          const std::string& addressee = "张三 先生 收", const std::string& postcode = "200002",
                          const std::string& account = "QL0012345678") {
    return testsupport::MasterRecord({{4, addressee}, {5, address}, {6, postcode}, {7, name}, {42, account}});
}

// Job lines: bill type, output mode, period, then the given records.
inline std::vector<std::string> Job(std::vector<std::string> records, const std::string& begin = "20140101",
                                    const std::string& end = "20140812") {
    std::vector<std::string> lines{"1", "0", begin, end};
    for (auto& r : records) lines.push_back(std::move(r));
    return lines;
}

// Names of a band's elements in paint order.
inline std::vector<std::string> ChildNames(const TBand& band) {
    std::vector<std::string> names;
    for (const auto& e : band.Elements()) names.push_back(e->Name);
    return names;
}

// Runs of black pixels along one row (or one column) of a bitmap: (start, length).
inline std::vector<std::pair<int, int>> RowRuns(const TBitmap& b, int y) {
    std::vector<std::pair<int, int>> runs;
    for (int x = 0; x < b.Width; ++x) {
        if (b.At(x, y) != 0) continue;
        if (!runs.empty() && runs.back().first + runs.back().second == x) ++runs.back().second;
        else runs.emplace_back(x, 1);
    }
    return runs;
}

inline std::vector<std::pair<int, int>> ColumnRuns(const TBitmap& b, int x) {
    std::vector<std::pair<int, int>> runs;
    for (int y = 0; y < b.Height; ++y) {
        if (b.At(x, y) != 0) continue;
        if (!runs.empty() && runs.back().first + runs.back().second == y) ++runs.back().second;
        else runs.emplace_back(y, 1);
    }
    return runs;
}

// Dashes of 8 starting at `first`, every 12 px, `count` of them; the last one `lastLength` long.
inline std::vector<std::pair<int, int>> Dashes(int first, int count, int lastLength = 8) {
    std::vector<std::pair<int, int>> runs;
    for (int i = 0; i < count; ++i) runs.emplace_back(first + 12 * i, i == count - 1 ? lastLength : 8);
    return runs;
}

inline int BlackCount(const TBitmap& b) {
    int n = 0;
    for (auto p : b.Pixels) n += p == 0;
    return n;
}

}  // namespace reporttest
