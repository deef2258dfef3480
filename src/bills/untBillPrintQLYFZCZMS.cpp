#include "untBillPrintQLYFZCZMS.h"

#include <ctime>
#include <initializer_list>
#include <utility>

#include "../engine/TWrapBox.h"
#include "../report/UBillPrintDataDetail.h"
#include "../engine/TTextMeasurer.h"
#include "../report/ULayout.h"
#include "UBillCommon.h"

namespace {

using layout::DBText;
using layout::HLine;
using layout::Rect;


// A cell of a table's heading row: silver ground, centred, fixed size.
TLabel* HeadingCell(TBand* band, const std::string& name, int left, int top, int width, int height,
                      const std::string& caption, std::optional<TFont> font = std::nullopt) {
    return layout::Label(band, name, left, top, width, height, caption, std::move(font), TAlign::Center, false, ColorSilver);
}

// The issue date when fixed; empty: the clock.
std::string FixedToday;

const char* const ParagraphCN =
    "　　兹证明截至%s，投资者%s先生/女士（开户证件号码：%s 基金账号：%s）持有的青岚远帆基金管理有限公司"
    "管理的开放式证券投资基金的基金份额及该等份额的资产市值如下：";
const char* const ParagraphEN =
    "This is to certify that,effective as of %s, the account balance and value of fund units held by "
    "Mr./Miss./Mrs. %s (ID: %s  Fund Account: %s), in open-ended funds managed by Qinglan Fund "
    "Management Co.,Ltd, are as follows:";

constexpr int WrapWidthCN = 580;
constexpr int WrapWidthEN = 550;

// Where the heading rows of the holdings start on their header bands.
constexpr int HeadingTopCN = 206;
constexpr int HeadingTopEN = 341;

}  // namespace

std::string TfrmBillPrintQLYFZCZMS::Today() {
    if (!FixedToday.empty()) return FixedToday;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16] = {};
    std::strftime(text, sizeof text, "%Y%m%d", &local);
    return text;
}

void TfrmBillPrintQLYFZCZMS::SetToday(const std::string& yyyymmdd) { FixedToday = yyyymmdd; }

namespace {

// A row of the holdings: its frames grow with a long fund name, which takes up to three lines;
// the figures stay on one line in the middle of the row. The first text is the name.
void HoldingsRow(TSubDetailBand* row, const std::string& tableName,
                 std::initializer_list<std::pair<TFieldText*, const char*>> texts) {
    row->TableName = tableName;
    for (const auto& element : row->Elements()) element->OnGrow = TGrowAnchor::Stretch;
    bool first = true;
    for (const auto& [text, subject] : texts) {
        text->Subject = subject;
        text->OnGrow = TGrowAnchor::Middle;
        text->Figure = !first;
        text->GrowLines = first ? MaxCellLines : 1;
        first = false;
    }
}

}  // namespace

