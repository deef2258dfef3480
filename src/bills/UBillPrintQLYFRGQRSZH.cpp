#include "UBillPrintQLYFRGQRSZH.h"

#include "../report/UBillContactUnit.h"
#include "../report/UCompanyProfile.h"
#include "../report/ULayout.h"
#include "UBillCommon.h"
#include "UBillNoteLine.h"

using billcommon::Song;
using billcommon::YaHei;

void TFrmBillPrintQLYFRGQRSZH::CreateLayout() {
    const TCompanyProfile& company = TCompanyProfile::Current();

    qrbndPage = billcommon::AddPageHeader(*this, "qrbndPage", "认购成交确认书", 570, 155);

    TitleBand1 = AddBand("TitleBand1", TBandKind::Title, 283);
    TitleBand1->Font = Song(9);

    qrbndGroupHeaderBand1 = AddBand("qrbndGroupHeaderBand1", TBandKind::GroupHeader, 140);
    QRSubDetail1 = AddSubDetail("QRSubDetail1", 20, qrbndGroupHeaderBand1, nullptr);
    QRSubDetail1->BeforePrint = &TBillReport::SubDetailBeforePrint;
    GroupFooterBand1 = AddBand("GroupFooterBand1", TBandKind::GroupFooter, 19);
    QRSubDetail1->FooterBand = GroupFooterBand1;
    QRBand1 = AddBand("QRBand1", TBandKind::PageFooter, 230);

    // The letter head: greeting, introduction, contact note and title.
    TBand* head = qrbndGroupHeaderBand1;
    qrlblText1 = layout::Label(head, "qrlblText1", 13, 77, 131, 16, "尊敬的%s投资者：", Song(11, true));
    qrlblText2 = layout::Label(head, "qrlblText2", 38, 99, 463, 16,
                       "您好！感谢您认购青岚远帆基金公司管理的%s资产管理计划！您的认购成交结果如下：",
                       layout::Font("Arial", 9));
    billcommon::AddContactNote(head, 9);
    QRLabel30 = layout::Label(head, "QRLabel30", 5, 51, 747, 20, "专户认购", Song(14, true), TAlign::Center, false);

    // A rule over the last row's lower border.
    layout::Rect(GroupFooterBand1, "line1", 13, -2, 726, 1);

    // The notes at the foot of the page.
    TBand* foot = QRBand1;
    billcommon::AddHeadingPicture(foot, "img1", 19, 6);
    layout::Label(foot, "qrlblFundName", 15, 40, 263, 10, "1.本资产管理计划资产管理合同生效日期详见公司合同生效通知。", YaHei(7));
    layout::Label(foot, "QRLabel2", 15, 55, 110, 10, "2.您可以通过以下三种方式", YaHei(7));
    layout::Label(foot, "QRLabel3", 15, 70, 206, 10, "    1）到办理产品认购业务的销售机构进行查询；", YaHei(7));
    layout::Label(foot, "QRLabel5", 15, 85, 717, 10,
          "    2）登录青岚远帆基金公司网站（" + company.WebSite +
              "），您可在网站首页点击“专户理财”，按照页面提示输入您的基金账号或证件号码及查询密码，在“专户理财—我的投资”",
          YaHei(7));
    layout::Label(foot, "QRLabel6", 15, 100, 158, 10, "        栏目中了解产品账户的情况；", YaHei(7));
    layout::Label(foot, "QRLabel7", 15, 115, 134, 10, "    3）拨打我公司客户服务热线", YaHei(7));
    layout::Label(foot, "QRLabel12", 126, 55, 71, 10, "查询产品份额：", YaHei(7, true));
    layout::Label(foot, "QRLabel10", 15, 130, 704, 10,
          "3.您的账户记载的产品份额情况以基金注册登记人的记录为准。为保证您的权益，请仔细核对本确认书，"
          "确认您的账户信息完整无误，如您有任何异议，请立即与我公司客户服务",
          YaHei(7));
    layout::Label(foot, "QRLabel4", 15, 160, 706, 10,
          "4.风险提示：a.由于客户登记地址不详或者遗漏导致对账单无法顺利寄达所造成后果，由客户自行负责；"
          "b.为了保障您的资金和账户安全，请不要轻易泄露持有产品的相关信息；",
          YaHei(7));
    layout::Label(foot, "qrlbl2", 15, 175, 714, 10,
          "  c.产品的过往业绩并不预示其未来表现，基金管理人管理的某一产品的业绩并不构成其管理的其他产品业绩表现的保证。"
          "投资有风险，请仔细阅读产品的产品合同和投资说明书。",
          YaHei(7));
    layout::Label(foot, "QRLabel9", 15, 145, 56, 10, "  中心联系。", YaHei(7));
    QRLabel8 = layout::Label(foot, "QRLabel8", 150, 115, 61, 10, company.Hotline, Song(7, true));
    QRLabel1 = layout::Label(foot, "QRLabel1", 212, 115, 78, 10, "转2语音系统查询。", YaHei(7));
}

void TFrmBillPrintQLYFRGQRSZH::QuickRepBeforePrint() {
    billcommon::ApplyTitleOverride(QRLabel30, Master(34));
    FillTemplate(qrlblText1, {Master(0)});

    // One row per confirmed subscription.
    const int subscriptionsHeading = billcommon::BuildTable(*this, qrbndGroupHeaderBand1, QRSubDetail1, 6, 6, 1, "认购确认明细",
                           {
                               billcommon::Text("产品名称", 146, 4),
                               {"产品代码", 60, 3},
                               billcommon::Text("分红方式", 75, 13),
                               {"份额净值(元)", 78, 8, "", TAlign::Right},
                               {"确认金额(元)", 112, 5, "", TAlign::Right},
                               {"确认份额(份)", 112, 6, "", TAlign::Right},
                               {"手续费用(元)", 85, 7, "", TAlign::Right},
                               billcommon::Text("销售机构", 80, 9),
                           });

    // A table that runs over pages repeats its heading row there, under the title.
    billcommon::ContinueTables(*this, *QRLabel30, "（续）", {{QRSubDetail1, subscriptionsHeading}});

    ContactUnit = std::make_unique<TBillContactUnit>(*Storage, 1, false);
    ContactUnit->PlaceOn(TitleBand1);

    // The introduction names the product of the first subscription.
    const TTableSource* subscriptions = DetailSource(6);
    const std::string productName = subscriptions->RecordCount() > 0 ? subscriptions->FieldText(0, "c_col4") : "";
    FillTemplate(qrlblText2, {productName});

    // The words after the hotline number start where it ends.
    noteline::KeepClear(*QRLabel1, *QRLabel8, Measurer());
}
