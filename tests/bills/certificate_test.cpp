// The account balance certificates (bill types "2" and "8"): where every text of the composed
// pages lands, the wrapped paragraphs, the rows of both tables, page flow, and one real PDF.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "PdfProbe.h"
#include "TestSupport.h"
#include "bills/UBillTypes.h"
#include "bills/untBillPrintQLYFZCZMS.h"
#include "bills/untBillPrintQLYFZHZCZM.h"
#include "engine/TTextMeasurer.h"
#include "engine/TWrapBox.h"

using testsupport::FindItem;
using testsupport::FindItems;
using testsupport::ItemsOfBand;

namespace {

struct THolding {
    std::string NameCN, NameEN, Units, Nav, Value;
};

std::string HoldingRecord(const THolding& h) {
    std::vector<std::string> fields(26);
    fields[0] = "2";
    fields[2] = h.NameCN;   // c_col3
    fields[5] = h.Units;    // c_col6
    fields[9] = h.Nav;      // c_col10
    fields[11] = h.Value;   // c_col12
    fields[25] = h.NameEN;  // c_col26
    return testsupport::Record(fields);
}

const std::vector<THolding> ThreeHoldings = {
    {"青岚稳健增利债券", "Qinglan Steady Bond", "10000.00", "1.0235", "10235.00"},
    {"青岚成长混合", "Qinglan Growth Hybrid", "2500.50", "2.1000", "5251.05"},
    {"青岚货币A", "Qinglan Money Market A", "300.00", "1.0000", "300.00"},
};

std::vector<THolding> ManyHoldings(int n) {
    std::vector<THolding> rows;
    for (int i = 0; i < n; ++i) {
        std::string k = std::to_string(i + 1);
        rows.push_back({"基金" + k, "Fund " + k, k + "00.00", "1.00" + k, k + "00.00"});
    }
    return rows;
}

struct TJob {
    std::string PeriodEnd = "20140812";
    std::string NameCN = "张三";
    std::string NameEN = "ZHANG SAN";
    std::string Account = "F00012345678";
    std::string Code = "ZM2014-0001";
    std::string Id = "110101199001011234";
    std::vector<THolding> Holdings = ThreeHoldings;
};

std::unique_ptr<TBillPrintStorage> StoreOf(const TJob& job, const std::string& billType = "2") {
    std::vector<std::string> lines{billType, "0", "20140701", job.PeriodEnd,
                                   testsupport::MasterRecord({{4, job.NameCN},
                                                              {42, job.Account},
                                                              {43, job.NameEN},
                                                              {44, job.Code},
                                                              {45, job.Id}})};
    for (const auto& h : job.Holdings) lines.push_back(HoldingRecord(h));
    return testsupport::MakeStore(lines);
}

// Band tops of a page, in print order.
std::vector<int> BandTops(const TPage& page, const std::string& band) {
    std::vector<int> tops;
    for (const auto* item : ItemsOfBand(page, band))
        if (item->Is<TBandFill>()) tops.push_back(item->Y);
    return tops;
}

std::vector<std::string> TextsOf(const TPageModel& model, const std::string& element) {
    std::vector<std::string> texts;
    for (const auto& page : model.Pages)
        for (const auto* item : FindItems(page, element)) texts.push_back(item->AsText().Text);
    return texts;
}

// The printed text of a label, empty when it printed nothing.
std::string TextOf(const TPageModel& model, const std::string& element) {
    const TPageItem* item = FindItem(model, element);
    return item ? item->AsText().Text : std::string();
}

std::string WithoutBlanks(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

const char* const ParagraphCN =
    "　　兹证明截至%s，投资者%s先生/女士（开户证件号码：%s 基金账号：%s）持有的青岚远帆基金管理有限公司"
    "管理的开放式证券投资基金的基金份额及该等份额的资产市值如下：";
const char* const ParagraphEN =
    "This is to certify that,effective as of %s, the account balance and value of fund units held by "
    "Mr./Miss./Mrs. %s (ID: %s  Fund Account: %s), in open-ended funds managed by Qinglan Fund "
    "Management Co.,Ltd, are as follows:";

constexpr int BandWidth = 756;

class CertificateTest : public ::testing::Test {
protected:
    void SetUp() override { TfrmBillPrintQLYFZCZMS::SetToday("20140812"); }
    void TearDown() override { TfrmBillPrintQLYFZCZMS::SetToday(""); }

    TPageModel Generate(TBillReport& report, const TJob& job) {
        Store = StoreOf(job);
        report.Storage = Store.get();
        report.MemoText = &Memo;
        return report.Generate(Measurer);
    }
    TPageModel Generate(const TJob& job) {
        Report = std::make_unique<TfrmBillPrintQLYFZCZMS>();
        return Generate(*Report, job);
    }
    // The display lines of a paragraph in a fresh wrap box of the given width.
    std::vector<std::string> WrapLines(const std::string& paragraph, int width) {
        TWrapBox box(Measurer);
        box.SetWidth(width);
        box.Clear();
        box.Add(paragraph);
        std::vector<std::string> lines;
        for (int i = 0; i < box.LineCount(); ++i) lines.push_back(box.Line(i));
        return lines;
    }

    TTextMeasurer Measurer;
    TWrapBox Memo{Measurer};
    std::unique_ptr<TBillPrintStorage> Store;
    std::unique_ptr<TfrmBillPrintQLYFZCZMS> Report;
};

struct TPlacedText {
    const char* Element;
    int Page;
    int X, Y;
    const char* Text;
};

// Three holdings: the Chinese table ends at 374 + 3 x 19 = 431, where its footer begins; the
// English page repeats that geometry.
const TPlacedText PlacedTexts[] = {
    {"lblTitleCN", 1, 4, 142, "基金账户余额证明书"},
    {"QRLabel12", 1, 514, 184, "ZM2014-0001"},
    {"qrlbl2", 1, 98, 220, "敬启者："},
    {"QRLabel6", 1, 94, 351, "基金名称"},
    {"QRLabel7", 1, 256, 351, "基金份额（份）"},
    {"QRLabel8", 1, 396, 345, "基金份额净值"},
    {"QRLabel9", 1, 394, 359, "（元）"},
    {"QRLabel10", 1, 498, 345, "持有基金的市值"},
    {"QRLabel11", 1, 498, 359, "（元）"},
    {"QRLabel15", 1, 131, 461, "本证明书仅证明在上述截止日期该投资者所持有的基金份额及该等份额的资产市值，并不作为"},
    {"QRLabel16", 1, 106, 486, "该投资者持有基金份额的权利凭证。对本证明书中任何内容的添加、修改、涂改均使本证明无效。"},
    {"QRLabel17", 1, 131, 533, "本证明书仅向您出具，并应严格保密。本证明书并不导致本公司承担任何法律责任。"},
    {"QRLabel18", 1, 390, 623, "青岚远帆基金管理有限公司（注册登记业务章）"},
    {"lblCurrentDate", 1, 392, 650, "2014年08月12日"},
    {"lblTitleEN", 2, 4, 142, "Certificate of Account Balance"},
    {"QRLabel19", 2, 514, 184, "ZM2014-0001"},
    {"QRLabel13", 2, 66, 220, "To Whom It May Concern,"},
    {"QRLabel27", 2, 70, 351, "Name of Fund"},
    {"QRLabel28", 2, 246, 351, "Units"},
    {"QRLabel29", 2, 384, 345, "Net Asset Value"},
    {"QRLabel30", 2, 384, 359, "Per Unit(RMB)"},
    {"QRLabel31", 2, 506, 345, "Total Value of Fund Units"},
    {"QRLabel32", 2, 506, 359, "(RMB)"},
    {"QRLabel35", 2, 55, 461, "This Certificate is only intended to show the number of fund units and total value of the units held by the"},
    {"QRLabel36", 2, 55, 481, "Investor at the point in time outlined above. This Certificate does not serve as a title voucher of the fund"},
    {"QRLabel41", 2, 55, 501, "shares held by the Investor. This Certificate will be invalid upon any amendment, change or alteration"},
    {"QRLabel40", 2, 55, 521, "made hereto or hereon."},
    {"QRLabel37", 2, 55, 561, "This Certificate is issued to the holder only and shall be kept in strict confidence. This Certificate shall"},
    {"qrlbl4", 2, 55, 581, "not lead to any obligation on the part of the Qinglan Fund Management Co., Ltd."},
    {"qrlbl5", 2, 641, 671, "Issued by:"},
    {"QRLabel38", 2, 509, 691, "Qinglan Fund Management Co., Ltd."},
    {"lblCurrentDateEx", 2, 512, 711, "08-12-2014"},
};

TEST_F(CertificateTest, EveryFixedTextLandsWhereTheLayoutPutsIt) {
    TPageModel model = Generate(TJob{});
    ASSERT_EQ(model.Pages.size(), 2u);
    for (const auto& expected : PlacedTexts) {
        SCOPED_TRACE(expected.Element);
        int page = 0;
        const TPageItem* item = FindItem(model, expected.Element, &page);
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(item->Is<TTextItem>());
        EXPECT_EQ(page, expected.Page);
        EXPECT_EQ(item->X, expected.X);
        EXPECT_EQ(item->Y, expected.Y);
        EXPECT_EQ(item->AsText().Text, expected.Text);
    }
}

TEST_F(CertificateTest, TitlesHeadingsAndDatesHaveTheirFormat) {
    TPageModel model = Generate(TJob{});
    for (const char* name : {"lblTitleCN", "lblTitleEN"}) {
        const TPageItem* title = FindItem(model, name);
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->AsText().FontName, "宋体");
        EXPECT_EQ(title->AsText().FontSize, 14);
        EXPECT_TRUE(title->AsText().Bold);
        EXPECT_EQ(title->AsText().Alignment, TAlign::Center);
        EXPECT_EQ(title->W, 749);
    }
    // The Chinese headings are regular, the English ones bold; all sit on silver.
    const struct { const char* Name; bool Bold; } headings[] = {
        {"QRLabel6", false},  {"QRLabel7", false},  {"QRLabel8", false},  {"QRLabel9", false},
        {"QRLabel10", false}, {"QRLabel11", false}, {"QRLabel27", true},  {"QRLabel28", true},
        {"QRLabel29", true},  {"QRLabel30", true},  {"QRLabel31", true},  {"QRLabel32", true},
    };
    for (const auto& [name, bold] : headings) {
        SCOPED_TRACE(name);
        const TPageItem* cell = FindItem(model, name);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->AsText().Bold, bold);
        EXPECT_EQ(cell->AsText().FontSize, 9);
        EXPECT_EQ(cell->AsText().GroundColor, 0xC0C0C0u);
        EXPECT_TRUE(cell->AsText().Opaque);
        EXPECT_EQ(cell->AsText().Alignment, TAlign::Center);
    }
    // The issue dates sit right-aligned in boxes whose right edges meet the lines above them.
    const TPageItem* dateCN = FindItem(model, "lblCurrentDate");
    const TPageItem* dateEN = FindItem(model, "lblCurrentDateEx");
    ASSERT_TRUE(dateCN && dateEN);
    EXPECT_EQ(dateCN->AsText().Alignment, TAlign::Right);
    EXPECT_EQ(dateCN->X + dateCN->W, 643);
    EXPECT_EQ(dateEN->AsText().Alignment, TAlign::Right);
    EXPECT_EQ(dateEN->X + dateEN->W, 702);
}