void TfrmBillPrintQLYFZCZMS::CreateLayout() {
    const TFont title = layout::Font("宋体", 14, true);
    const TFont bold = layout::Font("宋体", 9, true);

    // The first page opens with blank space.
    QRBand1 = AddBand("QRBand1", TBandKind::Title, 135);

    // The Chinese certificate: header, one row per holding, footer.
    QRBand2 = AddBand("QRBand2", TBandKind::GroupHeader, 239);
    layout::Label(QRBand2, "lblTitleCN", 4, 7, 749, 20, "基金账户余额证明书", title, TAlign::Center, false);
    QRLabel12 = layout::Label(QRBand2, "QRLabel12", 514, 49, 67, 13, "");
    QRLabel12->Subject = "证明书编号";
    QRLabel12->Figure = true;
    layout::Label(QRBand2, "qrlbl2", 98, 85, 49, 13, "敬启者：");
    QRLabel1 = layout::Label(QRBand2, "QRLabel1", 98, 124, 49, 13, "");
    QRLabel2 = layout::Label(QRBand2, "QRLabel2", 98, 146, 49, 13, "");
    QRLabel3 = layout::Label(QRBand2, "QRLabel3", 98, 168, 49, 13, "");
    // A fourth line of the paragraph, where the row step leaves room above the heading row.
    QRLabel4 = layout::Label(QRBand2, "QRLabel4", 98, 190, 49, 13, "");
    Rect(QRBand2, "QRShape1", 90, HeadingTopCN, 162, 33, ColorSilver);
    Rect(QRBand2, "QRShape2", 251, HeadingTopCN, 139, 33, ColorSilver);
    Rect(QRBand2, "QRShape3", 389, HeadingTopCN, 103, 33, ColorSilver);
    Rect(QRBand2, "qrs1", 491, HeadingTopCN, 165, 33, ColorSilver);
    HeadingCell(QRBand2, "QRLabel6", 94, 216, 154, 13, "基金名称");
    HeadingCell(QRBand2, "QRLabel7", 256, 216, 129, 13, "基金份额（份）");
    HeadingCell(QRBand2, "QRLabel8", 396, 210, 93, 13, "基金份额净值");
    HeadingCell(QRBand2, "QRLabel9", 394, 224, 94, 13, "（元）");
    HeadingCell(QRBand2, "QRLabel10", 498, 210, 151, 13, "持有基金的市值");
    HeadingCell(QRBand2, "QRLabel11", 498, 224, 152, 13, "（元）");

    QRSubDetail1 = AddSubDetail("QRSubDetail1", 19, QRBand2, nullptr);
    QRSubDetail1->BeforePrint = &TBillReport::SubDetailBeforePrint;
    Rect(QRSubDetail1, "QRShape7", 90, -1, 162, 21);
    Rect(QRSubDetail1, "QRShape6", 251, -1, 139, 21);
    Rect(QRSubDetail1, "QRShape5", 389, -1, 103, 21);
    Rect(QRSubDetail1, "QRShape4", 491, -1, 165, 21);
    dbeFundName = DBText(QRSubDetail1, "dbeFundName", 98, 3, 149, 13, nullptr, "c_col3");
    dbeShares = DBText(QRSubDetail1, "dbeShares", 257, 3, 128, 13, nullptr, "c_col6");
    dbeNetValue = DBText(QRSubDetail1, "dbeNetValue", 393, 3, 94, 13, nullptr, "c_col10");
    dbeBalance = DBText(QRSubDetail1, "dbeBalance", 497, 3, 151, 13, nullptr, "c_col12");
    HoldingsRow(QRSubDetail1, "余额证明书", {{dbeFundName, "基金名称"}, {dbeShares, "基金份额（份）"},
                                             {dbeNetValue, "基金份额净值（元）"}, {dbeBalance, "持有基金的市值（元）"}});

    QRBand4 = AddBand("QRBand4", TBandKind::GroupFooter, 268);
    QRSubDetail1->FooterBand = QRBand4;
    HLine(QRBand4, "lines", 90, -1, 565);
    layout::Label(QRBand4, "QRLabel15", 131, 30, 493, 13, "本证明书仅证明在上述截止日期该投资者所持有的基金份额及该等份额的资产市值，并不作为");
    layout::Label(QRBand4, "QRLabel16", 106, 55, 517, 13, "该投资者持有基金份额的权利凭证。对本证明书中任何内容的添加、修改、涂改均使本证明无效。");
    layout::Label(QRBand4, "QRLabel17", 131, 102, 445, 13, "本证明书仅向您出具，并应严格保密。本证明书并不导致本公司承担任何法律责任。");
    layout::Label(QRBand4, "QRLabel18", 390, 192, 253, 13, "青岚远帆基金管理有限公司（注册登记业务章）");
    lblCurrentDate = layout::Label(QRBand4, "lblCurrentDate", 392, 219, 251, 13, "", std::nullopt, TAlign::Right, false);
    lblCurrentDate->Subject = "证明书日期";
    lblCurrentDate->Figure = true;
    for (TLabel* line : {QRLabel1, QRLabel2, QRLabel3, QRLabel4}) line->Subject = "证明书正文";

    // The English certificate, on a page of its own: the same vertical layout as the first page.
    QRBand3 = AddBand("QRBand3", TBandKind::GroupHeader, 374);
    QRBand3->StartsOnNewPage = true;
    layout::Label(QRBand3, "lblTitleEN", 4, 142, 749, 20, "Certificate of Account Balance", title, TAlign::Center, false);
    QRLabel19 = layout::Label(QRBand3, "QRLabel19", 514, 184, 67, 17, "");
    QRLabel19->Subject = "Reference No.";
    QRLabel19->Figure = true;
    layout::Label(QRBand3, "QRLabel13", 66, 220, 139, 13, "To Whom It May Concern,");
    QRLabel1EN = layout::Label(QRBand3, "QRLabel1EN", 66, 259, 61, 13, "");
    QRLabel2EN = layout::Label(QRBand3, "QRLabel2EN", 66, 281, 61, 13, "");
    QRLabel3EN = layout::Label(QRBand3, "QRLabel3EN", 66, 303, 61, 13, "");
    QRLabel4EN = layout::Label(QRBand3, "QRLabel4EN", 66, 325, 61, 13, "");
    Rect(QRBand3, "QRShape8", 66, HeadingTopEN, 176, 33, ColorSilver);
    Rect(QRBand3, "QRShape9", 241, HeadingTopEN, 139, 33, ColorSilver);
    Rect(QRBand3, "QRShape10", 379, HeadingTopEN, 121, 33, ColorSilver);
    Rect(QRBand3, "QRShape11", 499, HeadingTopEN, 186, 33, ColorSilver);
    HeadingCell(QRBand3, "QRLabel27", 70, 351, 168, 13, "Name of Fund", bold);
    HeadingCell(QRBand3, "QRLabel28", 246, 351, 129, 13, "Units", bold);
    HeadingCell(QRBand3, "QRLabel29", 384, 345, 111, 13, "Net Asset Value", bold);
    HeadingCell(QRBand3, "QRLabel30", 384, 359, 112, 13, "Per Unit(RMB)", bold);
    HeadingCell(QRBand3, "QRLabel31", 506, 345, 172, 13, "Total Value of Fund Units", bold);
    HeadingCell(QRBand3, "QRLabel32", 506, 359, 173, 13, "(RMB)", bold);

    QRSubDetail2 = AddSubDetail("QRSubDetail2", 19, QRBand3, nullptr);
    QRSubDetail2->BeforePrint = &TBillReport::SubDetailBeforePrint;
    Rect(QRSubDetail2, "QRShape15", 66, -1, 176, 21);
    Rect(QRSubDetail2, "QRShape14", 241, -1, 139, 21);
    Rect(QRSubDetail2, "QRShape13", 379, -1, 121, 21);
    Rect(QRSubDetail2, "QRShape12", 499, -1, 186, 21);
    dbeFundNameEx = DBText(QRSubDetail2, "dbeFundNameEx", 74, 3, 163, 13, nullptr, "c_col26");
    dbeSharesEx = DBText(QRSubDetail2, "dbeSharesEx", 247, 3, 128, 13, nullptr, "c_col6");
    dbeNetValueEx = DBText(QRSubDetail2, "dbeNetValueEx", 383, 3, 112, 13, nullptr, "c_col10");
    dbeBalanceEx = DBText(QRSubDetail2, "dbeBalanceEx", 505, 3, 172, 13, nullptr, "c_col12");
    HoldingsRow(QRSubDetail2, "Certificate of Account Balance",
                {{dbeFundNameEx, "Name of Fund"}, {dbeSharesEx, "Units"},
                 {dbeNetValueEx, "Net Asset Value Per Unit(RMB)"}, {dbeBalanceEx, "Total Value of Fund Units(RMB)"}});

    QRBand5 = AddBand("QRBand5", TBandKind::GroupFooter, 336);
    QRSubDetail2->FooterBand = QRBand5;
    HLine(QRBand5, "QRShape16", 66, -1, 619);
    layout::Label(QRBand5, "QRLabel35", 55, 30, 643, 13, "This Certificate is only intended to show the number of fund units and total value of the units held by the");
    layout::Label(QRBand5, "QRLabel36", 55, 50, 649, 13, "Investor at the point in time outlined above. This Certificate does not serve as a title voucher of the fund");
    layout::Label(QRBand5, "QRLabel41", 55, 70, 613, 13, "shares held by the Investor. This Certificate will be invalid upon any amendment, change or alteration");
    layout::Label(QRBand5, "QRLabel40", 55, 90, 133, 13, "made hereto or hereon.");
    layout::Label(QRBand5, "QRLabel37", 55, 130, 649, 13, "This Certificate is issued to the holder only and shall be kept in strict confidence. This Certificate shall");
    layout::Label(QRBand5, "qrlbl4", 55, 150, 469, 13, "not lead to any obligation on the part of the Qinglan Fund Management Co., Ltd.");
    layout::Label(QRBand5, "qrlbl5", 641, 240, 61, 13, "Issued by:");
    layout::Label(QRBand5, "QRLabel38", 509, 260, 193, 13, "Qinglan Fund Management Co., Ltd.");
    lblCurrentDateEx = layout::Label(QRBand5, "lblCurrentDateEx", 512, 280, 190, 13, "", std::nullopt, TAlign::Right, false);
    lblCurrentDateEx->Subject = "Date of the certificate";
    lblCurrentDateEx->Figure = true;
    for (TLabel* line : {QRLabel1EN, QRLabel2EN, QRLabel3EN, QRLabel4EN}) line->Subject = "Certificate text";
}

