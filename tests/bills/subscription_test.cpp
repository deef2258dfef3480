// The subscription confirmations, fund (bill type "7") and product (bill type "6"): the letter
// head and its introduction, the subscription table, the notes with the company's details, the
// mailing block and card, and one real PDF of each example.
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

constexpr int PrintableHeight = 2770 * 96 / 254;  // 1046 px between the top and bottom margins

struct TNote {
    std::string Element;
    int X, Y;  // relative to the page footer
    std::string Text;
    std::string Font;
    bool Bold;
};

// Words that follow a configured value on the same line, and where the design puts them.
struct TFollower {
    std::string Value;
    std::string Next;
    int DesignX;
};

struct TSubscriptionCase {
    TBillCase Bill;
    int PageFooterHeight;
    int GreetingY, IntroY;  // relative to the group header
    std::string IntroBefore, IntroAfter;
    std::vector<bool> RightAligned;  // per column
    std::vector<TNote> Notes;
    std::vector<TFollower> Followers;
};

const TCompanyProfile& Company() { return TCompanyProfile::Current(); }

const TSubscriptionCase& Fund() {
    static const TSubscriptionCase c{
        {"7", FindBillType("7")->Create, "公募认购", "QRBand1",
         {{6, "qrbndGroupHeaderBand1", 141, "QRSubDetail1", "GroupFooterBand1", 119, 21,
           {
               {"基金名称", "", 9, 155, 4},
               {"分红方式", "", 163, 75, 13},
               {"基金份额面值(元)", "", 237, 98, 8},
               {"确认金额(元)", "", 334, 112, 5},
               {"确认份额(份)", "", 445, 112, 6},
               {"手续费用(元)", "", 556, 85, 7},
               {"销售机构", "", 640, 107, 9},
           }}}},
        254,
        79,
        101,
        "您好！感谢您认购",
        "基金！您的认购成交确认结果如下：",
        {false, false, true, true, true, true, false},
        {
            {"qrlblFundName", 15, 40, "1.本基金合同生效日期详见公司公告。", "微软雅黑", false},
            {"QRLabel12", 126, 55, "查询基金份额：", "微软雅黑", true},
            {"QRLabel1", 15, 86, "    2）登录青岚远帆基金公司网站", "微软雅黑", false},
            {"QRLabel5", 159, 86, "(" + Company().WebSite + ")", "宋体", true},
            {"QRLabel7", 15, 100, "    3）拨打我公司客户服务热线", "微软雅黑", false},
            {"QRLabel13", 150, 100, Company().Hotline + "、" + Company().Hotline2, "宋体", true},
            {"QRLabel4", 281, 115,
             "请仔细核对您的分红方式，如需修改，请携本人身份证件到原销售机构网点办理，更改后的分红方式", "微软雅黑", true},
            {"QRLabel9", 15, 130, "  T+1日生效。", "微软雅黑", true},
            {"qrlbl4", 15, 160, "  服务中心联系。", "微软雅黑", false},
        },
        {{"QRLabel5", "QRLabel8", 256}, {"QRLabel13", "QRLabel11", 300}},
    };
    return c;
}