TEST_F(CertificateTest, HeadingRowsAndRowFramesJoinWithoutGaps) {
    TPageModel model = Generate(TJob{});
    struct TBox { const char* Element; int Page, X, Y, W, H; bool Silver; };
    const TBox boxes[] = {
        {"QRShape1", 1, 90, 341, 162, 33, true},   {"QRShape2", 1, 251, 341, 139, 33, true},
        {"QRShape3", 1, 389, 341, 103, 33, true},  {"qrs1", 1, 491, 341, 165, 33, true},
        {"QRShape7", 1, 90, 373, 162, 21, false},  {"QRShape6", 1, 251, 373, 139, 21, false},
        {"QRShape5", 1, 389, 373, 103, 21, false}, {"QRShape4", 1, 491, 373, 165, 21, false},
        {"QRShape8", 2, 66, 341, 176, 33, true},   {"QRShape9", 2, 241, 341, 139, 33, true},
        {"QRShape10", 2, 379, 341, 121, 33, true}, {"QRShape11", 2, 499, 341, 186, 33, true},
        {"QRShape15", 2, 66, 373, 176, 21, false}, {"QRShape14", 2, 241, 373, 139, 21, false},
        {"QRShape13", 2, 379, 373, 121, 21, false}, {"QRShape12", 2, 499, 373, 186, 21, false},
    };
    for (const auto& b : boxes) {
        SCOPED_TRACE(b.Element);
        int page = 0;
        const TPageItem* item = FindItem(model, b.Element, &page);
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(item->Is<TBoxItem>());
        EXPECT_EQ(page, b.Page);
        EXPECT_EQ(item->X, b.X);
        EXPECT_EQ(item->Y, b.Y);
        EXPECT_EQ(item->W, b.W);
        EXPECT_EQ(item->H, b.H);
        EXPECT_EQ(item->AsBox().FillColor, b.Silver ? 0xC0C0C0u : 0xFFFFFFu);
    }
    // The closing rules lie on the bottom border of the last row: 374 + 3 x 19 - 1.
    for (const char* rule : {"lines", "QRShape16"}) {
        const TPageItem* item = FindItem(model, rule);
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(item->Is<TRuleItem>());
        EXPECT_EQ(item->Y, 430);
    }
    EXPECT_EQ(FindItem(model, "lines")->W, 565);
    EXPECT_EQ(FindItem(model, "QRShape16")->W, 619);
}