void TfrmBillPrintQLYFZCZMS::ClearParagraphLines() {
    for (TLabel* line : {QRLabel1, QRLabel2, QRLabel3, QRLabel4, QRLabel1EN, QRLabel2EN, QRLabel3EN, QRLabel4EN})
        if (line) {
            line->Caption.clear();
            line->Condense = 1;
        }
}

void TfrmBillPrintQLYFZCZMS::WrapParagraph(const std::string& paragraph, int width,
                                           std::initializer_list<TLabel*> lines) {
    if (!MemoText) throw EBillPrintError("余额证明书：没有可用的换行文本框");
    const int count = static_cast<int>(lines.size());
    // Every line prints: a paragraph longer than its lines is condensed, its glyphs narrowed and
    // its lines made as much longer, in steps of 5 % down to the narrowest legible text.
    double scale = 1;
    for (int step = 0;; ++step) {
        scale = 1 - 0.05 * step;
        MemoText->SetWidth(width);
        const int usable = MemoText->UsableWidth();
        MemoText->SetWidth(width + static_cast<int>(usable / scale) - usable);
        MemoText->Clear();
        MemoText->Add(paragraph);
        if (MemoText->LineCount() <= count || scale - 0.05 < MinTextScale - 1e-9) break;
    }
    const int n = MemoText->LineCount();
    int i = 0;
    for (TLabel* line : lines) {
        line->Condense = scale;
        if (i < count - 1) {
            line->Caption = MemoText->Line(i);
        } else {
            // The last line takes whatever remains; the engine condenses or cuts it to its room.
            std::string rest;
            for (int k = i; k < n; ++k) rest += MemoText->Line(k);
            line->Caption = rest;
        }
        ++i;
    }
}

