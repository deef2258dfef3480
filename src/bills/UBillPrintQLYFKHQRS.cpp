#include "UBillPrintQLYFKHQRS.h"

#include "../report/UBillContactUnit.h"
#include "../report/UCompanyProfile.h"
#include "../report/ULayout.h"
#include "UBillCommon.h"
#include "UBillNoteLine.h"

using billcommon::Song;
using layout::Rect;

namespace {

// Section captions 14 px high, values 14 px.
const billcommon::TAccountGrid AccountGrid{14, 14};

}  // namespace

void TfrmBillPrintQLYFKHQRS::CreateLayout() {
    const TCompanyProfile& company = TCompanyProfile::Current();

    // The document's name in white: laid out on the page, though it does not show on paper.
    qrbndPage = AddBand("qrbndPage", TBandKind::PageHeader, 81);
    layout::Label(qrbndPage, "qrlbl1", 434, 11, 111, 22, "开户确认书", layout::Font("宋体", 16, true, ColorWhite));

    // 280 px: the contact unit's cut line falls on the summary band, which paints over it.
    TitleBand1 = AddBand("TitleBand1", TBandKind::Title, 280);
    TitleBand1->Font = Song(9);

    SummyBand = AddBand("SummyBand", TBandKind::Summary, 299);
    SummyBand->Font = Song(9);
    QRBand3 = AddBand("QRBand3", TBandKind::PageFooter, 378);

    // The account grid: cells share their border pixels; shapes print before the labels on them.
    TBand* grid = SummyBand;
    Rect(grid, "qrs1", 44, 76, 84, 146);
    AccountGrid.SectionCaption(grid, "qrlbl2", 59, 159, "账户信息");
    Rect(grid, "QRShape1", 127, 76, 105, 24);
    AccountGrid.Caption(grid, "qrlbl3", 131, 81, "客户名称");
    Rect(grid, "QRShape2", 127, 99, 105, 24);
    AccountGrid.Caption(grid, "QRLabel1", 131, 104, "基金账号");
    Rect(grid, "QRShape3", 127, 122, 105, 24);
    AccountGrid.Caption(grid, "QRLabel2", 131, 127, "开户机构");
    Rect(grid, "QRShape4", 127, 145, 105, 24);
    AccountGrid.Caption(grid, "QRLabel3", 131, 150, "证件类型");
    Rect(grid, "QRShape5", 127, 168, 105, 54);
    AccountGrid.Caption(grid, "QRLabel4", 131, 181, "机构账户");
    AccountGrid.Caption(grid, "QRLabel5", 131, 198, "经办人姓名");
    Rect(grid, "QRShape6", 231, 76, 472, 24);
    Rect(grid, "QRShape7", 231, 99, 184, 24);
    Rect(grid, "QRShape8", 231, 122, 184, 24);
    Rect(grid, "QRShape9", 231, 145, 184, 24);
    Rect(grid, "QRShape10", 231, 168, 184, 54);
    Rect(grid, "QRShape11", 414, 168, 105, 54);
    AccountGrid.Caption(grid, "QRLabel6", 418, 198, "证件号码");
    AccountGrid.Caption(grid, "QRLabel7", 418, 181, "机构账户经办人");
    Rect(grid, "QRShape12", 414, 145, 105, 24);
    AccountGrid.Caption(grid, "QRLabel8", 418, 150, "证件号码");
    Rect(grid, "QRShape13", 414, 122, 105, 24);
    AccountGrid.Caption(grid, "QRLabel9", 418, 127, "开户确认日期");
    Rect(grid, "QRShape14", 414, 99, 105, 24);
    AccountGrid.Caption(grid, "QRLabel10", 418, 104, "账户类型");
    Rect(grid, "QRShape17", 518, 99, 185, 24);
    Rect(grid, "QRShape18", 518, 122, 185, 24);
    Rect(grid, "QRShape19", 518, 145, 185, 24);
    Rect(grid, "QRShape20", 518, 168, 185, 54);
    Rect(grid, "QRShape15", 44, 221, 84, 70);
    Rect(grid, "QRShape16", 127, 221, 105, 24);
    AccountGrid.Caption(grid, "QRLabel11", 131, 226, "手机号码");
    Rect(grid, "QRShape21", 231, 221, 184, 24);
    Rect(grid, "QRShape22", 414, 221, 105, 24);
    AccountGrid.Caption(grid, "QRLabel12", 418, 226, "联系电话");
    Rect(grid, "QRShape23", 518, 221, 185, 24);
    Rect(grid, "QRShape24", 127, 244, 105, 24);
    AccountGrid.Caption(grid, "QRLabel13", 131, 249, "电子邮箱");
    Rect(grid, "QRShape25", 231, 244, 184, 24);
    Rect(grid, "QRShape26", 414, 244, 105, 24);
    AccountGrid.Caption(grid, "QRLabel14", 418, 249, "邮政编码");
    Rect(grid, "QRShape27", 518, 244, 185, 24);
    Rect(grid, "QRShape28", 127, 267, 105, 24);
    AccountGrid.Caption(grid, "QRLabel15", 131, 272, "通讯地址");
    Rect(grid, "QRShape29", 231, 267, 472, 24);
    qrlblCustName = AccountGrid.Value(grid, "qrlblCustName", 241, 81, 79, 702);
    qrlblFundAcco = AccountGrid.Value(grid, "qrlblFundAcco", 241, 104, 79, 414);
    qrlblAgency = AccountGrid.Value(grid, "qrlblAgency", 241, 127, 67, 414);
    qrlblIDType = AccountGrid.Value(grid, "qrlblIDType", 241, 150, 67, 414);
    qrlblTranName = AccountGrid.Value(grid, "qrlblTranName", 241, 190, 79, 414);
    qrlblMobileNO = AccountGrid.Value(grid, "qrlblMobileNO", 241, 226, 79, 414);
    qrlblPhoneNo = AccountGrid.Value(grid, "qrlblPhoneNo", 528, 226, 73, 702);
    qrlblEmail = AccountGrid.Value(grid, "qrlblEmail", 241, 249, 61, 414);
    qrlblAddress = AccountGrid.Value(grid, "qrlblAddress", 241, 272, 73, 702);
    qrlblPostCode = AccountGrid.Value(grid, "qrlblPostCode", 528, 249, 79, 702);
    qrlblTransIDNo = AccountGrid.Value(grid, "qrlblTransIDNo", 528, 190, 85, 702);
    qrlblIDNo = AccountGrid.Value(grid, "qrlblIDNo", 528, 150, 55, 702);
    qrlblOpenDate = AccountGrid.Value(grid, "qrlblOpenDate", 528, 127, 79, 702);
    qrlblFundType = AccountGrid.Value(grid, "qrlblFundType", 528, 104, 79, 702);
    AccountGrid.SectionCaption(grid, "qrlbl7", 59, 257, "联系方式");
    layout::Label(grid, "QRLabel30", 5, 51, 747, 20, "基金账户开户确认书", Song(14, true), TAlign::Center, false);
    billcommon::AddContactNote(grid, 8);

    // The notes at the foot of the page.
    TBand* foot = QRBand3;
    layout::Label(foot, "QRLabel16", 11, 38, 601, 13,
          "1.为了您的账户安全和交易的顺利进行，请认真核对以上账户信息，如有任何错漏，请及时与您的开户机构联系。", Song(9));
    layout::Label(foot, "qrlbl4", 11, 154, 253, 13, "5.您的对账单默认为寄送纸制对账单，如您希望", Song(9));
    layout::Label(foot, "qrlbl5", 24, 187, 49, 13, "b.可致电", Song(9));
    layout::Label(foot, "QRLabel19", 11, 54, 721, 13,
          "2.查询密码：(1)电话语音查询密码：您查询账户的初始密码默认设置为开户证件号的最后八位数字，"
          "不足八位的前面请加“0”补齐，字",
          Song(9));
    layout::Label(foot, "QRLabel20", 23, 70, 709, 13,
          "母、汉字以“0”代替，您可通过本公司客服热线自助语音系统进行密码修改。(2)网站查询密码：请在网站首页左上角点击“登录”，",
          Song(9));
    layout::Label(foot, "qrlbl6", 23, 105, 235, 13, "初始密码建议您在首次使用后及时修改。", Song(9, true));
    layout::Label(foot, "QRLabel17", 11, 122, 613, 13,
          "3.本确认书仅证明您已在本公司开立了开放式证券投资基金的基金账户，并不能作为任何有关基金交易的法律凭证。",
          Song(9));
    layout::Label(foot, "QRLabel22", 11, 138, 493, 13,
          "4.如对本确认书或者在使用中有任何疑问，欢迎拨打青岚远帆基金管理有限公司客户服务热线", Song(9));
    QRLabel23 = layout::Label(foot, "QRLabel23", 505, 138, 71, 13, company.Hotline, Song(9, true));
    QRLabel25 = layout::Label(foot, "QRLabel25", 144, 187, 193, 13, "客服热线，由客服人员来为您办理。", Song(9));
    QRLabel24 = layout::Label(foot, "QRLabel24", 73, 187, 71, 13, company.Hotline, Song(9, true));
    layout::Label(foot, "QRLabel26", 11, 204, 733, 13,
          "6.风险提示：a.由于客户登记地址不详或者遗漏导致对账单无法顺利寄达所造成后果，由客户自行负责；"
          "b.为了保障您的资金和账户安全，",
          Song(9));
    layout::Label(foot, "QRLabel27", 23, 220, 709, 13,
          "请不要轻易泄露持有基金的相关信息；c.基金的过往业绩并不预示其未来表现，基金管理人管理的某一基金的业绩并不构成其管理的其",
          Song(9));
    layout::Label(foot, "QRLabel28", 23, 236, 433, 13,
          "他基金业绩表现的保证。投资有风险，请仔细阅读基金的基金合同和招募说明书。", Song(9));
    layout::Label(foot, "QRLabel29", 264, 154, 92, 13, "定制电子对账单", Song(9, true));
    layout::Label(foot, "QRLabel18", 588, 87, 157, 13, "为确保您的账户信息安全，", Song(9, true));
    layout::Label(foot, "QRLabel21", 11, 17, 86, 17, "温馨提示：", Song(12, true));
    layout::Label(foot, "QRLabel34", 23, 87, 565, 13,
          "详见“登录提示”，您可登录本公司网站进入账户，在“账户管理”——“修改密码”栏目进行密码修改。", Song(9));
    layout::Label(foot, "QRLabel35", 24, 171, 445, 13,
          "a.登录本公司网站进入账户，在“账户管理”——“信息定制”栏目进行自助定制；", Song(9));
    QRLabel36 = layout::Label(foot, "QRLabel36", 577, 138, 97, 13, "进行查询或咨询。", Song(9));
    layout::Label(foot, "QRLabel37", 356, 154, 133, 13, "，可通过以下方式办理：", Song(9));
}

void TfrmBillPrintQLYFKHQRS::QuickRepBeforePrint() {
    ContactUnit = std::make_unique<TBillContactUnit>(*Storage, 1, false);
    ContactUnit->PlaceOn(TitleBand1);

    FillAccountGrid(8);

    // The words after each hotline number start where it ends.
    noteline::KeepClear(*QRLabel36, *QRLabel23, Measurer());
    noteline::KeepClear(*QRLabel25, *QRLabel24, Measurer());
}