TEST_F(CertificateTest, RowsFollowTheJobOrderInBothTables) {
    TPageModel model = Generate(TJob{});
    ASSERT_EQ(model.Pages.size(), 2u);
    std::vector<std::string> cn, en, units, nav, value;
    for (const auto& h : ThreeHoldings) {
        cn.push_back(h.NameCN);
        en.push_back(h.NameEN);
        units.push_back(h.Units);
        nav.push_back(h.Nav);
        value.push_back(h.Value);
    }
    EXPECT_EQ(TextsOf(model, "dbeFundName"), cn);
    EXPECT_EQ(TextsOf(model, "dbeShares"), units);
    EXPECT_EQ(TextsOf(model, "dbeNetValue"), nav);
    EXPECT_EQ(TextsOf(model, "dbeBalance"), value);
    EXPECT_EQ(TextsOf(model, "dbeFundNameEx"), en);
    EXPECT_EQ(TextsOf(model, "dbeSharesEx"), units);
    EXPECT_EQ(TextsOf(model, "dbeNetValueEx"), nav);
    EXPECT_EQ(TextsOf(model, "dbeBalanceEx"), value);

    EXPECT_EQ(BandTops(model.Pages[0], "QRSubDetail1"), (std::vector<int>{374, 393, 412}));
    EXPECT_EQ(BandTops(model.Pages[1], "QRSubDetail2"), (std::vector<int>{374, 393, 412}));
    const auto names = FindItems(model.Pages[0], "dbeFundName");
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[1]->X, 98);
    EXPECT_EQ(names[1]->Y, 396);
    EXPECT_EQ(names[1]->AsText().Alignment, TAlign::Center);
    const auto namesEx = FindItems(model.Pages[1], "dbeFundNameEx");
    ASSERT_EQ(namesEx.size(), 3u);
    EXPECT_EQ(namesEx[2]->X, 74);
    EXPECT_EQ(namesEx[2]->Y, 415);
}

