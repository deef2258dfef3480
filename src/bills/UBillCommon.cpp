#include "UBillCommon.h"

#include "../data/UJobText.h"
#include "../report/UBillPrintDataDetail.h"
#include "../report/UCompanyProfile.h"
#include "../report/ULayout.h"

namespace billcommon {

TFont Song(double size, bool bold) { return layout::Font("宋体", size, bold); }

TFont YaHei(double size, bool bold) { return layout::Font("微软雅黑", size, bold); }

TBand* AddPageHeader(TReport& report, const std::string& bandName, const std::string& caption, int left,
                       int width) {
    TBand* band = report.AddBand(bandName, TBandKind::PageHeader, 81);
    layout::Label(band, "qrlbl1", left, 3, width, 22, caption, layout::Font("宋体", 16, true, ColorWhite));
    return band;
}

void AddContactNote(TBand* band, int top) {
    const TCompanyProfile& company = TCompanyProfile::Current();
    const std::string gap(13, ' ');
    layout::Label(band, "QRLabel31", 12, top, 727, 15,
                  "联系方式若有变动，请致电青岚远帆客服热线" + gap +
                      "或通过销售机构网点、登录公司网站进行更新，还可填妥右上栏联系方式变更",
                  Song(9));
    // The number fills the gap of blanks; a longer one condenses to stay inside it.
    TLabel* hotline = layout::Label(band, "QRLabel33", 255, top, 71, 15, company.Hotline, Song(9, true));
    hotline->RoomRight = 12 + 20 * 12 + 13 * 6;
    layout::Label(band, "QRLabel32", 12, top + 17, 667, 15,
                  "卡，沿虚线剪下。寄往：" + company.Address + "，青岚远帆基金管理有限公司客户服务中心（邮编：" +
                      company.Postcode + "）",
                  Song(9));
}

void ApplyTitleOverride(TLabel* title, const std::string& field34) {
    if (!TrimText(field34).empty()) title->Caption = field34;
}

TPicture* AddHeadingPicture(TBand* band, const std::string& name, int left, int top) {
    auto* image = band->Make<TPicture>(name, left, top, 73, 24);
    image->Jpeg = TBillReport::HeadingPicture();
    image->AutoSize = true;
    return image;
}

TLabel* TAccountGrid::Caption(TBand* band, const std::string& name, int left, int top, const std::string& text) const {
    return layout::Label(band, name, left, top, 97, 14, text, layout::Font("新宋体", 9, true), TAlign::Center, false);
}

TLabel* TAccountGrid::SectionCaption(TBand* band, const std::string& name, int left, int top,
                                     const std::string& text) const {
    return layout::Label(band, name, left, top, 53, SectionCaptionHeight, text, layout::Font("新宋体", 9, true),
                         TAlign::Center);
}

namespace {

// What each value of the account grid is to its reader: the caption of its cell, and whether it
// is a figure (never cut: a number, a code or a date).
struct TGridValue {
    const char* Name;
    const char* Subject;
    bool Figure;
};
const TGridValue GridValues[] = {
    {"qrlblCustName", "客户名称", false},       {"qrlblFundAcco", "基金账号", true},
    {"qrlblAgency", "开户机构", false},         {"qrlblIDType", "证件类型", false},
    {"qrlblTranName", "经办人姓名", false},     {"qrlblTransIDNo", "经办人证件号码", true},
    {"qrlblIDNo", "证件号码", true},            {"qrlblOpenDate", "开户确认日期", true},
    {"qrlblFundType", "账户类型", false},       {"qrlblMobileNO", "手机号码", true},
    {"qrlblPhoneNo", "联系电话", true},         {"qrlblEmail", "电子邮箱", false},
    {"qrlblPostCode", "邮政编码", true},        {"qrlblAddress", "通讯地址", false},
};

}  // namespace

TLabel* TAccountGrid::Value(TBand* band, const std::string& name, int left, int top, int width,
                            int cellRight) const {
    TLabel* value = layout::Label(band, name, left, top, width, ValueHeight, name, Song(9));
    value->RoomRight = cellRight - 4;
    for (const TGridValue& v : GridValues)
        if (name == v.Name) {
            value->Subject = v.Subject;
            value->Figure = v.Figure;
        }
    return value;
}

TTableColumn Text(const std::string& caption, int width, int column) {
    TTableColumn c{caption, width, column};
    c.Kind = TCellKind::Text;
    return c;
}

int BuildTable(TBillReport& report, TBand* headerBand, TSubDetailBand* subDetail, int left, int recordType,
               int headerLines, const std::string& tableName, std::initializer_list<TTableColumn> columns) {
    TDataDetail table(report, headerBand, subDetail, left, 21, recordType, headerLines, tableName);
    for (const TTableColumn& c : columns)
        table.AddColumn(c.Caption, c.Alignment, c.Width, c.Column, c.SecondLine, c.Kind);
    table.Attach();
    return table.HeadingTop();
}

void ContinueTables(TBillReport& report, const TLabel& title, const std::string& mark,
                    std::initializer_list<TContinuedTable> tables) {
    if (!report.ContinuesTables()) return;
    // The title with 7 px above and below it, the heading row following.
    constexpr int Gap = 7;
    TBand* band = report.AddBand("Continued" + title.Name, TBandKind::Continuation, title.Height + 2 * Gap);
    TLabel* text = layout::Label(band, "lblContinuedTitle", title.Left, Gap, title.Width, title.Height,
                                 title.Caption + mark, title.Font, title.Alignment, title.AutoSize, title.Color);
    text->Transparent = title.Transparent;
    for (const TContinuedTable& t : tables) {
        t.Table->ContinuationBand = band;
        t.Table->RepeatedHeaderTop = t.HeadingTop;
    }
}

}  // namespace billcommon
