// The product account statement (bill type "3"): letter head, the two tables, notes, page flow,
// and one real PDF.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "bills/UBillTypes.h"
#include "report/UCompanyProfile.h"
#include "StatementChecks.h"

using namespace statementchecks;

namespace {

// Checks the bill of type "3" first as a composed page model and then as a printed PDF.
// ProductStatement() describes the expected holdings and trade tables once; the composing tests
// and the shared checks use it, and the PDF test takes the holdings captions from it. Other texts
// and offsets are literals in the tests, so a change to the bill's layout may need edits in both
// places.
const TBillCase& ProductStatement() {
    static const TBillCase bill{
        "3", FindBillType("3")->Create, "专户对账单", "QRBand3",
        {
            {2, "qrbndGroupHeaderBand1", 141, "QRSubDetail1", "GroupFooterBand1", 119, 21,
             {
                 {"产品名称", "", 9, 128, 3},
                 {"产品代码", "", 136, 55, 2},
                 {"分红方式", "", 190, 66, 5},
                 {"持有产品份额(份)", "", 255, 138, 6},
                 {"产品份额净值(元)", "", 392, 100, 10},
                 {"对账单日产品资产市值(元)", "", 491, 170, 12},
                 {"销售机构", "", 660, 78, 13},
             }},
            {3, "QRBand1", 49, "QRSubDetail2", "QRBand2", 27, 21,
             {
                 {"产品名称", "", 9, 128, 11},
                 {"业务类型", "", 136, 73, 9},
                 {"交易日期", "", 208, 65, 2},
                 {"成交净值(元)", "", 272, 78, 16},
                 {"确认金额(元)", "", 349, 119, 13},
                 {"确认份额(份)", "", 467, 119, 14},
                 {"手续费用(元)", "", 585, 89, 15},
                 {"销售机构", "", 673, 64, 17},
             }},
        }};
    return bill;
}

TEST(ProductStatement, TitleIsMasterField34WhenNotBlank) { ExpectTitleOverride(ProductStatement()); }

TEST(ProductStatement, GreetingAndLeadInsAreFilledFromTheJob) {
    TJob job;
    job.Master = {{7, "李四"}};
    // Both dates matter here: the holdings lead-in prints only PeriodEnd, while the trade lead-in
    // prints the range from PeriodBegin to PeriodEnd.
    job.PeriodBegin = "20140101";
    job.PeriodEnd = "20140812";
    TPageModel model = Compose(ProductStatement(), job);
    const TPage& page = model.Pages[0];
    const int head = BandTop(page, "qrbndGroupHeaderBand1");
    struct TCase {
        std::string Band, Element;
        int X, Y;
        std::string Text;
    };
    const std::vector<TCase> cases = {
        {"qrbndGroupHeaderBand1", "qrlblText1", 13, head + 80, "尊敬的李四投资者："},
        {"qrbndGroupHeaderBand1", "qrlblText2", 38, head + 102,
         "以下是您截止2014年08月12日持有我司管理的资产管理计划产品情况："},
        {"QRBand1", "qrlblText5", 38, BandTop(page, "QRBand1") + 10,
         "以下是您自2014年01月01日至2014年08月12日的产品交易明细情况："},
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

TEST(ProductStatement, HeaderRowsSitAtTheFootOfTheirBands) {
    TPageModel model = Compose(ProductStatement(), TJob{});
    const TPage& page = model.Pages[0];
    // Pins the letter head's top at 364, the starting point from which the PDF test works out its
    // own positions.
    EXPECT_EQ(BandTop(page, "qrbndGroupHeaderBand1"), 81 + 283);
    // The right edges differ by one pixel because the column widths do: 660 + 78 - 1 = 737 for
    // holdings, 673 + 64 - 1 = 736 for trades.
    ExpectHeaderRow(page, ProductStatement().Tables[0], 737);
    ExpectHeaderRow(page, ProductStatement().Tables[1], 736);
}

TEST(ProductStatement, RowsPrintInJobOrder) { ExpectRowsInJobOrder(ProductStatement()); }

TEST(ProductStatement, EmptySectionPrintsHeaderAndFooterOnly) {
    ExpectEmptySectionsPrintHeaderAndFooterOnly(ProductStatement());
}

TEST(ProductStatement, RowsFlowOntoFurtherPages) { ExpectRowsFlowOntoFurtherPages(ProductStatement(), "qrbndPage"); }

TEST(ProductStatement, NotesCarryTheCompanysHotlineAndProductMailbox) {
    TPageModel model = Compose(ProductStatement(), TJob{});
    const TPage& page = model.Pages[0];
    const TCompanyProfile& company = TCompanyProfile::Current();
    const int foot = BandTop(page, "QRBand3");
    // Y is an offset from the top of QRBand3, and foot is added when comparing, so the entries
    // hold wherever the band lands.
    struct TNote {
        std::string Element;
        int X, Y;
        std::string Text;
        bool Bold;
    };
    const std::vector<TNote> notes = {
        {"QRLabel4", 316, 55, "为确保您的账户信息安全，初始密码建议您在首次使用后及时修改。若您也是开放式基金客户，", true},
        {"qrlbl2", 15, 70, "  则同一基金账号共用一个查询密码。", true},
        {"qrlbl3", 133, 115,
         "可通过以下方式办理：a.直接登录我司网站，在“专户理财—修改客户信息”栏目进行自助定制；b.拨打客服热线" + company.Hotline +
             "-2转人工，客服专",
         false},
        {"QRLabel9", 15, 130,
         "  员为您定制电子账单；c.发送电邮至专户邮箱(" + company.SpecialEmail +
             "),由客服专员为您办理（邮件主题为“定制电子对账单”，内容中须包含您的姓名、基金账号、身份证件号码、",
         false},
        {"QRLabel1", 15, 145, "  需要登记的电子邮箱地址）。", false},
        {"qrlbl5", 14, 175,
         "  c.产品的过往业绩并不预示其未来表现，基金管理人管理的某一产品的业绩并不构成其管理的其他产品业绩表现的保证。"
         "投资有风险，请仔细阅读产品的产品合同和投资说明书。",
         false},
    };
    for (const auto& n : notes) {
        SCOPED_TRACE(n.Element);
        const TPageItem* item = ItemIn(page, "QRBand3", n.Element);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->AsText().Text, n.Text);
        EXPECT_EQ(item->X, n.X);
        EXPECT_EQ(item->Y, foot + n.Y);
        // A label without its own font prints in the report's 宋体, so each note has to carry 微软雅黑
        // itself.
        EXPECT_EQ(item->AsText().FontName, "微软雅黑");
        EXPECT_EQ(item->AsText().Bold, n.Bold);
    }
    const TPageItem* picture = ItemIn(page, "QRBand3", "img1");
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->Y, foot + 6);
    // One holdings footnote line.
    EXPECT_EQ(ItemIn(page, "GroupFooterBand1", "qrlblText3"), nullptr);
    const TPageItem* footnote = ItemIn(page, "GroupFooterBand1", "qrlblText4");
    ASSERT_NE(footnote, nullptr);
    EXPECT_EQ(footnote->AsText().Text, "备注：对账日持有产品资产市值=产品份额净值×持有产品份额");
}

TEST(ProductStatementPdf, ExamplePrintsItsTitleLetterHeadAndTablesWhereLaidOut) {
    TPdfDoc pdf(PrintExample("3-product-account-statement.job"));
    ASSERT_EQ(pdf.PageCount(), 1);
    EXPECT_NEAR(pdf.PageWidthMm(1), 210.0, 0.2);
    EXPECT_NEAR(pdf.PageHeightMm(1), 297.0, 0.2);
    EXPECT_TRUE(pdf.AllFontsEmbedded());

    // The example has three holdings and carries its own title in master field 34.
    const int head = 81 + 283, trades = head + 141 + 3 * 20 + 33, foot = 1046 - 230;
    // The sums give head = 364, trades = 364 + 141 + 60 + 33 = 598 and foot = 816. Unlike trades,
    // foot does not depend on the number of rows: it is measured up from 1046, so more holdings
    // would move the trade table but not the notes.
    std::vector<TPrintedText> texts = {
        {"专户对账单（2024年下半年）", 5 + 747 / 2.0, head + 51, true},
        {"尊敬的陈予安投资者：", 13, head + 80},
        {"以下是您截止2024年12月31日持有我司管理的资产管理计划产品情况：", 38, head + 102},
        {"以下是您自2024年07月01日至2024年12月31日的产品交易明细情况：", 38, trades + 10},
        {"3.若您希望定制电子对账单，", 15, foot + 115},
    };
    // Holdings captions are expected centred in a text area that starts 2 px inside the column.
    // The first column, at 9 and 128 wide, gives 9 + 2 + 126 / 2 = 74, at Y 364 + 119 + 5 = 488.
    for (const auto& c : ProductStatement().Tables[0].Columns)
        texts.push_back({c.Caption, c.Left + 2 + (c.Width - 2) / 2.0, head + 119 + 5, true});
    ExpectPrintedAt(pdf, 1, texts);
    // The title from field 34 itself begins with the design title 专户对账单, so one match is the right
    // count. Two would mean that both titles were printed, and none that the override was lost.
    EXPECT_TRUE(pdf.Find(1, "专户对账单").size() == 1) << "the design title gives way to master field 34";
    // The search string runs across the configured hotline into the words after it, so a gap or
    // overlap that breaks up the line can make it fail.
    EXPECT_FALSE(pdf.Find(1, "b.拨打客服热线" + TCompanyProfile::Current().Hotline + "-2转人工").empty());
}

}  // namespace