TEST_F(CertificateTest, ParagraphsAreWrappedIntoTheirLinesInReadingOrder) {
    TJob job;
    TPageModel model = Generate(job);
    struct TParagraph {
        std::string Text;
        int Width, Left, Page;
        std::vector<const char*> Labels;
        std::vector<int> Tops;
    };
    const TParagraph paragraphs[] = {
        {FormatTemplate(ParagraphCN, {"2014年08月12日", job.NameCN, job.Id, job.Account}), 580, 98, 1,
         {"QRLabel1", "QRLabel2", "QRLabel3"}, {259, 281, 303}},
        {FormatTemplate(ParagraphEN, {"08-12-2014", job.NameEN, job.Id, job.Account}), 550, 66, 2,
         {"QRLabel1EN", "QRLabel2EN", "QRLabel3EN"}, {259, 281, 303}},
    };
    for (const auto& p : paragraphs) {
        SCOPED_TRACE(p.Labels[0]);
        const auto expected = WrapLines(p.Text, p.Width);
        ASSERT_EQ(expected.size(), 3u);  // this job's paragraphs take three lines each
        std::string joined;
        for (size_t i = 0; i < 3; ++i) {
            int page = 0;
            const TPageItem* line = FindItem(model, p.Labels[i], &page);
            ASSERT_NE(line, nullptr);
            EXPECT_EQ(line->AsText().Text, expected[i]);
            EXPECT_EQ(page, p.Page);
            EXPECT_EQ(line->X, p.Left);
            EXPECT_EQ(line->Y, p.Tops[i]);
            // Each line prints in full inside the band.
            EXPECT_LE(p.Left + Measurer.TextWidth(line->AsText().Text, TTextStyle{}), BandWidth);
            EXPECT_LE(line->X + line->W, BandWidth);
            joined += line->AsText().Text;
        }
        EXPECT_EQ(WithoutBlanks(joined), WithoutBlanks(p.Text));
    }
    EXPECT_EQ(TextOf(model, "QRLabel1").rfind("　　兹证明截至2014年08月12日，投资者张三先生/女士", 0), 0u);
}