const TSubscriptionCase& Product() {
    static const TSubscriptionCase c{
        {"6", FindBillType("6")->Create, "专户认购", "QRBand1",
         {{6, "qrbndGroupHeaderBand1", 140, "QRSubDetail1", "GroupFooterBand1", 118, 21,
           {
               {"产品名称", "", 6, 146, 4},
               {"产品代码", "", 151, 60, 3},
               {"分红方式", "", 210, 75, 13},
               {"份额净值(元)", "", 284, 78, 8},
               {"确认金额(元)", "", 361, 112, 5},
               {"确认份额(份)", "", 472, 112, 6},
               {"手续费用(元)", "", 583, 85, 7},
               {"销售机构", "", 667, 80, 9},
           }}}},
        230,
        77,
        99,
        "您好！感谢您认购青岚远帆基金公司管理的",
        "资产管理计划！您的认购成交结果如下：",
        {false, false, false, true, true, true, true, false},
        {
            {"qrlblFundName", 15, 40, "1.本资产管理计划资产管理合同生效日期详见公司合同生效通知。", "微软雅黑", false},
            {"QRLabel12", 126, 55, "查询产品份额：", "微软雅黑", true},
            {"QRLabel5", 15, 85,
             "    2）登录青岚远帆基金公司网站（" + Company().WebSite +
                 "），您可在网站首页点击“专户理财”，按照页面提示输入您的基金账号或证件号码及查询密码，在“专户理财—我的投资”",
             "微软雅黑", false},
            {"QRLabel6", 15, 100, "        栏目中了解产品账户的情况；", "微软雅黑", false},
            {"QRLabel8", 150, 115, Company().Hotline, "宋体", true},
            {"QRLabel9", 15, 145, "  中心联系。", "微软雅黑", false},
        },
        {{"QRLabel8", "QRLabel1", 212}},
    };
    return c;
}

// A subscription record: fund or product name in c_col4, the other printed columns as given.
std::string Subscription(const std::string& name, const std::string& amount = "1000.00",
                         const std::string& parValue = "1.00", const std::string& dividend = "现金分红") {
    return testsupport::Record({"6", "", "QL0001", name, amount, "990.10", "9.90", parValue, "江澄银行", "", "", "",
                                dividend});
}

std::vector<std::string> Job(const TSubscriptionCase& c, const std::vector<std::pair<int, std::string>>& master,
                             const std::vector<std::string>& records) {
    std::vector<std::string> lines{c.Bill.Code, "0", "20141030", "20141030", testsupport::MasterRecord(master)};
    lines.insert(lines.end(), records.begin(), records.end());
    return lines;
}

class SubscriptionConfirmation : public ::testing::TestWithParam<const TSubscriptionCase*> {
protected:
    const TSubscriptionCase& Case() const { return *GetParam(); }
    const TTableCase& Table() const { return Case().Bill.Tables[0]; }
};

TEST_P(SubscriptionConfirmation, TitleIsMasterField34WhenNotBlank) { ExpectTitleOverride(Case().Bill); }

TEST_P(SubscriptionConfirmation, BandsFollowOneAnotherOnOnePage) {
    TJob job;
    job.RowCounts = {3};
    TPageModel model = Compose(Case().Bill, job);
    ASSERT_EQ(model.Pages.size(), 1u);
    const TPage& page = model.Pages[0];
    EXPECT_EQ(BandTop(page, "qrbndPage"), 0);
    EXPECT_EQ(BandTop(page, "TitleBand1"), 81);
    const int head = 81 + 283;
    EXPECT_EQ(BandTop(page, Table().HeaderBand), head);
    const int rowsTop = head + Table().HeaderBandHeight;
    EXPECT_EQ(BandTops(page, Table().SubDetail), (std::vector<int>{rowsTop, rowsTop + 20, rowsTop + 40}));
    EXPECT_EQ(BandTop(page, Table().FooterBand), rowsTop + 60);
    EXPECT_EQ(BandTop(page, "QRBand1"), PrintableHeight - Case().PageFooterHeight);

    // The document's name in the page header is white on white.
    const TPageItem* name = ItemIn(page, "qrbndPage", "qrlbl1");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->AsText().Text, "认购成交确认书");
    EXPECT_EQ(name->AsText().TextColor, 0xFFFFFFu);
    EXPECT_EQ(name->AsText().FontSize, 16);
    EXPECT_EQ(name->X, 570);
    EXPECT_EQ(name->Y, 3);

    // The rule of the group footer lies on the last row's lower border.
    const TPageItem* rule = ItemIn(page, Table().FooterBand, "line1");
    ASSERT_NE(rule, nullptr);
    EXPECT_TRUE(rule->Is<TBoxItem>());
    EXPECT_EQ(rule->Y, rowsTop + 60 - 2);
    EXPECT_EQ(rule->Y, ItemsIn(page, Table().SubDetail, "dataFrame1").back()->Y + 20);
    EXPECT_EQ(rule->X, 13);
    EXPECT_EQ(rule->W, 726);
    EXPECT_EQ(rule->H, 1);
}

