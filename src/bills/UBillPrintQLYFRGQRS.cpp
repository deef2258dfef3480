#include "UBillPrintQLYFRGQRS.h"

#include "../report/UBillContactUnit.h"
#include "../report/UCompanyProfile.h"
#include "../report/ULayout.h"
#include "UBillCommon.h"
#include "UBillNoteLine.h"

using billcommon::Song;
using billcommon::YaHei;

void TFrmBillPrintQLYFRGQRS::CreateLayout() {
    const TCompanyProfile& company = TCompanyProfile::Current();

    qrbndPage = billcommon::AddPageHeader(*this, "qrbndPage", "认购成交确认书", 570, 155);

    TitleBand1 = AddBand("TitleBand1", TBandKind::Title, 283);
    TitleBand1->Font = Song(9);

    qrbndGroupHeaderBand1 = AddBand("qrbndGroupHeaderBand1", TBandKind::GroupHeader, 141);
    QRSubDetail1 = AddSubDetail("QRSubDetail1", 20, qrbndGroupHeaderBand1, nullptr);
    QRSubDetail1->BeforePrint = &TBillReport::SubDetailBeforePrint;
    GroupFooterBand1 = AddBand("GroupFooterBand1", TBandKind::GroupFooter, 19);
    QRSubDetail1->FooterBand = GroupFooterBand1;
    QRBand1 = AddBand("QRBand1", TBandKind::PageFooter, 254);

    // The letter head: greeting, introduction, contact note and title.
    TBand* head = qrbndGroupHeaderBand1;
    qrlblText1 = layout::Label(head, "qrlblText1", 13, 79, 131, 16, "尊敬的%s投资者：", Song(11, true));
    qrlblText2 = layout::Label(head, "qrlblText2", 38, 101, 307, 16, "您好！感谢您认购%s基金！您的认购成交确认结果如下：",
                       layout::Font("Arial", 9));
    billcommon::AddContactNote(head, 9);
    QRLabel30 = layout::Label(head, "QRLabel30", 5, 51, 747, 20, "公募认购", Song(14, true), TAlign::Center, false);

    // A rule over the last row's lower border.
    layout::Rect(GroupFooterBand1, "line1", 13, -2, 726, 1);

    // The notes at the foot of the page.
    TBand* foot = QRBand1;
    billcommon::AddHeadingPicture(foot, "img1", 19, 6);
    layout::Label(foot, "qrlblFundName", 15, 40, 155, 10, "1.本基金合同生效日期详见公司公告。", YaHei(7));
    layout::Label(foot, "QRLabel2", 15, 55, 110, 10, "2.您可以通过以下三种方式", YaHei(7));
    layout::Label(foot, "QRLabel3", 15, 70, 206, 10, "    1）到办理基金认购业务的销售机构进行查询；", YaHei(7));
    QRLabel5 = layout::Label(foot, "QRLabel5", 159, 86, 97, 10, "(" + company.WebSite + ")", Song(7, true));
    layout::Label(foot, "QRLabel7", 15, 100, 134, 10, "    3）拨打我公司客户服务热线", YaHei(7));
    layout::Label(foot, "QRLabel12", 126, 55, 71, 10, "查询基金份额：", YaHei(7, true));
    layout::Label(foot, "qrlbl2", 15, 115, 263, 10, "3.分红方式：包括现金分红和红利再投资，默认方式为现金分红。", YaHei(7));
    layout::Label(foot, "QRLabel4", 281, 115, 441, 10,
          "请仔细核对您的分红方式，如需修改，请携本人身份证件到原销售机构网点办理，更改后的分红方式", YaHei(7, true));
    layout::Label(foot, "QRLabel10", 15, 145, 704, 10,
          "4.您的基金账户记载的基金份额情况以基金注册登记人的记录为准。为保证您的权益，请仔细核对本确认书，"
          "确认您的账户信息完整无误，如您有任何异议，请立即与我公司客户",
          YaHei(7));
    layout::Label(foot, "qrlbl4", 15, 160, 74, 10, "  服务中心联系。", YaHei(7));
    layout::Label(foot, "QRLabel6", 15, 175, 706, 10,
          "5.风险提示：a.由于客户登记地址不详或者遗漏导致对账单无法顺利寄达所造成后果，由客户自行负责；"
          "b.为了保障您的资金和账户安全，请不要轻易泄露持有基金的相关信息；",
          YaHei(7));
    layout::Label(foot, "qrlbl5", 15, 190, 714, 10,
          "  c.基金的过往业绩并不预示其未来表现，基金管理人管理的某一基金的业绩并不构成其管理的其他基金业绩表现的保证。"
          "投资有风险，请仔细阅读基金的基金合同和招募说明书。",
          YaHei(7));
    layout::Label(foot, "QRLabel9", 15, 130, 71, 10, "  T+1日生效。", YaHei(7, true));
    layout::Label(foot, "QRLabel1", 15, 86, 143, 10, "    2）登录青岚远帆基金公司网站", YaHei(7));
    QRLabel8 = layout::Label(foot, "QRLabel8", 256, 86, 379, 10,
          "，在网站首页左上角点击“登录”，按照登录提示进入账户后查询到您的基金份额和交易明细；", YaHei(7));
    QRLabel11 = layout::Label(foot, "QRLabel11", 300, 100, 64, 10, "语音系统查询。", YaHei(7));
    QRLabel13 = layout::Label(foot, "QRLabel13", 150, 100, 149, 10, company.Hotline + "、" + company.Hotline2, Song(7, true));
}

void TFrmBillPrintQLYFRGQRS::QuickRepBeforePrint() {
    billcommon::ApplyTitleOverride(QRLabel30, Master(34));
    FillTemplate(qrlblText1, {Master(0)});

    // One row per confirmed subscription.
    const int subscriptionsHeading = billcommon::BuildTable(*this, qrbndGroupHeaderBand1, QRSubDetail1, 9, 6, 1, "认购确认明细",
                           {
                               billcommon::Text("基金名称", 155, 4),
                               billcommon::Text("分红方式", 75, 13),
                               {"基金份额面值(元)", 98, 8, "", TAlign::Right},
                               {"确认金额(元)", 112, 5, "", TAlign::Right},
                               {"确认份额(份)", 112, 6, "", TAlign::Right},
                               {"手续费用(元)", 85, 7, "", TAlign::Right},
                               billcommon::Text("销售机构", 107, 9),
                           });

    // A table that runs over pages repeats its heading row there, under the title.
    billcommon::ContinueTables(*this, *QRLabel30, "（续）", {{QRSubDetail1, subscriptionsHeading}});

    ContactUnit = std::make_unique<TBillContactUnit>(*Storage, 1, false);
    ContactUnit->PlaceOn(TitleBand1);

    // The introduction names the fund of the first subscription.
    const TTableSource* subscriptions = DetailSource(6);
    const std::string fundName = subscriptions->RecordCount() > 0 ? subscriptions->FieldText(0, "c_col4") : "";
    FillTemplate(qrlblText2, {fundName});

    // The words after the web address and after the hotline numbers start where those end.
    noteline::KeepClear(*QRLabel8, *QRLabel5, Measurer());
    noteline::KeepClear(*QRLabel11, *QRLabel13, Measurer());
}