TEST_F(CertificateTest, EveryLineOfAParagraphPrintsAFourthAboveTheHeadingRowThenCondensed) {
    // A name that makes the paragraph take `lines` lines in the wrap box.
    auto nameFor = [&](const char* paragraph, const char* date, int width, int lines, const std::string& unit) {
        std::string name = unit == " Y" ? "Y" : "";  // job fields carry no blanks at their ends
        while (static_cast<int>(WrapLines(FormatTemplate(paragraph, {date, name, "", ""}), width).size()) < lines)
            name += unit;
        return name;
    };
    struct TParagraph {
        const char* Template;
        int Width;
        std::vector<std::string> Lines;  // the labels, top to bottom
        const char* HeadingCell;         // the first cell of the heading row under the paragraph
    };
    const std::vector<TParagraph> paragraphs = {
        {ParagraphCN, 580, {"QRLabel1", "QRLabel2", "QRLabel3", "QRLabel4"}, "QRShape1"},
        {ParagraphEN, 550, {"QRLabel1EN", "QRLabel2EN", "QRLabel3EN", "QRLabel4EN"}, "QRShape8"},
    };
    for (int lines : {4, 6}) {
        SCOPED_TRACE(lines);
        TJob job;
        job.Id = job.Account = "";
        job.PeriodEnd = "";
        job.NameCN = nameFor(ParagraphCN, "年月日", 580, lines, "张");
        job.NameEN = nameFor(ParagraphEN, "--", 550, lines, " Y");
        TPageModel model = Generate(job);
        EXPECT_TRUE(model.Warnings.empty());
        for (const auto& p : paragraphs) {
            SCOPED_TRACE(p.Lines[0]);
            const std::string whole = FormatTemplate(
                p.Template, {p.Width == 580 ? "年月日" : "--", p.Width == 580 ? job.NameCN : job.NameEN, "", ""});
            ASSERT_EQ(WrapLines(whole, p.Width).size(), static_cast<size_t>(lines));
            std::string printed;
            double scale = 0;
            for (const auto& name : p.Lines) {
                const TPageItem* item = FindItem(model, name);
                ASSERT_NE(item, nullptr);
                printed += item->AsText().Text;
                if (scale == 0) scale = item->AsText().Scale;
                EXPECT_EQ(item->AsText().Scale, scale);  // one paragraph, one condensing
                EXPECT_LE(item->X + item->W, BandWidth);
            }
            EXPECT_EQ(printed, whole);
            const TPageItem* last = FindItem(model, p.Lines.back());
            const TPageItem* heading = FindItem(model, p.HeadingCell);
            EXPECT_LE(last->Y + 13, heading->Y);
            if (lines == 4) EXPECT_EQ(scale, 1);
            else EXPECT_TRUE(scale < 1 && scale >= MinTextScale) << scale;
        }
    }
}

