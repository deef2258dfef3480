#include "UBillPrintQLYFKHZH.h"

#include "../report/UBillContactUnit.h"
#include "../report/UCompanyProfile.h"
#include "../report/ULayout.h"
#include "UBillCommon.h"
#include "UBillNoteLine.h"

using billcommon::Song;
using billcommon::YaHei;
using layout::Rect;

namespace {

// Section captions 15 px high, values 13 px.
const billcommon::TAccountGrid AccountGrid{15, 13};

}  // namespace

void TFrmBillPrintQLYFKHZH::CreateLayout() {
    const TCompanyProfile& company = TCompanyProfile::Current();

    qrbndPage = billcommon::AddPageHeader(*this, "qrbndPage", "开户确认书", 570, 111);

    // 283 px: the contact unit's cut line lies inside the band.
    TitleBand1 = AddBand("TitleBand1", TBandKind::Title, 283);
    TitleBand1->Font = Song(9);

    SummyBand = AddBand("SummyBand", TBandKind::Summary, 447);
    SummyBand->Font = Song(9);
    QRBand3 = AddBand("QRBand3", TBandKind::PageFooter, 230);

    // The contact note under the cut line, and the title.
    TBand* sum = SummyBand;
    billcommon::AddContactNote(sum, 9);
    QRLabel30 = layout::Label(sum, "QRLabel30", 5, 65, 747, 20, "专户开户", Song(14, true), TAlign::Center, false);

    // The account grid, row by row: cells share their border pixels. Rows 1 to 5 form the
    // section 账户信息, rows 6 to 8 the section 联系方式.
    Rect(sum, "qrs1", 44, 113, 84, 176);
    AccountGrid.SectionCaption(sum, "qrlbl2", 59, 196, "账户信息");
    Rect(sum, "QRShape15", 44, 288, 84, 88);
    AccountGrid.SectionCaption(sum, "qrlbl7", 59, 324, "联系方式");
    Rect(sum, "QRShape1", 127, 113, 105, 30);
    AccountGrid.Caption(sum, "qrlbl3", 131, 121, "客户名称");
    Rect(sum, "QRShape6", 231, 113, 472, 30);
    Rect(sum, "QRShape2", 127, 142, 105, 30);
    AccountGrid.Caption(sum, "QRLabel1", 131, 150, "基金账号");
    Rect(sum, "QRShape7", 231, 142, 184, 30);
    Rect(sum, "QRShape14", 414, 142, 105, 30);
    AccountGrid.Caption(sum, "QRLabel10", 418, 150, "账户类型");
    Rect(sum, "QRShape17", 518, 142, 185, 30);
    Rect(sum, "QRShape3", 127, 171, 105, 30);
    AccountGrid.Caption(sum, "QRLabel2", 131, 179, "开户机构");
    Rect(sum, "QRShape8", 231, 171, 184, 30);
    Rect(sum, "QRShape13", 414, 171, 105, 30);
    AccountGrid.Caption(sum, "QRLabel9", 418, 179, "开户确认日期");
    Rect(sum, "QRShape18", 518, 171, 185, 30);
    Rect(sum, "QRShape4", 127, 200, 105, 30);
    AccountGrid.Caption(sum, "QRLabel3", 131, 208, "证件类型");
    Rect(sum, "QRShape9", 231, 200, 184, 30);
    Rect(sum, "QRShape12", 414, 200, 105, 30);
    AccountGrid.Caption(sum, "QRLabel8", 418, 208, "证件号码");
    Rect(sum, "QRShape19", 518, 200, 185, 30);
    Rect(sum, "QRShape5", 127, 229, 105, 60);
    AccountGrid.Caption(sum, "QRLabel4", 131, 245, "机构账户");
    AccountGrid.Caption(sum, "QRLabel5", 131, 262, "经办人姓名");
    Rect(sum, "QRShape10", 231, 229, 184, 60);
    Rect(sum, "QRShape11", 414, 229, 105, 60);
    AccountGrid.Caption(sum, "QRLabel7", 418, 245, "机构账户经办人");
    AccountGrid.Caption(sum, "QRLabel6", 418, 262, "证件号码");
    Rect(sum, "QRShape20", 518, 229, 185, 60);
    Rect(sum, "QRShape16", 127, 288, 105, 30);
    AccountGrid.Caption(sum, "QRLabel11", 131, 296, "手机号码");
    Rect(sum, "QRShape21", 231, 288, 184, 30);
    Rect(sum, "QRShape22", 414, 288, 105, 30);
    AccountGrid.Caption(sum, "QRLabel12", 418, 296, "联系电话");
    Rect(sum, "QRShape23", 518, 288, 185, 30);
    Rect(sum, "QRShape24", 127, 317, 105, 30);
    AccountGrid.Caption(sum, "QRLabel13", 131, 325, "电子邮箱");
    Rect(sum, "QRShape25", 231, 317, 184, 30);
    Rect(sum, "QRShape26", 414, 317, 105, 30);
    AccountGrid.Caption(sum, "QRLabel14", 418, 325, "邮政编码");
    Rect(sum, "QRShape27", 518, 317, 185, 30);
    Rect(sum, "QRShape28", 127, 346, 105, 30);
    AccountGrid.Caption(sum, "QRLabel15", 131, 354, "通讯地址");
    Rect(sum, "QRShape29", 231, 346, 472, 30);

    // The values, row by row, printed over the grid, each within its cell. Those of row 5 sit
    // between its two caption lines.
    qrlblCustName = AccountGrid.Value(sum, "qrlblCustName", 241, 121, 79, 702);
    qrlblFundAcco = AccountGrid.Value(sum, "qrlblFundAcco", 241, 150, 79, 414);
    qrlblFundType = AccountGrid.Value(sum, "qrlblFundType", 528, 150, 79, 702);
    qrlblAgency = AccountGrid.Value(sum, "qrlblAgency", 241, 179, 67, 414);
    qrlblOpenDate = AccountGrid.Value(sum, "qrlblOpenDate", 528, 179, 79, 702);
    qrlblIDType = AccountGrid.Value(sum, "qrlblIDType", 241, 208, 67, 414);
    qrlblIDNo = AccountGrid.Value(sum, "qrlblIDNo", 528, 208, 55, 702);
    qrlblTranName = AccountGrid.Value(sum, "qrlblTranName", 241, 254, 79, 414);
    qrlblTransIDNo = AccountGrid.Value(sum, "qrlblTransIDNo", 528, 254, 85, 702);
    qrlblMobileNO = AccountGrid.Value(sum, "qrlblMobileNO", 241, 296, 79, 414);
    qrlblPhoneNo = AccountGrid.Value(sum, "qrlblPhoneNo", 528, 296, 73, 702);
    qrlblEmail = AccountGrid.Value(sum, "qrlblEmail", 241, 325, 61, 414);
    qrlblPostCode = AccountGrid.Value(sum, "qrlblPostCode", 528, 325, 79, 702);
    qrlblAddress = AccountGrid.Value(sum, "qrlblAddress", 241, 354, 73, 702);

    // The notes at the foot of the page, 15 px apart.
    TBand* foot = QRBand3;
    billcommon::AddHeadingPicture(foot, "img1", 19, 6);
    layout::Label(foot, "QRLabel16", 15, 40, 452, 10,
          "1.为了您的账户安全和交易的顺利进行，请认真核对以上账户信息，如有任何错漏，请及时与您的开户机构联系。", YaHei(7));
    layout::Label(foot, "QRLabel19", 15, 55, 714, 10,
          "2.查询密码：您查询账户的初始密码默认设置为开户证件号码的最后八位数字，不足八位的前面请加“0”补齐，"
          "字母、汉字以“0”代替。您可通过本公司客服热线自动语音系统和",
          YaHei(7));
    QRLabel20 = layout::Label(foot, "QRLabel20", 15, 70, 351, 10,
                      "  网站（" + company.WebSite + "）的“专户理财”——“修改查询密码”栏目进行密码修改。", YaHei(7));
    qrlbl6 = layout::Label(foot, "qrlbl6", 366, 70, 361, 10,
                   "为确保您的账户信息安全，初始密码建议您在首次使用后及时修改。若您也是开放", YaHei(7, true));
    layout::Label(foot, "QRLabel21", 15, 85, 233, 10, "  式基金客户，则同一基金账号共用一个查询密码。", YaHei(7, true));
    layout::Label(foot, "QRLabel17", 15, 100, 371, 10,
          "3.本确认书仅证明您已在本公司开立了基金账户，并不能作为任何有关产品交易的法律凭证。", YaHei(7));
    layout::Label(foot, "QRLabel22", 15, 115, 507, 10,
          "4.如对本确认书或者在使用中有任何疑问，欢迎拨打青岚远帆基金管理有限公司客户服务热线" + company.Hotline +
              "转2进行查询或咨询。",
          YaHei(7));
    layout::Label(foot, "qrlbl4", 15, 130, 706, 10,
          "5.风险提示：a.由于客户登记地址不详或者遗漏导致对账单无法顺利寄达所造成后果，由客户自行负责；"
          "b.为了保障您的资金和账户安全，请不要轻易泄露持有产品的相关信息；",
          YaHei(7));
    layout::Label(foot, "qrlbl5", 15, 145, 714, 10,
          "  c.产品的过往业绩并不预示其未来表现，基金管理人管理的某一产品的业绩并不构成其管理的其他产品业绩表现的保证。"
          "投资有风险，请仔细阅读产品的产品合同和投资说明书。",
          YaHei(7));
}

void TFrmBillPrintQLYFKHZH::QuickRepBeforePrint() {
    ContactUnit = std::make_unique<TBillContactUnit>(*Storage, 1, false);
    ContactUnit->PlaceOn(TitleBand1);

    billcommon::ApplyTitleOverride(QRLabel30, Master(34));
    FillAccountGrid(40);

    // The bold half of note 2 goes on where the line with the web address ends.
    noteline::Continue(*qrlbl6, *QRLabel20, Measurer());
}
