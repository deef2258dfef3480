// The fund account statement (bill type "1"): the letter head, the two tables, the mailing block
// and card on the title band, the notes in the page footer, page flow, and one real PDF.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PdfProbe.h"
#include "TestSupport.h"
#include "bills/UBillTypes.h"
#include "report/UCompanyProfile.h"
#include "StatementChecks.h"

using namespace statementchecks;

namespace {

const TBillCase& Statement() {
    static const TBillCase bill{
        "1", FindBillType("1")->Create, "公募对账单", "qrbndPageFooter",
        {
            {2, "qrbndGroupHeaderBand1", 142, "QRSubDetail1", "GroupFooterBand1", 120, 21,
             {
                 {"基金名称", "", 11, 128, 3},
                 {"基金代码", "", 138, 55, 2},
                 {"分红方式", "", 192, 60, 5},
                 {"持有基金份额(份)", "", 251, 106, 6},
                 {"基金净值(元)", "", 356, 80, 10},
                 {"对账单日资产市值(元)①", "", 435, 140, 27},
                 {"未付收益②", "", 574, 108, 18},
                 {"销售机构", "", 681, 68, 13},
             }},
            {3, "QRBand1", 49, "QRSubDetail2", "QRBand2", 27, 21,
             {
                 {"基金名称", "", 11, 128, 11},
                 {"业务类型", "", 138, 83, 9},
                 {"交易日期", "", 220, 57, 2},
                 {"成交净值(元)", "", 276, 75, 16},
                 {"确认金额(元)", "", 350, 117, 13},
                 {"确认份额(份)", "", 466, 117, 14},
                 {"手续费用(元)", "", 582, 99, 15},
                 {"销售机构", "", 680, 68, 17},
             }},
        }};
    return bill;
}

TEST(FundStatement, TitleIsMasterField34WhenNotBlank) { ExpectTitleOverride(Statement()); }

TEST(FundStatement, GreetingAndLeadInsAreFilledFromTheJob) {
    // The name comes from the job's field 7, or is put straight into the store's copy of it
    // (index 0) where the field cut would trim it.
    struct TCase {
        std::string Name, Begin, End;
        std::string Greeting, Holdings, Trades;
        bool Stored = false;
    };
    const std::vector<TCase> cases = {
        {"张三", "20140701", "20140812", "尊敬的张三投资者：",
         "以下是您截止2014年08月12日持有我公司旗下开放式基金的基金份额余额信息：",
         "以下是您自2014年07月01日至2014年08月12日的基金交易明细记录："},
        {"", "20140812", "20140812", "尊敬的投资者：",
         "以下是您截止2014年08月12日持有我公司旗下开放式基金的基金份额余额信息：",
         "以下是您自2014年08月12日至2014年08月12日的基金交易明细记录："},
        // Values go in as the job carries them, %s included, and are not scanned again.
        {" 李%s ", "", "2014", "尊敬的 李%s 投资者：", "以下是您截止2014年月日持有我公司旗下开放式基金的基金份额余额信息：",
         "以下是您自年月日至2014年月日的基金交易明细记录：", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Greeting);
        TJob job;
        if (c.Stored) job.Stored = {{0, c.Name}};
        else job.Master = {{7, c.Name}};
        job.PeriodBegin = c.Begin;
        job.PeriodEnd = c.End;
        TPageModel model = Compose(Statement(), job);
        const TPage& page = model.Pages[0];
        const int head = BandTop(page, "qrbndGroupHeaderBand1");
        const TPageItem* greeting = ItemIn(page, "qrbndGroupHeaderBand1", "qrlblText1");
        const TPageItem* holdings = ItemIn(page, "qrbndGroupHeaderBand1", "qrlblText2");
        const TPageItem* trades = ItemIn(page, "QRBand1", "qrlblText5");
        ASSERT_TRUE(greeting && holdings && trades);
        EXPECT_EQ(greeting->AsText().Text, c.Greeting);
        EXPECT_EQ(holdings->AsText().Text, c.Holdings);
        EXPECT_EQ(trades->AsText().Text, c.Trades);
        EXPECT_EQ(greeting->X, 13);
        EXPECT_EQ(greeting->Y, head + 81);
        EXPECT_EQ(greeting->AsText().FontSize, 11);
        EXPECT_TRUE(greeting->AsText().Bold);
        EXPECT_EQ(holdings->X, 38);
        EXPECT_EQ(holdings->Y, head + 103);
        EXPECT_EQ(trades->Y, BandTop(page, "QRBand1") + 10);
    }
}

TEST(FundStatement, BandsOfTheFirstPageFollowOneAnother) {
    TPageModel model = Compose(Statement(), TJob{});
    ASSERT_EQ(model.Pages.size(), 1u);
    const TPage& page = model.Pages[0];
    EXPECT_EQ(BandTop(page, "qrbndPage"), 0);
    EXPECT_EQ(BandTop(page, "TitleBand1"), 81);
    EXPECT_EQ(BandTop(page, "qrbndGroupHeaderBand1"), 81 + 283);
    // The white page header text is there, though it does not show on paper.
    const TPageItem* name = ItemIn(page, "qrbndPage", "qrlbl1");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->AsText().Text, "账户对账单");
    EXPECT_EQ(name->AsText().TextColor, 0xFFFFFFu);
    EXPECT_EQ(name->X, 570);
    EXPECT_EQ(name->Y, 3);
}