// The paragraphs of the two example jobs, and of names of every length up to 40 characters: no
// line begins with closing punctuation, and "先生/女士" is never split.
TEST_F(CertificateTest, NoParagraphLineBeginsWithClosingPunctuationAndTheFormOfAddressStaysWhole) {
    std::vector<TJob> jobs(2);
    jobs[0].NameCN = "周曼青", jobs[0].Id = "330106198803170027", jobs[0].Account = "660100294816";
    jobs[1].NameCN = "顾砚秋", jobs[1].Id = "320102197006030011", jobs[1].Account = "660100905532";
    for (auto& job : jobs) job.PeriodEnd = "20241231";
    for (int n = 1; n <= 40; ++n) {
        TJob job;
        for (int i = 0; i < n; ++i) job.NameCN += i % 7 == 3 ? "·" : "欧";
        jobs.push_back(job);
    }
    const std::string closing[] = {"，", "。", "、", "：", "；", "！", "？", "）", "·"};
    for (const TJob& job : jobs) {
        SCOPED_TRACE(job.NameCN);
        TPageModel model = Generate(job);
        std::vector<std::string> lines;
        for (const char* label : {"QRLabel1", "QRLabel2", "QRLabel3", "QRLabel4"})
            if (const std::string text = TextOf(model, label); !text.empty()) lines.push_back(text);
        ASSERT_GE(lines.size(), 2u);
        bool whole = false;
        for (size_t i = 0; i < lines.size(); ++i) {
            whole = whole || lines[i].find("先生/女士") != std::string::npos;
            if (i == 0) continue;
            for (const auto& c : closing) EXPECT_NE(lines[i].rfind(c, 0), 0u) << lines[i];
        }
        EXPECT_TRUE(whole);
    }
}

TEST_F(CertificateTest, EmptyDataPrintsSeparatorsAndLeavesNoEarlierLines) {
    Report = std::make_unique<TfrmBillPrintQLYFZCZMS>();
    TJob full;
    TPageModel first = Generate(*Report, full);
    ASSERT_FALSE(TextOf(first, "QRLabel3").empty());

    // The same report again, with an empty PeriodEnd and an empty master record: the shorter
    // Chinese paragraph needs two lines, and the third from the earlier run is gone.
    TJob empty{"", "", "", "", "", "", {}};
    const std::string shortCN = FormatTemplate(ParagraphCN, {"年月日", "", "", ""});
    ASSERT_EQ(WrapLines(shortCN, 580).size(), 2u);
    TPageModel second = Generate(*Report, empty);
    EXPECT_EQ(TextOf(second, "QRLabel1").rfind("　　兹证明截至年月日，投资者先生/女士", 0), 0u);
    EXPECT_EQ(TextOf(second, "QRLabel3"), "");
    std::string english;
    for (const char* name : {"QRLabel1EN", "QRLabel2EN", "QRLabel3EN"}) english += TextOf(second, name);
    EXPECT_NE(english.find("effective as of --, the account"), std::string::npos) << english;
    EXPECT_EQ(TextOf(second, "QRLabel12"), "");
    EXPECT_EQ(TextOf(second, "QRLabel19"), "");
}