void TfrmBillPrintQLYFZCZMS::QuickRepBeforePrint() {
    ClearParagraphLines();
    const std::string today = Today();
    const std::string periodEnd = PeriodEndText();

    // The Chinese certificate.
    const TTableSource* holdings = DetailSource(2);
    QRSubDetail1->Source = holdings;
    for (TFieldText* text : {dbeFundName, dbeShares, dbeNetValue, dbeBalance}) text->Source = holdings;
    WrapParagraph(FormatTemplate(ParagraphCN, {FormatDateText(periodEnd, 2), Master(4), Master(45), Master(42)}),
                  WrapWidthCN, {QRLabel1, QRLabel2, QRLabel3, QRLabel4});
    lblCurrentDate->Caption = FormatDateText(today, 2);

    // The English certificate, over the same holdings.
    QRSubDetail2->Source = holdings;
    for (TFieldText* text : {dbeFundNameEx, dbeSharesEx, dbeNetValueEx, dbeBalanceEx}) text->Source = holdings;
    WrapParagraph(FormatTemplate(ParagraphEN, {FormatDateText(periodEnd, 4), Master(43), Master(45), Master(42)}),
                  WrapWidthEN, {QRLabel1EN, QRLabel2EN, QRLabel3EN, QRLabel4EN});
    lblCurrentDateEx->Caption = FormatDateText(today, 4);

    QRLabel12->Caption = Master(44);
    QRLabel19->Caption = Master(44);

    // Holdings that run over a page repeat their heading row there, under the title of their own
    // version: the Chinese pages read "…证明书（续）", the English ones "… (Continued)".
    billcommon::ContinueTables(*this, *Label("lblTitleCN"), "（续）", {{QRSubDetail1, HeadingTopCN}});
    billcommon::ContinueTables(*this, *Label("lblTitleEN"), " (Continued)", {{QRSubDetail2, HeadingTopEN}});
}
