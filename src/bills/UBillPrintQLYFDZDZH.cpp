#include "UBillPrintQLYFDZDZH.h"

#include "../report/UBillContactUnit.h"
#include "../report/UCompanyProfile.h"
#include "../report/ULayout.h"
#include "UBillCommon.h"

using billcommon::Song;
using billcommon::YaHei;

void TFrmBillPrintQLYFDZDZH::CreateLayout() {
    const TCompanyProfile& company = TCompanyProfile::Current();
    const auto centre = TAlign::Center;

    qrbndPage = billcommon::AddPageHeader(*this, "qrbndPage", "账户对账单", 570, 111);

    // Receives the mailing block, the contact-change card and the cut line at print time.
    TitleBand1 = AddBand("TitleBand1", TBandKind::Title, 283);

    // Letter head; the holdings header row is built at its foot (rows 119 to 139).
    qrbndGroupHeaderBand1 = AddBand("qrbndGroupHeaderBand1", TBandKind::GroupHeader, 141);
    billcommon::AddContactNote(qrbndGroupHeaderBand1);
    layout::Label(qrbndGroupHeaderBand1, "QRLabel30", 5, 51, 747, 20, "专户对账单", Song(14, true), centre, false);
    layout::Label(qrbndGroupHeaderBand1, "qrlblText1", 13, 80, 131, 16, "尊敬的%s投资者：", Song(11, true));
    layout::Label(qrbndGroupHeaderBand1, "qrlblText2", 38, 102, 301, 13,
          "以下是您截止%s持有我司管理的资产管理计划产品情况：");

    QRSubDetail1 = AddSubDetail("QRSubDetail1", 20, qrbndGroupHeaderBand1, nullptr);
    QRSubDetail1->BeforePrint = &TBillReport::SubDetailBeforePrint;

    GroupFooterBand1 = AddBand("GroupFooterBand1", TBandKind::GroupFooter, 33);
    QRSubDetail1->FooterBand = GroupFooterBand1;
    // The rule lies on the bottom border of the last row (or of the header row when none prints).
    layout::Rect(GroupFooterBand1, "line1", 9, -2, 722, 1);
    layout::Label(GroupFooterBand1, "qrlblText4", 19, 2, 249, 10, "备注：对账日持有产品资产市值=产品份额净值×持有产品份额",
          YaHei(7));

    // Transactions lead-in; the transactions header row is built at its foot (rows 27 to 47).
    QRBand1 = AddBand("QRBand1", TBandKind::GroupHeader, 49);
    layout::Label(QRBand1, "qrlblText5", 38, 10, 217, 13, "以下是您自%s至%s的产品交易明细情况：");

    QRSubDetail2 = AddSubDetail("QRSubDetail2", 20, QRBand1, nullptr);
    QRSubDetail2->BeforePrint = &TBillReport::SubDetailBeforePrint;

    QRBand2 = AddBand("QRBand2", TBandKind::GroupFooter, 28);
    QRSubDetail2->FooterBand = QRBand2;
    layout::Label(QRBand2, "qrlblText6", 19, 2, 449, 10,
          "备注：申购确认份额=（申购确认净额-申购费用）/份额净值；赎回确认金额=赎回确认份额×份额净值-赎回费用",
          YaHei(7));

    // Notes under the heading picture, at the foot of every page.
    QRBand3 = AddBand("QRBand3", TBandKind::PageFooter, 230);
    TBand* f = QRBand3;
    billcommon::AddHeadingPicture(f, "img1", 19, 6);
    layout::Label(f, "QRLabel2", 15, 40, 705, 10,
          "1.查询密码：您查询账户的初始密码默认设置为开户证件号码的最后八位数字，不足八位的前面请加“0”补齐，"
          "字母、汉字以“0”代替。您可通过本公司客服热线自动语音系统",
          YaHei(7));
    layout::Label(f, "QRLabel3", 15, 55, 299, 10, "  或本公司网站的“专户理财”——“修改查询密码”栏目进行密码修改。", YaHei(7));
    layout::Label(f, "QRLabel4", 316, 55, 421, 10,
          "为确保您的账户信息安全，初始密码建议您在首次使用后及时修改。若您也是开放式基金客户，", YaHei(7, true));
    layout::Label(f, "qrlbl2", 15, 70, 173, 10, "  则同一基金账号共用一个查询密码。", YaHei(7, true));
    layout::Label(f, "QRLabel5", 15, 85, 695, 10,
          "2.您账户记载的产品份额情况以基金注册登记人的记录为准。为保证您的权益，请仔细核对本账单，"
          "确认您在本账单中的账户信息完整无误（本账单中的信息为账单起止日期内",
          YaHei(7));
    layout::Label(f, "QRLabel6", 15, 100, 398, 10,
          "  已成交确认的交易，不包括未确认交易），如您有任何异议，请立即与我公司客户服务中心联系。", YaHei(7));
    layout::Label(f, "QRLabel7", 15, 115, 119, 10, "3.若您希望定制电子对账单，", YaHei(7));
    layout::Label(f, "qrlbl3", 133, 115, 576, 10,
          "可通过以下方式办理：a.直接登录我司网站，在“专户理财—修改客户信息”栏目进行自助定制；b.拨打客服热线" +
              company.Hotline + "-2转人工，客服专",
          YaHei(7));
    layout::Label(f, "QRLabel9", 15, 130, 724, 10,
          "  员为您定制电子账单；c.发送电邮至专户邮箱(" + company.SpecialEmail +
              "),由客服专员为您办理（邮件主题为“定制电子对账单”，内容中须包含您的姓名、基金账号、身份证件号码、",
          YaHei(7));
    layout::Label(f, "QRLabel1", 15, 145, 128, 10, "  需要登记的电子邮箱地址）。", YaHei(7));
    layout::Label(f, "qrlbl4", 15, 160, 706, 10,
          "4.风险提示：a.由于客户登记地址不详或者遗漏导致对账单无法顺利寄达所造成后果，由客户自行负责；"
          "b.为了保障您的资金和账户安全，请不要轻易泄露持有产品的相关信息；",
          YaHei(7));
    layout::Label(f, "qrlbl5", 14, 175, 714, 10,
          "  c.产品的过往业绩并不预示其未来表现，基金管理人管理的某一产品的业绩并不构成其管理的其他产品业绩表现的保证。"
          "投资有风险，请仔细阅读产品的产品合同和投资说明书。",
          YaHei(7));
}