TEST(FundStatement, HeaderRowsSitAtTheFootOfTheirBands) {
    TPageModel model = Compose(Statement(), TJob{});
    const TPage& page = model.Pages[0];
    ExpectHeaderRow(page, Statement().Tables[0], 748);
    ExpectHeaderRow(page, Statement().Tables[1], 747);
}

TEST(FundStatement, RowsPrintInJobOrder) { ExpectRowsInJobOrder(Statement()); }

TEST(FundStatement, EmptySectionPrintsHeaderAndFooterOnly) {
    ExpectEmptySectionsPrintHeaderAndFooterOnly(Statement());
    // The holdings rule lies on the header row's bottom line when no row prints.
    TJob job;
    job.RowCounts = {0, 1};
    TPageModel model = Compose(Statement(), job);
    const TPage& page = model.Pages[0];
    const TPageItem* rule = ItemIn(page, "GroupFooterBand1", "line1");
    const TPageItem* frame = ItemIn(page, "qrbndGroupHeaderBand1", "hdrFrame1");
    ASSERT_TRUE(rule && frame);
    EXPECT_EQ(rule->Y, frame->Y + frame->H - 1);
    EXPECT_EQ(rule->X, 11);
    EXPECT_EQ(rule->X + rule->W - 1, 743);
    EXPECT_EQ(rule->H, 1);
}

TEST(FundStatement, RowsFlowOntoFurtherPages) { ExpectRowsFlowOntoFurtherPages(Statement(), "qrbndPage"); }

TEST(FundStatement, HotlinePrintsInsideTheGapOfTheContactNote) {
    TPageModel model = Compose(Statement(), TJob{});
    const TPage& page = model.Pages[0];
    const TCompanyProfile& company = TCompanyProfile::Current();
    const TPageItem* note = ItemIn(page, "qrbndGroupHeaderBand1", "QRLabel31");
    const TPageItem* hotline = ItemIn(page, "qrbndGroupHeaderBand1", "QRLabel33");
    const TPageItem* address = ItemIn(page, "qrbndGroupHeaderBand1", "QRLabel32");
    ASSERT_TRUE(note && hotline && address);
    EXPECT_EQ(hotline->AsText().Text, company.Hotline);
    EXPECT_TRUE(hotline->AsText().Bold);
    EXPECT_EQ(address->AsText().Text, "卡，沿虚线剪下。寄往：" + company.Address + "，青岚远帆基金管理有限公司客户服务中心（邮编：" +
                                 company.Postcode + "）");
    // Twenty characters of 12 px lead to the thirteen spaces of 6 px: the gap runs 252 to 330.
    EXPECT_GE(hotline->X, 12 + 20 * 12);
    EXPECT_LE(hotline->X + hotline->W, 12 + 20 * 12 + 13 * 6);
    // The hotline paints after the note, over its gap.
    auto indexOf = [&](const TPageItem* item) { return item - page.Items.data(); };
    EXPECT_GT(indexOf(hotline), indexOf(note));
}

