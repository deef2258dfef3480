#include "UBillPrintQLYFDZD.h"

#include "../report/UBillContactUnit.h"
#include "../report/UCompanyProfile.h"
#include "../report/ULayout.h"
#include "UBillCommon.h"

using billcommon::Song;
using billcommon::YaHei;

void TFrmBillPrintQLYFDZD::CreateLayout() {
    const TCompanyProfile& company = TCompanyProfile::Current();
    const auto centre = TAlign::Center;

    qrbndPage = billcommon::AddPageHeader(*this, "qrbndPage", "账户对账单", 570, 111);

    // Receives the mailing block, the contact-change card and the cut line at print time.
    TitleBand1 = AddBand("TitleBand1", TBandKind::Title, 283);

    // Letter head: contact note, title, greeting, holdings lead-in; the holdings header row is
    // built at its foot (rows 120 to 140).
    qrbndGroupHeaderBand1 = AddBand("qrbndGroupHeaderBand1", TBandKind::GroupHeader, 142);
    billcommon::AddContactNote(qrbndGroupHeaderBand1);
    layout::Label(qrbndGroupHeaderBand1, "QRLabel30", 5, 51, 747, 20, "公募对账单", Song(14, true), centre, false);
    layout::Label(qrbndGroupHeaderBand1, "qrlblText1", 13, 81, 131, 16, "尊敬的%s投资者：", Song(11, true));
    layout::Label(qrbndGroupHeaderBand1, "qrlblText2", 38, 103, 349, 13,
          "以下是您截止%s持有我公司旗下开放式基金的基金份额余额信息：");

    QRSubDetail1 = AddSubDetail("QRSubDetail1", 20, qrbndGroupHeaderBand1, nullptr);
    QRSubDetail1->BeforePrint = &TBillReport::SubDetailBeforePrint;

    GroupFooterBand1 = AddBand("GroupFooterBand1", TBandKind::GroupFooter, 33);
    QRSubDetail1->FooterBand = GroupFooterBand1;
    // The rule lies on the bottom border of the last row (or of the header row when none prints).
    layout::Rect(GroupFooterBand1, "line1", 11, -2, 733, 1);
    layout::Label(GroupFooterBand1, "qrlblText4", 15, 1, 709, 10,
          "备注：① 对账日基金资产市值＝对账日基金份额净值×基金份额+未付收益；② "
          "货币型基金与短期理财基金每日计提收益并累计在“未付收益”子账户中，定期分红日将累计的收",
          YaHei(7));
    layout::Label(GroupFooterBand1, "qrlblText3", 15, 15, 172, 10, "益结转为基金份额，计入账户基金份额中。", YaHei(7));

    // Transactions lead-in; the transactions header row is built at its foot (rows 27 to 47).
    QRBand1 = AddBand("QRBand1", TBandKind::GroupHeader, 49);
    layout::Label(QRBand1, "qrlblText5", 38, 10, 217, 13, "以下是您自%s至%s的基金交易明细记录：");

    QRSubDetail2 = AddSubDetail("QRSubDetail2", 20, QRBand1, nullptr);
    QRSubDetail2->BeforePrint = &TBillReport::SubDetailBeforePrint;

    QRBand2 = AddBand("QRBand2", TBandKind::GroupFooter, 28);
    QRSubDetail2->FooterBand = QRBand2;
    layout::Label(QRBand2, "qrlblText6", 19, 2, 697, 10,
          "备注：①申购确认份额=（申购确认金额－申购费用）/成交净值；赎回确认金额＝赎回确认份额x成交净值-赎回费用;② "
          "收益“按日结转”的货币型基金，其分红信息不再显示",
          YaHei(7));
    layout::Label(QRBand2, "QRLabel13", 19, 15, 268, 10, "于基金交易明细记录中，请通过我司网站及400电话语音自助查询。",
          YaHei(7));

    // Notes under the heading picture, at the foot of every page.
    qrbndPageFooter = AddBand("qrbndPageFooter", TBandKind::PageFooter, 230);
    TBand* f = qrbndPageFooter;
    billcommon::AddHeadingPicture(f, "img1", 19, 9);
    layout::Label(f, "qrlbl2", 6, 40, 263, 10, "1.分红方式：包括现金分红和红利再投资，默认方式为现金分红。", YaHei(7));
    layout::Label(f, "QRLabel1", 268, 40, 441, 10,
          "请仔细核对您的分红方式，如需修改，请携本人身份证件到原销售机构网点办理，更改后的分红方式", YaHei(7, true));
    layout::Label(f, "QRLabel12", 6, 55, 71, 10, "  T+1日生效。", YaHei(7, true));
    layout::Label(f, "QRLabel2", 6, 70, 56, 10, "2.查询密码：", YaHei(7));
    layout::Label(f, "qrlbl3", 58, 70, 109, 10, "(1)电话语音查询密码：", YaHei(7, true));
    layout::Label(f, "qrlbl6", 163, 70, 488, 10,
          "您查询账户的初始密码默认设置为开户证件号的最后八位数字，不足八位的前面请加“0”补齐，字母、汉字以“0”代替。",
          YaHei(7));
    layout::Label(f, "QRLabel14", 15, 85, 89, 10, "(2)网站查询密码：", YaHei(7, true));
    layout::Label(f, "QRLabel3", 100, 85, 226, 10, "请在网站首页左上角点击“登录”，详见“登录提示”。", YaHei(7));
    layout::Label(f, "QRLabel4", 324, 85, 291, 10, "为确保您的账户信息安全，初始密码建议在首次使用后及时修改。",
          YaHei(7, true));
    layout::Label(f, "QRLabel5", 6, 100, 722, 10,
          "3.您的基金账户记载的基金份额情况以基金注册登记人的记录为准。为保证您的权益，请仔细核对本账单，"
          "确认您在本账单中的账户信息完整无误（本账单中的信息为账单起止日期内",
          YaHei(7));
    layout::Label(f, "QRLabel6", 6, 115, 398, 10,
          "  已成交确认的交易，不包括未确认交易），如您有任何异议，请立即与我公司客户服务中心联系。", YaHei(7));
    layout::Label(f, "QRLabel7", 6, 130, 272, 10, "4.电子对账单：若您希望定制电子对账单，可以通过以下方式办理：", YaHei(7));
    layout::Label(f, "QRLabel9", 16, 144, 381, 10,
          "a.登录本公司网站进入账户，在“账户管理”——“信息定制”栏目中进行自助定制；b.可致电", YaHei(7));
    layout::Label(f, "QRLabel10", 396, 144, 149, 10, company.Hotline + "、" + company.Telephone, Song(7, true));
    layout::Label(f, "QRLabel11", 545, 144, 145, 10, "客服热线，由客服人员来为您办理。", YaHei(7));
    layout::Label(f, "qrlbl4", 6, 160, 706, 10,
          "5.风险提示：a.由于客户登记地址不详或者遗漏导致对账单无法顺利寄达所造成后果，由客户自行负责；"
          "b.为了保障您的资金和账户安全，请不要轻易泄露持有基金的相关信息；",
          YaHei(7));
    layout::Label(f, "qrlbl5", 6, 175, 714, 10,
          "  c.基金的过往业绩并不预示其未来表现，基金管理人管理的某一基金的业绩并不构成其管理的其他基金业绩表现的保证。"
          "投资有风险，请仔细阅读基金的基金合同和招募说明书。",
          YaHei(7));
}

