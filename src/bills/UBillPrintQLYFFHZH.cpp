#include "UBillPrintQLYFFHZH.h"

#include "../report/UBillContactUnit.h"
#include "../report/UCompanyProfile.h"
#include "../report/ULayout.h"
#include "UBillCommon.h"

using billcommon::Song;
using billcommon::YaHei;

void TFrmBillPrintQLYFFHZH::CreateLayout() {
    const TCompanyProfile& company = TCompanyProfile::Current();
    const auto centre = TAlign::Center;

    qrbndPage = billcommon::AddPageHeader(*this, "qrbndPage", "红利发放确认单", 560, 155);

    // Receives the mailing block, the contact-change card and the cut line at print time.
    TitleBand1 = AddBand("TitleBand1", TBandKind::Title, 283);

    // Letter head; the holdings header row is built at its foot (rows 132 to 152).
    qrbndGroupHeaderBand1 = AddBand("qrbndGroupHeaderBand1", TBandKind::GroupHeader, 154);
    billcommon::AddContactNote(qrbndGroupHeaderBand1);
    layout::Label(qrbndGroupHeaderBand1, "QRLabel30", 5, 51, 747, 20, "专户红利", Song(14, true), centre, false);
    layout::Label(qrbndGroupHeaderBand1, "qrlblText1", 13, 79, 131, 16, "尊敬的%s投资者：", Song(11, true));
    layout::Label(qrbndGroupHeaderBand1, "qrlblText2", 13, 101, 217, 13, "您好！感谢您对青岚远帆的支持与关注！");
    layout::Label(qrbndGroupHeaderBand1, "QRLabel1", 38, 117, 301, 13, "以下是您截止%s持有我司管理的资产管理计划产品情况：");

    QRSubDetail1 = AddSubDetail("QRSubDetail1", 20, qrbndGroupHeaderBand1, nullptr);
    QRSubDetail1->BeforePrint = &TBillReport::SubDetailBeforePrint;

    GroupFooterBand1 = AddBand("GroupFooterBand1", TBandKind::GroupFooter, 28);
    QRSubDetail1->FooterBand = GroupFooterBand1;
    // The rule lies on the bottom border of the last row (or of the header row when none prints).
    layout::Rect(GroupFooterBand1, "line1", 5, -2, 734, 1);
    layout::Label(GroupFooterBand1, "qrlblText4", 19, 2, 236, 10, "备注：分红后产品份额总额=参加分红份额+再投资所得份额",
          YaHei(7));

    // Dividend lead-in; the two-line dividend header row is built at its foot (rows 27 to 58).
    QRBand1 = AddBand("QRBand1", TBandKind::GroupHeader, 59);
    layout::Label(QRBand1, "qrlblText5", 38, 7, 133, 13, "您的分红明细情况如下：");

    QRSubDetail2 = AddSubDetail("QRSubDetail2", 20, QRBand1, nullptr);
    QRSubDetail2->BeforePrint = &TBillReport::SubDetailBeforePrint;

    QRBand2 = AddBand("QRBand2", TBandKind::GroupFooter, 28);
    QRSubDetail2->FooterBand = QRBand2;
    layout::Label(QRBand2, "qrlblText6", 19, 2, 628, 10,
          "备注：①应分红利总额=份额红利×参加分红份额（适用于现金分红客户）；"
          "②再投资所得份额=应分红利总额/红利再投日份额净值（适用于红利再投资客户）",
          YaHei(7));

    // Notes under the heading picture, at the foot of every page. Their lines break at other
    // places than the product statement's.
    QRBand3 = AddBand("QRBand3", TBandKind::PageFooter, 230);
    TBand* f = QRBand3;
    billcommon::AddHeadingPicture(f, "img1", 19, 6);
    layout::Label(f, "QRLabel2", 15, 40, 705, 10,
          "1.查询密码：您查询账户的初始密码默认设置为开户证件号码的最后八位数字，不足八位的前面请加“0”补齐，"
          "字母、汉字以“0”代替。您可通过本公司客服热线自动语音系统",
          YaHei(7));
    layout::Label(f, "QRLabel3", 15, 55, 299, 10, "  或本公司网站的“专户理财”——“修改查询密码”栏目进行密码修改。", YaHei(7));
    layout::Label(f, "QRLabel4", 312, 55, 401, 10,
          "为确保您的账户信息安全，初始密码建议您在首次使用后及时修改。若您也是开放式基金客", YaHei(7, true));
    layout::Label(f, "qrlbl2", 15, 70, 193, 10, "  户，则同一基金账号共用一个查询密码。", YaHei(7, true));
    layout::Label(f, "QRLabel5", 15, 85, 695, 10,
          "2.您账户记载的产品份额情况以基金注册登记人的记录为准。为保证您的权益，请仔细核对本账单，"
          "确认您在本账单中的账户信息完整无误（本账单中的信息为账单起止日期内",
          YaHei(7));
    layout::Label(f, "QRLabel6", 15, 100, 398, 10,
          "  已成交确认的交易，不包括未确认交易），如您有任何异议，请立即与我公司客户服务中心联系。", YaHei(7));
    layout::Label(f, "QRLabel7", 15, 115, 119, 10, "3.若您希望定制电子对账单，", YaHei(7));
    layout::Label(f, "qrlbl3", 134, 115, 576, 10,
          "可通过以下方式办理：a.直接登录我司网站在“专户理财—修改客户信息”栏目中进行自助定制；b.拨打客服热线" +
              company.Hotline + "-2转人工，客服专",
          YaHei(7));
    layout::Label(f, "QRLabel9", 15, 130, 697, 10,
          "  员为您定制电子账单；c.发送电邮至专户邮箱(" + company.SpecialEmail +
              "),由客服专员为您办理（邮件主题为“定制电子对账单”，内容中须包含您的姓名、基金账号、身份证件",
          YaHei(7));
    layout::Label(f, "QRLabel10", 15, 145, 155, 10, "  号码、需要登记的电子邮箱地址）。", YaHei(7));
    layout::Label(f, "qrlbl4", 15, 160, 706, 10,
          "4.风险提示：a.由于客户登记地址不详或者遗漏导致对账单无法顺利寄达所造成后果，由客户自行负责；"
          "b.为了保障您的资金和账户安全，请不要轻易泄露持有产品的相关信息；",
          YaHei(7));
    layout::Label(f, "qrlbl5", 15, 175, 714, 10,
          "  c.产品的过往业绩并不预示其未来表现，基金管理人管理的某一产品的业绩并不构成其管理的其他产品业绩表现的保证。"
          "投资有风险，请仔细阅读产品的产品合同和投资说明书。",
          YaHei(7));
}