TEST_P(SubscriptionConfirmation, HeaderRowSitsAtTheFootOfTheLetterHead) {
    TPageModel model = Compose(Case().Bill, TJob{});
    ExpectHeaderRow(model.Pages[0], Table(), 746);
}

TEST_P(SubscriptionConfirmation, RowsShowTheirColumnsWithAmountsRightAligned) {
    TJob job;
    job.RowCounts = {4};
    TPageModel model = Compose(Case().Bill, job);
    ASSERT_EQ(model.Pages.size(), 1u);
    const TPage& page = model.Pages[0];
    auto rows = BandTops(page, Table().SubDetail);
    ASSERT_EQ(rows.size(), 4u);
    for (size_t i = 0; i < Table().Columns.size(); ++i) {
        const TColumnCase& column = Table().Columns[i];
        SCOPED_TRACE(column.Caption);
        auto texts = ItemsIn(page, Table().SubDetail, "dataText" + std::to_string(i + 1));
        auto frames = ItemsIn(page, Table().SubDetail, "dataFrame" + std::to_string(i + 1));
        ASSERT_EQ(texts.size(), rows.size());
        ASSERT_EQ(frames.size(), rows.size());
        for (size_t r = 0; r < rows.size(); ++r) {
            EXPECT_EQ(texts[r]->AsText().Text, CellValue(6, static_cast<int>(r), column.Column));
            EXPECT_EQ(texts[r]->AsText().Alignment, Case().RightAligned[i] ? TAlign::Right : TAlign::Center);
            EXPECT_EQ(texts[r]->X, column.Left + 2);
            EXPECT_EQ(texts[r]->W, column.Width - 5);
            EXPECT_EQ(texts[r]->Y, rows[r] + 3);
            EXPECT_EQ(frames[r]->X, column.Left);
            EXPECT_EQ(frames[r]->W, column.Width);
            EXPECT_EQ(frames[r]->Y, rows[r] - 2);
            EXPECT_EQ(frames[r]->H, 21);
        }
    }
}

TEST_P(SubscriptionConfirmation, GreetingAndIntroductionNameTheCustomerAndTheFirstSubscription) {
    struct TLetter {
        std::string Name;
        std::vector<std::string> Records;
        std::string Greeting;
        std::string Named;  // the fund or product the introduction names
    };
    const std::vector<TLetter> letters = {
        {"欧阳静姝", {Subscription("青岚远帆科技创新混合A"), Subscription("青岚远帆稳盈5号")}, "尊敬的欧阳静姝投资者：",
         "青岚远帆科技创新混合A"},
        // No name, no subscription: nothing between the fixed words.
        {"", {}, "尊敬的投资者：", ""},
        // Values go in as the job carries them: a "%s" in them is not filled again.
        {"王%s五", {Subscription("100%s增长%")}, "尊敬的王%s五投资者：", "100%s增长%"},
    };
    for (const auto& l : letters) {
        SCOPED_TRACE(l.Greeting);
        TPageModel model = Compose(Case().Bill, Job(Case(), {{4, l.Name}, {7, l.Name}}, l.Records));
        ASSERT_EQ(model.Pages.size(), 1u);
        const TPage& page = model.Pages[0];
        const int head = BandTop(page, Table().HeaderBand);
        const TPageItem* greeting = ItemIn(page, Table().HeaderBand, "qrlblText1");
        const TPageItem* intro = ItemIn(page, Table().HeaderBand, "qrlblText2");
        ASSERT_TRUE(greeting && intro);
        EXPECT_EQ(greeting->AsText().Text, l.Greeting);
        EXPECT_EQ(intro->AsText().Text, Case().IntroBefore + l.Named + Case().IntroAfter);
        EXPECT_EQ(greeting->X, 13);
        EXPECT_EQ(greeting->Y, head + Case().GreetingY);
        EXPECT_EQ(greeting->AsText().FontName, "宋体");
        EXPECT_EQ(greeting->AsText().FontSize, 11);
        EXPECT_TRUE(greeting->AsText().Bold);
        EXPECT_EQ(intro->X, 38);
        EXPECT_EQ(intro->Y, head + Case().IntroY);
        EXPECT_EQ(intro->AsText().FontName, "Arial");
        EXPECT_EQ(intro->AsText().FontSize, 9);
        EXPECT_FALSE(intro->AsText().Bold);
        EXPECT_EQ(ItemsIn(page, Table().SubDetail, "dataText1").size(), l.Records.size());
    }
}