TEST(FundStatement, TitleBandCarriesTheMailingBlockAndTheCard) {
    TJob job;
    job.Master = {{4, "张三 先生"}, {5, "上海市浦东新区世纪大道100号"}, {6, "200120"}, {7, "张三"}, {42, "F00012345678"}};
    TPageModel model = Compose(Statement(), job);
    const TPage& page = model.Pages[0];
    auto items = testsupport::ItemsOfBand(page, "TitleBand1");
    auto textAt = [&](int x, int y) -> std::string {
        for (const auto* item : items)
            if (item->Is<TTextItem>() && item->X == x && item->Y == y) return item->AsText().Text;
        return "<none>";
    };
    // The band lies under the 81-px page header.
    EXPECT_EQ(textAt(90, 81 + 25), "200120");
    EXPECT_EQ(textAt(90, 81 + 46), "上海市浦东新区世纪大道100号");
    EXPECT_EQ(textAt(90, 81 + 67), "张三 先生");
    EXPECT_EQ(textAt(541, 81 + 54), "张三");
    EXPECT_EQ(textAt(541, 81 + 77), "F00012345678");
    bool frame = false, cut = false;
    for (const auto* item : items) {
        if (!item->Is<TImageItem>()) continue;
        if (item->X == 459 && item->Y == 81 + 8 && item->W == 280 && item->H == 255) frame = true;
        if (item->X == 0 && item->Y == 81 + 280 && item->W == 756 && item->H == 2) cut = true;
    }
    EXPECT_TRUE(frame);
    EXPECT_TRUE(cut);
}

TEST(FundStatement, PageFooterCarriesThePictureAndTheNotes) {
    TPageModel model = Compose(Statement(), TJob{});
    const TPage& page = model.Pages[0];
    const int foot = BandTop(page, "qrbndPageFooter");
    const TPageItem* picture = ItemIn(page, "qrbndPageFooter", "img1");
    ASSERT_NE(picture, nullptr);
    EXPECT_TRUE(picture->Is<TImageItem>());
    ASSERT_TRUE(picture->AsImage().Jpeg);
    EXPECT_EQ(picture->X, 19);
    EXPECT_EQ(picture->Y, foot + 9);
    EXPECT_EQ(picture->W, 73);
    EXPECT_EQ(picture->H, 24);

    const TCompanyProfile& company = TCompanyProfile::Current();
    struct TNote {
        std::string Element;
        int X, Y;
        std::string Text;
        std::string Font;
        bool Bold;
    };
    const std::vector<TNote> notes = {
        {"qrlbl2", 6, 40, "1.分红方式：包括现金分红和红利再投资，默认方式为现金分红。", "微软雅黑", false},
        {"QRLabel12", 6, 55, "  T+1日生效。", "微软雅黑", true},
        {"qrlbl3", 58, 70, "(1)电话语音查询密码：", "微软雅黑", true},
        {"QRLabel10", 396, 144, company.Hotline + "、" + company.Telephone, "宋体", true},
        {"QRLabel11", 545, 144, "客服热线，由客服人员来为您办理。", "微软雅黑", false},
        {"qrlbl5", 6, 175,
         "  c.基金的过往业绩并不预示其未来表现，基金管理人管理的某一基金的业绩并不构成其管理的其他基金业绩表现的保证。"
         "投资有风险，请仔细阅读基金的基金合同和招募说明书。",
         "微软雅黑", false},
    };
    for (const auto& n : notes) {
        SCOPED_TRACE(n.Element);
        const TPageItem* item = ItemIn(page, "qrbndPageFooter", n.Element);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->AsText().Text, n.Text);
        EXPECT_EQ(item->X, n.X);
        EXPECT_EQ(item->Y, foot + n.Y);
        EXPECT_EQ(item->AsText().FontName, n.Font);
        EXPECT_EQ(item->AsText().FontSize, 7);
        EXPECT_EQ(item->AsText().Bold, n.Bold);
    }
}

TEST(FundStatement, EveryGenerationStartsFromTheDesignTimeLayout) {
    TTextMeasurer measurer;
    auto store = testsupport::MakeStore(JobLines(Statement(), TJob{}));
    auto report = Statement().Make();
    report->Storage = store.get();
    TPageModel first = report->Generate(measurer);
    TPageModel second = report->Generate(measurer);
    ASSERT_EQ(first.Pages.size(), second.Pages.size());
    EXPECT_EQ(testsupport::Texts(second.Pages[0]), testsupport::Texts(first.Pages[0]));
    EXPECT_EQ(second.Pages[0].Items.size(), first.Pages[0].Items.size());
}

// Millimetres from the paper's edges of a pixel of the paper (report pixels, 96 per inch).
double Mm(double px) { return px * 25.4 / 96; }