void TFrmBillPrintQLYFFHZH::QuickRepBeforePrint() {
    billcommon::ApplyTitleOverride(Label("QRLabel30"), Master(34));
    FillTemplate(Label("qrlblText1"), {Master(0)});
    FillTemplate(Label("QRLabel1"), {FormatDateText(PeriodEndText(), 2)});

    // Product holdings after the dividend, as of the period end.
    const int holdingsHeading = billcommon::BuildTable(*this, qrbndGroupHeaderBand1, QRSubDetail1, 5, 4, 1, "产品持有情况", {
        billcommon::Text("产品名称", 200, 3),
        {"产品代码", 100, 2},
        billcommon::Text("分红方式", 100, 5),
        {"分红后产品份额总额(份)", 240, 6},
        billcommon::Text("销售机构", 98, 13),
    });

    // Dividend details under a two-line header; ① and ② point to the footnotes below the table.
    const int dividendsHeading = billcommon::BuildTable(*this, QRBand1, QRSubDetail2, 5, 5, 2, "分红明细", {
        billcommon::Text("产品名称", 125, 11),
        billcommon::Text("分红方式", 75, 30),
        {"份额红利", 63, 22, "(元)"},
        {"参加分红份额", 102, 29, "(份)"},
        {"红利再投日份额净值", 110, 16, "(元)"},
        {"应分红利总额", 100, 13, "(元)①"},
        {"再投资所得份额", 90, 14, "(份)②"},
        billcommon::Text("销售机构", 76, 17),
    });

    // A table that runs over pages repeats its heading row (both lines of the dividends' one) there, under the title.
    billcommon::ContinueTables(*this, *Label("QRLabel30"), "（续）",
                               {{QRSubDetail1, holdingsHeading}, {QRSubDetail2, dividendsHeading}});

    ContactUnit = std::make_unique<TBillContactUnit>(*Storage, 1, false);
    ContactUnit->PlaceOn(TitleBand1);
}