TEST_F(CertificateTest, NoRecordsPrintsHeaderAndFooterOnly) {
    TJob job;
    job.Holdings.clear();
    TPageModel model = Generate(job);
    ASSERT_EQ(model.Pages.size(), 2u);
    for (const auto& page : model.Pages) {
        EXPECT_TRUE(ItemsOfBand(page, "QRSubDetail1").empty());
        EXPECT_TRUE(ItemsOfBand(page, "QRSubDetail2").empty());
    }
    EXPECT_EQ(BandTops(model.Pages[0], "QRBand2"), std::vector<int>{135});
    EXPECT_EQ(BandTops(model.Pages[0], "QRBand4"), std::vector<int>{374});
    EXPECT_EQ(BandTops(model.Pages[1], "QRBand3"), std::vector<int>{0});
    EXPECT_EQ(BandTops(model.Pages[1], "QRBand5"), std::vector<int>{374});
    // The closing rules lie on the heading row's bottom border.
    EXPECT_EQ(FindItem(model, "lines")->Y, 373);
    EXPECT_EQ(FindItem(model, "QRShape16")->Y, 373);
    EXPECT_EQ(TextOf(model, "lblCurrentDate"), "2014年08月12日");
}

TEST_F(CertificateTest, ManyRecordsFlowOntoFurtherPagesAndTheEnglishStartsAFreshPage) {
    TJob job;
    job.Holdings = ManyHoldings(60);
    TPageModel model = Generate(job);
    ASSERT_GE(model.Pages.size(), 4u);

    std::vector<std::string> names;
    for (const auto& h : job.Holdings) names.push_back(h.NameCN);
    EXPECT_EQ(TextsOf(model, "dbeFundName"), names);
    std::vector<std::string> namesEx;
    for (const auto& h : job.Holdings) namesEx.push_back(h.NameEN);
    EXPECT_EQ(TextsOf(model, "dbeFundNameEx"), namesEx);

    int footerPage = 0, englishPage = 0, englishFooterPage = 0;
    ASSERT_NE(FindItem(model, "QRLabel18", &footerPage), nullptr);
    ASSERT_NE(FindItem(model, "lblTitleEN", &englishPage), nullptr);
    ASSERT_NE(FindItem(model, "QRLabel38", &englishFooterPage), nullptr);
    EXPECT_GT(footerPage, 1);
    EXPECT_EQ(englishPage, footerPage + 1);
    EXPECT_GT(englishFooterPage, englishPage);

    for (const auto& page : model.Pages) {
        SCOPED_TRACE(page.Number);
        ASSERT_FALSE(page.Items.empty());
        // Every band lies inside the printable area.
        for (const auto& item : page.Items) {
            if (item.Is<TBandFill>()) {
                EXPECT_LE(item.Y + item.H, Report->PrintableHeight()) << item.Band;
            }
        }
        // A continuation page begins with a row: nothing is repeated at its top.
        const std::string& firstBand = page.Items.front().Band;
        if (page.Number == 1) {
            EXPECT_EQ(firstBand, "QRBand1");
        } else if (page.Number == englishPage) {
            EXPECT_EQ(firstBand, "QRBand3");
        } else {
            EXPECT_TRUE(firstBand == "QRSubDetail1" || firstBand == "QRSubDetail2") << firstBand;
        }
        EXPECT_EQ(page.Items.front().Y, 0);
    }
    // The Chinese footer follows the last Chinese row; the English header is alone at the top.
    const TPage& last = model.Pages[static_cast<size_t>(footerPage - 1)];
    const auto rows = BandTops(last, "QRSubDetail1");
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(BandTops(last, "QRBand4"), std::vector<int>{rows.back() + 19});
    EXPECT_EQ(BandTops(model.Pages[static_cast<size_t>(englishPage - 1)], "QRBand3"), std::vector<int>{0});
    EXPECT_TRUE(ItemsOfBand(model.Pages[static_cast<size_t>(englishPage - 1)], "QRBand4").empty());
}

bool SameItem(const TPageItem& a, const TPageItem& b) {
    return a == b;
}

