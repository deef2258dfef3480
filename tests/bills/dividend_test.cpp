// The product dividend confirmation (bill type "4"): letter head, the holdings table, the
// dividend table under its two-line header, notes, page flow, and one real PDF.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "bills/UBillTypes.h"
#include "report/UCompanyProfile.h"
#include "StatementChecks.h"

using namespace statementchecks;

namespace {

// Checks the bill of type "4" on two levels: the composing tests compare page items with literal
// texts and coordinates, and the last test prints an example job and looks for text in the
// resulting PDF. Dividend() supplies the expected bands, columns and title, partly to checks that
// the type "3" statement uses as well. The composing tests read band tops from the model, but the
// PDF test adds up band heights itself, so a layout change has to be carried into both.
const TBillCase& Dividend() {
    static const TBillCase bill{
        "4", FindBillType("4")->Create, "专户红利", "QRBand3",
        {
            {4, "qrbndGroupHeaderBand1", 154, "QRSubDetail1", "GroupFooterBand1", 132, 21,
             {
                 {"产品名称", "", 5, 200, 3},
                 {"产品代码", "", 204, 100, 2},
                 {"分红方式", "", 303, 100, 5},
                 {"分红后产品份额总额(份)", "", 402, 240, 6},
                 {"销售机构", "", 641, 98, 13},
             }},
            {5, "QRBand1", 59, "QRSubDetail2", "QRBand2", 27, 32,
             {
                 {"产品名称", "", 5, 125, 11},
                 {"分红方式", "", 129, 75, 30},
                 {"份额红利", "(元)", 203, 63, 22},
                 {"参加分红份额", "(份)", 265, 102, 29},
                 {"红利再投日份额净值", "(元)", 366, 110, 16},
                 {"应分红利总额", "(元)①", 475, 100, 13},
                 {"再投资所得份额", "(份)②", 574, 90, 14},
                 {"销售机构", "", 663, 76, 17},
             }},
        }};
    return bill;
}

TEST(DividendConfirmation, TitleIsMasterField34WhenNotBlank) { ExpectTitleOverride(Dividend()); }

TEST(DividendConfirmation, GreetingThanksAndLeadIn) {
    TJob job;
    // Master field 7 feeds the greeting and PeriodEnd the lead-in, where 20140812 has to print as
    // 2014年08月12日 with the month's zero kept.
    job.Master = {{7, "王五"}};
    job.PeriodEnd = "20140812";
    TPageModel model = Compose(Dividend(), job);
    const TPage& page = model.Pages[0];
    const int head = BandTop(page, "qrbndGroupHeaderBand1");
    // X and Y are page coordinates, compared as they stand. Items in a band that can move
    // therefore add the band's top, as in head + 79.
    struct TCase {
        std::string Band, Element;
        int X, Y;
        std::string Text;
    };
    const std::vector<TCase> cases = {
        {"qrbndPage", "qrlbl1", 560, 3, "红利发放确认单"},
        {"qrbndGroupHeaderBand1", "qrlblText1", 13, head + 79, "尊敬的王五投资者："},
        {"qrbndGroupHeaderBand1", "qrlblText2", 13, head + 101, "您好！感谢您对青岚远帆的支持与关注！"},
        {"qrbndGroupHeaderBand1", "QRLabel1", 38, head + 117,
         "以下是您截止2014年08月12日持有我司管理的资产管理计划产品情况："},
        {"QRBand1", "qrlblText5", 38, BandTop(page, "QRBand1") + 7, "您的分红明细情况如下："},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Element);
        const TPageItem* item = ItemIn(page, c.Band, c.Element);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->AsText().Text, c.Text);
        EXPECT_EQ(item->X, c.X);
        EXPECT_EQ(item->Y, c.Y);
    }
}

// The jobs differ only in PeriodBegin, so any difference in the texts must come from that date.
// Positions are not compared.
TEST(DividendConfirmation, PeriodBeginHasNoEffect) {
    TJob a, b;
    a.PeriodBegin = "20140101";
    b.PeriodBegin = "19991231";
    TPageModel first = Compose(Dividend(), a);
    TPageModel second = Compose(Dividend(), b);
    // The page counts must agree first, because the loop uses the first model's index on the
    // second.
    ASSERT_EQ(first.Pages.size(), second.Pages.size());
    for (size_t p = 0; p < first.Pages.size(); ++p)
        EXPECT_EQ(testsupport::Texts(first.Pages[p]), testsupport::Texts(second.Pages[p]));
}

TEST(DividendConfirmation, HeaderRowsSitAtTheFootOfTheirBands) {
    TPageModel model = Compose(Dividend(), TJob{});
    const TPage& page = model.Pages[0];
    // 738 is the table's last pixel column: the last holdings column starts at 641 and is 98 wide,
    // so it ends at 641 + 98 - 1. Neighbouring columns share one border pixel, as 5 + 200 - 1 =
    // 204 is also where the second column begins.
    ExpectHeaderRow(page, Dividend().Tables[0], 738);
    ExpectHeaderRow(page, Dividend().Tables[1], 738);
    // The two-line header reaches the band's last row, one row below the first row's top line.
    const int top = BandTop(page, "QRBand1");
    const TPageItem* frame = ItemIn(page, "QRBand1", "hdrFrame1");
    const TPageItem* row = ItemIn(page, "QRSubDetail2", "dataFrame1");
    ASSERT_TRUE(frame && row);
    // The frame starts 27 px into the band and is 32 px high, so it covers rows 27 to 58 of the 59
    // px band.
    EXPECT_EQ(frame->Y + frame->H - 1, top + 58);
    EXPECT_EQ(row->Y, top + 57);
}