TEST_P(SubscriptionConfirmation, WithoutSubscriptionsTheHeaderRowStandsAlone) {
    TPageModel model = Compose(Case().Bill, Job(Case(), {{7, "张三"}}, {}));
    ASSERT_EQ(model.Pages.size(), 1u);
    const TPage& page = model.Pages[0];
    EXPECT_TRUE(BandTops(page, Table().SubDetail).empty());
    const int head = BandTop(page, Table().HeaderBand);
    EXPECT_EQ(BandTop(page, Table().FooterBand), head + Table().HeaderBandHeight);
    for (size_t i = 0; i < Table().Columns.size(); ++i) {
        const TPageItem* caption = ItemIn(page, Table().HeaderBand, "hdrCaption" + std::to_string(i + 1));
        ASSERT_NE(caption, nullptr);
        EXPECT_EQ(caption->AsText().Text, Table().Columns[i].Caption);
    }
}

TEST_P(SubscriptionConfirmation, EmptyValuesLeaveFramedEmptyCells) {
    // c_col8 (par value or net value) and c_col13 (dividend method) empty.
    TPageModel model = Compose(Case().Bill, Job(Case(), {{7, "张三"}}, {Subscription("稳盈", "500.00", "", "")}));
    const TPage& page = model.Pages[0];
    auto rows = BandTops(page, Table().SubDetail);
    ASSERT_EQ(rows.size(), 1u);
    for (size_t i = 0; i < Table().Columns.size(); ++i) {
        const TColumnCase& column = Table().Columns[i];
        SCOPED_TRACE(column.Caption);
        const TPageItem* text = ItemIn(page, Table().SubDetail, "dataText" + std::to_string(i + 1));
        const TPageItem* frame = ItemIn(page, Table().SubDetail, "dataFrame" + std::to_string(i + 1));
        ASSERT_TRUE(text && frame);
        if (column.Column == 8 || column.Column == 13) {
            EXPECT_EQ(text->AsText().Text, "");
        }
        EXPECT_TRUE(frame->Is<TBoxItem>());
        EXPECT_EQ(frame->X, column.Left);
        EXPECT_EQ(frame->W, column.Width);
    }
}

TEST_P(SubscriptionConfirmation, NotesCarryTheCompanysWebAddressAndHotline) {
    TPageModel model = Compose(Case().Bill, TJob{});
    const TPage& page = model.Pages[0];
    const int foot = BandTop(page, "QRBand1");
    const TPageItem* picture = ItemIn(page, "QRBand1", "img1");
    ASSERT_NE(picture, nullptr);
    ASSERT_TRUE(picture->AsImage().Jpeg);
    EXPECT_EQ(picture->X, 19);
    EXPECT_EQ(picture->Y, foot + 6);
    EXPECT_EQ(picture->W, 73);
    EXPECT_EQ(picture->H, 24);
    for (const auto& n : Case().Notes) {
        SCOPED_TRACE(n.Element);
        const TPageItem* item = ItemIn(page, "QRBand1", n.Element);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->AsText().Text, n.Text);
        EXPECT_EQ(item->X, n.X);
        EXPECT_EQ(item->Y, foot + n.Y);
        EXPECT_EQ(item->AsText().FontName, n.Font);
        EXPECT_EQ(item->AsText().FontSize, 7);
        EXPECT_EQ(item->AsText().Bold, n.Bold);
    }
    // The words after a configured value keep their design place unless the value reaches
    // into it; then they start where the value ends.
    for (const auto& f : Case().Followers) {
        SCOPED_TRACE(f.Next);
        const TPageItem* value = ItemIn(page, "QRBand1", f.Value);
        const TPageItem* next = ItemIn(page, "QRBand1", f.Next);
        ASSERT_TRUE(value && next);
        EXPECT_EQ(next->X, std::max(f.DesignX, value->X + value->W));
        EXPECT_EQ(next->Y, value->Y);
    }
}