void TFrmBillPrintQLYFDZD::QuickRepBeforePrint() {
    billcommon::ApplyTitleOverride(Label("QRLabel30"), Master(34));
    FillTemplate(Label("qrlblText1"), {Master(0)});
    FillTemplate(Label("qrlblText2"), {FormatDateText(PeriodEndText(), 2)});
    FillTemplate(Label("qrlblText5"), {FormatDateText(PeriodBeginText(), 2), FormatDateText(PeriodEndText(), 2)});

    // Holdings as of the period end.
    const int holdingsHeading = billcommon::BuildTable(*this, qrbndGroupHeaderBand1, QRSubDetail1, 11, 2, 1, "基金份额余额", {
        billcommon::Text("基金名称", 128, 3),
        {"基金代码", 55, 2},
        billcommon::Text("分红方式", 60, 5),
        {"持有基金份额(份)", 106, 6},
        {"基金净值(元)", 80, 10},
        {"对账单日资产市值(元)①", 140, 27},
        {"未付收益②", 108, 18},
        billcommon::Text("销售机构", 68, 13),
    });

    // Transactions within the period.
    const int transactionsHeading = billcommon::BuildTable(*this, QRBand1, QRSubDetail2, 11, 3, 1, "基金交易明细", {
        billcommon::Text("基金名称", 128, 11),
        billcommon::Text("业务类型", 83, 9),
        {"交易日期", 57, 2},
        {"成交净值(元)", 75, 16},
        {"确认金额(元)", 117, 13},
        {"确认份额(份)", 117, 14},
        {"手续费用(元)", 99, 15},
        billcommon::Text("销售机构", 68, 17),
    });

    // A table that runs over pages repeats its heading row there, under the title.
    billcommon::ContinueTables(*this, *Label("QRLabel30"), "（续）",
                               {{QRSubDetail1, holdingsHeading}, {QRSubDetail2, transactionsHeading}});

    ContactUnit = std::make_unique<TBillContactUnit>(*Storage, 1, false);
    ContactUnit->PlaceOn(TitleBand1);
}