bool Dark(const TPdfRaster& r, double xMm, double yMm) { return r.At(r.Px(xMm), r.Px(yMm)) < 128; }

// Whether column x of a dashed line drawn from 1 to `last` carries ink: dashes of 8, gaps of 4.
bool OnDash(int x, int last) { return x >= 1 && x <= last + 7 && (x - 1) % 12 < 8 && (x - 1) / 12 <= (last - 1) / 12; }

TEST(FundStatementPdf, ExamplePrintsWithTheAddressInTheWindowAndACardToCutOut) {
    const std::string dir = testsupport::TempDir("fund-statement-pdf");
    const std::string job = testsupport::CopyExample("1-fund-account-statement.job", dir);
    const std::string out = dir + "/statement.pdf";
    auto run = testsupport::RunBillPrint({job, "x", "x", "--pdf", out, "--no-gui"});
    ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
    EXPECT_FALSE(testsupport::FileExists(job));

    TPdfDoc pdf(out);
    ASSERT_EQ(pdf.PageCount(), 2);
    for (int p = 1; p <= 2; ++p) {
        EXPECT_NEAR(pdf.PageWidthMm(p), 210.0, 0.2);
        EXPECT_NEAR(pdf.PageHeightMm(p), 297.0, 0.2);
        // The notes of the page footer print on both pages.
        EXPECT_FALSE(pdf.Find(p, "5.风险提示").empty()) << "page " << p;
    }
    EXPECT_TRUE(pdf.AllFontsEmbedded());

    // The first line of the mailing block (the postcode) in the envelope window.
    auto postcode = pdf.Find(1, "310012");
    ASSERT_EQ(postcode.size(), 1u);
    EXPECT_NEAR(postcode[0].X, 28.8, 0.3);
    EXPECT_NEAR(postcode[0].Y, 38.0, 0.3);

    // The title centred across the page, the greeting under it.
    auto title = pdf.Find(1, "公募对账单");
    ASSERT_EQ(title.size(), 1u);
    EXPECT_NEAR(title[0].X + title[0].W / 2, 5 + Mm(5 + 747 / 2.0), 0.3);
    auto greeting = pdf.Find(1, "尊敬的林书朗投资者：");
    ASSERT_EQ(greeting.size(), 1u);
    EXPECT_NEAR(greeting[0].X, 5 + Mm(13), 0.3);

    // The card's dashed frame: find its top-left corner on the rasterised page.
    const TPdfRaster r = pdf.Raster(1, 300);
    int top = -1, left = -1;
    for (int y = r.Px(30.0); y < r.Px(37.0) && top < 0; ++y)
        for (int x = r.Px(123.0); x < r.Px(130.0); ++x)
            if (r.At(x, y) < 128) { top = y; break; }
    for (int x = r.Px(123.0); x < r.Px(130.0) && left < 0; ++x)
        for (int y = r.Px(30.0); y < r.Px(37.0); ++y)
            if (r.At(x, y) < 128) { left = x; break; }
    ASSERT_GE(top, 0);
    ASSERT_GE(left, 0);
    // The dashes start one pixel inside the frame's box.
    EXPECT_NEAR(left * 25.4 / r.Dpi - Mm(1), 126.4, 0.3);
    EXPECT_NEAR(top * 25.4 / r.Dpi - Mm(1), 33.5, 0.3);

    // Dashes of 8 px and gaps of 4 px, read pixel by pixel: the frame's top and left edges (each
    // crossed by the first dash of the edge across its end) and the cut line across the page.
    const double paperLeft = 19, paperTop = 38 + 81;
    for (int x = 0; x < 280; ++x)
        EXPECT_EQ(Dark(r, Mm(paperLeft + 459 + x + 0.5), Mm(paperTop + 8 + 1.5)), OnDash(x, 276) || x == 278) << "frame x " << x;
    for (int y = 0; y < 255; ++y)
        EXPECT_EQ(Dark(r, Mm(paperLeft + 459 + 1.5), Mm(paperTop + 8 + y + 0.5)), OnDash(y, 252) || y == 253) << "frame y " << y;
    for (int x = 0; x < 756; ++x)
        EXPECT_EQ(Dark(r, Mm(paperLeft + x + 0.5), Mm(paperTop + 281.5)), OnDash(x, 748)) << "cut line x " << x;
}

}  // namespace