TEST_P(SubscriptionConfirmation, TitleBandCarriesTheMailingBlockAndTheCard) {
    TPageModel model = Compose(Case().Bill, TJob{});
    const TPage& page = model.Pages[0];
    auto items = testsupport::ItemsOfBand(page, "TitleBand1");
    auto textAt = [&](int x, int y) -> std::string {
        for (const auto* item : items)
            if (item->Is<TTextItem>() && item->X == x && item->Y == y) return item->AsText().Text;
        return "<none>";
    };
    EXPECT_EQ(textAt(90, 81 + 25), "200120");
    EXPECT_EQ(textAt(90, 81 + 46), "上海市浦东新区世纪大道100号");
    EXPECT_EQ(textAt(90, 81 + 67), "张三");
    EXPECT_EQ(textAt(541, 81 + 77), "F00012345678");
    bool cut = false;
    for (const auto* item : items)
        if (item->Is<TImageItem>() && item->Y == 81 + 280 && item->W == 756) cut = true;
    EXPECT_TRUE(cut);
}

TEST_P(SubscriptionConfirmation, EveryGenerationPrintsTheSamePage) {
    TTextMeasurer measurer;
    auto store = testsupport::MakeStore(Job(Case(), {{7, "张三"}, {34, "认购确认"}}, {Subscription("稳盈")}));
    auto report = Case().Bill.Make();
    report->Storage = store.get();
    TPageModel first = report->Generate(measurer);
    TPageModel second = report->Generate(measurer);
    ASSERT_EQ(second.Pages.size(), 1u);
    EXPECT_EQ(testsupport::Texts(second.Pages[0]), testsupport::Texts(first.Pages[0]));
    EXPECT_EQ(second.Pages[0].Items.size(), first.Pages[0].Items.size());
}

INSTANTIATE_TEST_SUITE_P(Bills, SubscriptionConfirmation, ::testing::Values(&Fund(), &Product()),
                         [](const auto& info) { return info.param == &Fund() ? "Fund" : "Product"; });

// ---------------------------------------------------------------------------------------------
// The examples, printed to PDF and read back.

double MmX(double px) { return 5.0 + px * 25.4 / 96; }
double MmY(double px) { return 10.0 + px * 25.4 / 96; }

struct TPdfRun {
    std::string Pdf;
    std::string Job;
    testsupport::TRunResult Result;
};

TPdfRun PrintExample(const std::string& example, const std::string& name) {
    TPdfRun run;
    const std::string dir = testsupport::TempDir(name);
    run.Job = testsupport::CopyExample(example, dir);
    run.Pdf = dir + "/out.pdf";
    run.Result = testsupport::RunBillPrint({run.Job, "x", "x", "--pdf", run.Pdf});
    return run;
}

void ExpectOnePageOfA4(const TPdfRun& run, const TPdfDoc& pdf) {
    EXPECT_EQ(run.Result.ExitCode, 0) << run.Result.Stderr;
    EXPECT_FALSE(testsupport::FileExists(run.Job));
    ASSERT_EQ(pdf.PageCount(), 1);
    EXPECT_NEAR(pdf.PageWidthMm(1), 210.0, 0.5);
    EXPECT_NEAR(pdf.PageHeightMm(1), 297.0, 0.5);
    EXPECT_TRUE(pdf.AllFontsEmbedded());
}