void ExpectSamePages(const TPageModel& a, const TPageModel& b) {
    ASSERT_EQ(a.Pages.size(), b.Pages.size());
    for (size_t p = 0; p < a.Pages.size(); ++p) {
        ASSERT_EQ(a.Pages[p].Items.size(), b.Pages[p].Items.size()) << "page " << p + 1;
        for (size_t i = 0; i < a.Pages[p].Items.size(); ++i)
            EXPECT_TRUE(SameItem(a.Pages[p].Items[i], b.Pages[p].Items[i]))
                << "page " << p + 1 << " item " << i << " " << a.Pages[p].Items[i].Element << " / "
                << b.Pages[p].Items[i].Element;
    }
}

TEST_F(CertificateTest, CodesTwoAndEightGiveTheSamePages) {
    TJob job;
    job.Holdings = ManyHoldings(40);
    const TBillTypeEntry* fund = FindBillType("2");
    const TBillTypeEntry* product = FindBillType("8");
    ASSERT_TRUE(fund && product);
    EXPECT_STREQ(fund->ClassName, "TfrmBillPrintQLYFZCZMS");
    EXPECT_STREQ(product->ClassName, "TfrmBillPrintQLYFZHZCZM");
    auto a = fund->Create();
    auto b = product->Create();
    ASSERT_NE(dynamic_cast<TfrmBillPrintQLYFZHZCZM*>(b.get()), nullptr);
    TPageModel pagesA = Generate(*a, job);
    TPageModel pagesB = Generate(*b, job);
    ExpectSamePages(pagesA, pagesB);
    // A second generation of one report gives the same pages again.
    ExpectSamePages(pagesA, Generate(*a, job));
}

// The whole program on the example job: a two-page A4 PDF with its fonts, the texts in place.
TEST(CertificatePdf, ExampleJobPrintsTwoA4PagesWithTheTitleInPlace) {
    const std::string dir = testsupport::TempDir("certificate-pdf");
    const std::string job = testsupport::CopyExample("2-fund-balance-certificate.job", dir);
    const std::string pdf = dir + "/out.pdf";
    auto run = testsupport::RunBillPrint({job, "x", "x", "--pdf", pdf});
    ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
    EXPECT_FALSE(testsupport::FileExists(job));

    TPdfDoc doc(pdf);
    ASSERT_EQ(doc.PageCount(), 2);
    for (int page = 1; page <= 2; ++page) {
        EXPECT_NEAR(doc.PageWidthMm(page), 210.0, 0.1);
        EXPECT_NEAR(doc.PageHeightMm(page), 297.0, 0.1);
    }
    EXPECT_TRUE(doc.AllFontsEmbedded());

    constexpr double MmPerPx = 25.4 / 96;
    auto mmX = [](double px) { return 5.0 + px * MmPerPx; };
    auto mmY = [](double px) { return 10.0 + px * MmPerPx; };
    struct TCentred { int Page; const char* Text; double CentrePx, TopPx; };
    const TCentred centred[] = {
        {1, "基金账户余额证明书", 4 + 749 / 2.0, 142},
        {2, "Certificate of Account Balance", 4 + 749 / 2.0, 142},
        {1, "青岚远帆货币A", 98 + 149 / 2.0, 374 + 3},
        {2, "Qinglan Money Market A", 74 + 163 / 2.0, 374 + 3},
    };
    for (const auto& c : centred) {
        SCOPED_TRACE(c.Text);
        auto found = doc.Find(c.Page, c.Text);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_NEAR(found[0].X + found[0].W / 2, mmX(c.CentrePx), 0.3);
        EXPECT_NEAR(found[0].Y, mmY(c.TopPx), 0.3);
    }
    // The title is 14 pt, a whole 19 px: nine full-width characters of 19 px.
    EXPECT_NEAR(doc.Find(1, "基金账户余额证明书")[0].W, 9 * 19 * MmPerPx, 0.1);
    // The reference code at the top right of both versions.
    for (int page = 1; page <= 2; ++page) {
        auto code = doc.Find(page, "No.ZM2025000317");
        ASSERT_EQ(code.size(), 1u) << page;
        EXPECT_NEAR(code[0].X, mmX(514), 0.3);
        EXPECT_NEAR(code[0].Y, mmY(184), 0.3);
    }
}

}  // namespace