TEST(DividendConfirmation, RowsPrintInJobOrder) { ExpectRowsInJobOrder(Dividend()); }

TEST(DividendConfirmation, EmptySectionPrintsHeaderAndFooterOnly) {
    ExpectEmptySectionsPrintHeaderAndFooterOnly(Dividend());
}

TEST(DividendConfirmation, RowsFlowOntoFurtherPages) { ExpectRowsFlowOntoFurtherPages(Dividend(), "qrbndPage"); }

TEST(DividendConfirmation, FootnotesAndNotesBreakTheirLinesAsLaidOut) {
    TPageModel model = Compose(Dividend(), TJob{});
    const TPage& page = model.Pages[0];
    const TCompanyProfile& company = TCompanyProfile::Current();
    const int foot = BandTop(page, "QRBand3");
    struct TNote {
        std::string Band, Element;
        int X, Y;
        std::string Text;
    };
    // A note can be split over several labels 15 px apart, even inside a word: QRLabel4 ends with
    // 客 and qrlbl2 resumes with 户 after two spaces. The spaces are compared too, and moving a
    // break changes two entries.
    const std::vector<TNote> notes = {
        {"GroupFooterBand1", "qrlblText4", 19, BandTop(page, "GroupFooterBand1") + 2,
         "备注：分红后产品份额总额=参加分红份额+再投资所得份额"},
        {"QRBand2", "qrlblText6", 19, BandTop(page, "QRBand2") + 2,
         "备注：①应分红利总额=份额红利×参加分红份额（适用于现金分红客户）；②再投资所得份额=应分红利总额/"
         "红利再投日份额净值（适用于红利再投资客户）"},
        {"QRBand3", "QRLabel4", 312, foot + 55,
         "为确保您的账户信息安全，初始密码建议您在首次使用后及时修改。若您也是开放式基金客"},
        {"QRBand3", "qrlbl2", 15, foot + 70, "  户，则同一基金账号共用一个查询密码。"},
        {"QRBand3", "qrlbl3", 134, foot + 115,
         "可通过以下方式办理：a.直接登录我司网站在“专户理财—修改客户信息”栏目中进行自助定制；b.拨打客服热线" + company.Hotline +
             "-2转人工，客服专"},
        {"QRBand3", "QRLabel9", 15, foot + 130,
         "  员为您定制电子账单；c.发送电邮至专户邮箱(" + company.SpecialEmail +
             "),由客服专员为您办理（邮件主题为“定制电子对账单”，内容中须包含您的姓名、基金账号、身份证件"},
        {"QRBand3", "QRLabel10", 15, foot + 145, "  号码、需要登记的电子邮箱地址）。"},
    };
    for (const auto& n : notes) {
        SCOPED_TRACE(n.Element);
        const TPageItem* item = ItemIn(page, n.Band, n.Element);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->AsText().Text, n.Text);
        EXPECT_EQ(item->X, n.X);
        EXPECT_EQ(item->Y, n.Y);
    }
    const TPageItem* rule = ItemIn(page, "GroupFooterBand1", "line1");
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->X, 5);
    EXPECT_EQ(rule->X + rule->W - 1, 738);
}

TEST(DividendConfirmationPdf, ExamplePrintsItsTwoLineHeaderWhereLaidOut) {
    TPdfDoc pdf(PrintExample("4-product-dividend-confirmation.job"));
    ASSERT_EQ(pdf.PageCount(), 1);
    EXPECT_NEAR(pdf.PageWidthMm(1), 210.0, 0.2);
    EXPECT_NEAR(pdf.PageHeightMm(1), 297.0, 0.2);
    EXPECT_TRUE(pdf.AllFontsEmbedded());

    // The example has two holdings and two dividend rows, and no title of its own.
    const int head = 81 + 283, dividends = head + 154 + 2 * 20 + 28, notes = dividends + 59 + 2 * 20;
    // With 20 px per data row, head is 364, dividends 364 + 154 + 40 + 28 = 586 and notes 586 + 59
    // + 40 = 685. Entries marked true give the text's centre, not its left edge: the column of
    // 份额红利 starts at 203 and is 63 wide, its text area starts 2 px in and is 61 wide, so the
    // centre is 235.5.
    ExpectPrintedAt(pdf, 1, {
        {"专户红利", 5 + 747 / 2.0, head + 51, true},
        {"尊敬的何清远投资者：", 13, head + 79},
        {"您好！感谢您对青岚远帆的支持与关注！", 13, head + 101},
        {"以下是您截止2024年11月20日持有我司管理的资产管理计划产品情况：", 38, head + 117},
        {"您的分红明细情况如下：", 38, dividends + 7},
        {"份额红利", 203 + 2 + 61 / 2.0, dividends + 32, true},
        {"红利再投日份额净值", 366 + 2 + 108 / 2.0, dividends + 32, true},
        {"应分红利总额", 475 + 2 + 98 / 2.0, dividends + 32, true},
        {"(元)①", 475 + 2 + 98 / 2.0, dividends + 45, true},
        {"(份)②", 574 + 2 + 88 / 2.0, dividends + 45, true},
        {"备注：①应分红利总额", 19, notes + 2},
    });
}

}  // namespace