// A text's box on the page, which must occur exactly once.
TPdfBox Only(const TPdfDoc& pdf, const std::string& text) {
    auto boxes = pdf.Find(1, text);
    EXPECT_EQ(boxes.size(), 1u) << text;
    return boxes.empty() ? TPdfBox{} : boxes[0];
}

TEST(FundSubscriptionPdf, ExamplePrintsTheLetterAndBothSubscriptions) {
    TPdfRun run = PrintExample("7-fund-subscription-confirmation.job", "subscription-7");
    ASSERT_EQ(run.Result.ExitCode, 0) << run.Result.Stderr;
    TPdfDoc pdf(run.Pdf);
    ExpectOnePageOfA4(run, pdf);

    // The letter head: group header at 364 px.
    TPdfBox greeting = Only(pdf, "尊敬的欧阳静姝投资者：");
    EXPECT_NEAR(greeting.X, MmX(13), 0.3);
    EXPECT_NEAR(greeting.Y, MmY(364 + 79), 0.3);
    TPdfBox intro = Only(pdf, "您好！感谢您认购青岚远帆科技创新混合A基金！");
    EXPECT_NEAR(intro.X, MmX(38), 0.3);
    Only(pdf, "公募认购");

    // Two rows from 505 px, the amounts right-aligned in their cells.
    TPdfBox amount1 = Only(pdf, "49407.11");
    TPdfBox amount2 = Only(pdf, "19762.85");
    EXPECT_NEAR(amount1.Right(), MmX(447 + 107), 0.3);
    EXPECT_NEAR(amount2.Right(), MmX(447 + 107), 0.3);
    EXPECT_NEAR(amount1.Y, MmY(364 + 141 + 3), 0.3);
    EXPECT_NEAR(amount2.Y - amount1.Y, 20 * 25.4 / 96, 0.1);
    EXPECT_EQ(pdf.Find(1, "青岚远帆科技创新混合A").size(), 3u);  // the introduction and two rows

    // The notes: the web address whole, the words after it to its right.
    const std::string web = "(" + TCompanyProfile::Current().WebSite + ")";
    TPdfBox address = Only(pdf, web);
    TPdfBox after = Only(pdf, "，在网站首页左上角点击");
    EXPECT_NEAR(address.X, MmX(159), 0.3);
    EXPECT_GE(after.X, address.Right() - 0.05);
}

TEST(ProductSubscriptionPdf, ExamplePrintsTheLetterAndTheSubscription) {
    TPdfRun run = PrintExample("6-product-subscription-confirmation.job", "subscription-6");
    ASSERT_EQ(run.Result.ExitCode, 0) << run.Result.Stderr;
    TPdfDoc pdf(run.Pdf);
    ExpectOnePageOfA4(run, pdf);

    TPdfBox greeting = Only(pdf, "尊敬的苏沐阳投资者：");
    EXPECT_NEAR(greeting.X, MmX(13), 0.3);
    EXPECT_NEAR(greeting.Y, MmY(364 + 77), 0.3);
    Only(pdf, "青岚远帆稳盈5号资产管理计划");
    Only(pdf, "专户认购");

    // One row from 504 px; the code centred, the amounts right-aligned.
    TPdfBox code = Only(pdf, "QL0105");
    EXPECT_NEAR((code.X + code.Right()) / 2, MmX(151 + 2 + (60 - 5) / 2.0), 0.3);
    EXPECT_NEAR(code.Y, MmY(364 + 140 + 3), 0.3);
    TPdfBox netValue = Only(pdf, "1.0000");
    EXPECT_NEAR(netValue.Right(), MmX(284 + 2 + 78 - 5), 0.3);
}

}  // namespace