void TFrmBillPrintQLYFDZDZH::QuickRepBeforePrint() {
    billcommon::ApplyTitleOverride(Label("QRLabel30"), Master(34));
    FillTemplate(Label("qrlblText1"), {Master(0)});
    FillTemplate(Label("qrlblText2"), {FormatDateText(PeriodEndText(), 2)});
    FillTemplate(Label("qrlblText5"), {FormatDateText(PeriodBeginText(), 2), FormatDateText(PeriodEndText(), 2)});

    // Product holdings as of the period end.
    const int holdingsHeading = billcommon::BuildTable(*this, qrbndGroupHeaderBand1, QRSubDetail1, 9, 2, 1, "产品持有情况", {
        billcommon::Text("产品名称", 128, 3),
        {"产品代码", 55, 2},
        billcommon::Text("分红方式", 66, 5),
        {"持有产品份额(份)", 138, 6},
        {"产品份额净值(元)", 100, 10},
        {"对账单日产品资产市值(元)", 170, 12},
        billcommon::Text("销售机构", 78, 13),
    });

    // Transactions within the period.
    const int transactionsHeading = billcommon::BuildTable(*this, QRBand1, QRSubDetail2, 9, 3, 1, "产品交易明细", {
        billcommon::Text("产品名称", 128, 11),
        billcommon::Text("业务类型", 73, 9),
        {"交易日期", 65, 2},
        {"成交净值(元)", 78, 16},
        {"确认金额(元)", 119, 13},
        {"确认份额(份)", 119, 14},
        {"手续费用(元)", 89, 15},
        billcommon::Text("销售机构", 64, 17),
    });

    // A table that runs over pages repeats its heading row there, under the title.
    billcommon::ContinueTables(*this, *Label("QRLabel30"), "（续）",
                               {{QRSubDetail1, holdingsHeading}, {QRSubDetail2, transactionsHeading}});

    ContactUnit = std::make_unique<TBillContactUnit>(*Storage, 1, false);
    ContactUnit->PlaceOn(TitleBand1);
}
