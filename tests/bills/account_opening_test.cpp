// The account-opening confirmations, fund (bill type "0") and product (bill type "5"): the grid of
// the account's details filled from the master record, the heading, the notes with the company's
// details, the mailing block and card, one page in every case, and one real PDF of each example.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "PdfProbe.h"
#include "TestSupport.h"
#include "bills/UBillTypes.h"
#include "engine/TTextMeasurer.h"
#include "report/UCompanyProfile.h"
#include "StatementChecks.h"

using statementchecks::BandTop;
using statementchecks::ItemIn;
using testsupport::ItemsOfBand;

namespace {

// Multiplying before dividing keeps the integer arithmetic meaningful: 2770 * 96 = 265920, and
// 265920 / 254 truncates 1046.9 to 1046, whereas 96 / 254 alone would be 0.
constexpr int PrintableHeight = 2770 * 96 / 254;  // 1046 px between the top and bottom margins

// A value label of the grid: the master field it prints and where, relative to the summary band.
struct TValue {
    // The id looked up with ItemIn in the summary band; a value's text, place and font are all
    // checked on that one item.
    std::string Element;
    int Field;
    // X is compared with the printed item directly; Y needs SummaryTop() added, because the band
    // starts lower on the product bill.
    int X, Y;
};

// A caption label of the grid, placed like a TValue: X as printed, Y counted from the top of the
// summary band.
struct TCaption {
    std::string Element;
    std::string Text;
    int X, Y;
};

// A text of the page footer band. The tables hold a selection of the notes, not every label the
// footer prints.
struct TNote {
    std::string Element;
    int X, Y;  // relative to the page footer
    std::string Text;
    bool Bold;
};

// What one bill is expected to print. Fund() and Product() fill it by position, so a member added,
// removed or moved here must be matched in both initialisers; neighbouring ints would otherwise
// swap meaning without a compile error.
struct TOpeningCase {
    std::string Code;
    int PageHeaderLeft, PageHeaderTop;
    // Band heights in pixels. With the 81 px above the title band they must leave room for the
    // footer, which stands at the foot of the page: 81 + 280 + 299 = 660 against 1046 - 378 = 668
    // for the fund bill, 811 against 816 for the product bill.
    int TitleHeight, SummaryHeight, FooterHeight;
    std::string Heading;
    int HeadingY;
    // True where a non-blank master field 34 replaces Heading.
    bool HeadingFromField34;
    int NoteTop;  // the contact note's first line, relative to the summary band
    // The outermost border pixels, inclusive: a cell's right border is X + W - 1, not X + W. Left
    // and right are as printed, top and bottom are relative to the summary band.
    int GridLeft, GridTop, GridRight, GridBottom;
    // The number of boxes the summary band draws; a cell added to or dropped from the grid shows
    // up here first.
    int ShapeCount;
    std::vector<TCaption> Captions;
    std::vector<TValue> Values;
    std::string NotesFont;
    double NotesSize;
    std::vector<TNote> Notes;
};

// The profile the expected texts are built from. Fund() and Product() copy its strings when they
// are first called, so a profile changed after that would not reach the expected notes.
const TCompanyProfile& Company() { return TCompanyProfile::Current(); }

// Returns the same object on every call. The suite takes its address as the test parameter and the
// name generator compares that address, so returning a copy would break both.
const TOpeningCase& Fund() {
    // In member order: header text at 434, 11; title, summary and footer heights 280, 299 and 378;
    // heading at 51 and not replaceable; contact note at 8; grid from 44, 76 to 702, 290, made of
    // 30 boxes.
    static const TOpeningCase c{
        "0", 434, 11, 280, 299, 378, "基金账户开户确认书", 51, false, 8, 44, 76, 702, 290, 30,
        {
            {"qrlbl3", "客户名称", 131, 81},       {"QRLabel1", "基金账号", 131, 104},
            {"QRLabel10", "账户类型", 418, 104},   {"QRLabel2", "开户机构", 131, 127},
            {"QRLabel9", "开户确认日期", 418, 127}, {"QRLabel3", "证件类型", 131, 150},
            {"QRLabel8", "证件号码", 418, 150},    {"QRLabel4", "机构账户", 131, 181},
            {"QRLabel5", "经办人姓名", 131, 198},  {"QRLabel7", "机构账户经办人", 418, 181},
            {"QRLabel6", "证件号码", 418, 198},    {"QRLabel11", "手机号码", 131, 226},
            {"QRLabel12", "联系电话", 418, 226},   {"QRLabel13", "电子邮箱", 131, 249},
            {"QRLabel14", "邮政编码", 418, 249},   {"QRLabel15", "通讯地址", 131, 272},
        },
        {
            {"qrlblCustName", 7, 241, 81},   {"qrlblFundAcco", 10, 241, 104}, {"qrlblFundType", 8, 528, 104},
            {"qrlblAgency", 11, 241, 127},   {"qrlblOpenDate", 27, 528, 127}, {"qrlblIDType", 13, 241, 150},
            {"qrlblIDNo", 14, 528, 150},     {"qrlblTranName", 20, 241, 190}, {"qrlblTransIDNo", 21, 528, 190},
            {"qrlblMobileNO", 16, 241, 226}, {"qrlblPhoneNo", 15, 528, 226},  {"qrlblEmail", 17, 241, 249},
            {"qrlblPostCode", 6, 528, 249},  {"qrlblAddress", 5, 241, 272},
        },
        "宋体",
        9,
        {
            {"QRLabel21", 11, 17, "温馨提示：", true},
            {"QRLabel22", 11, 138, "4.如对本确认书或者在使用中有任何疑问，欢迎拨打青岚远帆基金管理有限公司客户服务热线", false},
            {"QRLabel23", 505, 138, Company().Hotline, true},
            {"QRLabel29", 264, 154, "定制电子对账单", true},
            {"qrlbl5", 24, 187, "b.可致电", false},
            {"QRLabel24", 73, 187, Company().Hotline, true},
            {"QRLabel28", 23, 236, "他基金业绩表现的保证。投资有风险，请仔细阅读基金的基金合同和招募说明书。", false},
        },
    };
    return c;
}

// Differs from Fund() in more than its measures: the account type comes from field 40 instead of
// 8, field 34 can replace the heading, and the hotline stands inside the text of note 4 instead of
// in a bold label of its own.
const TOpeningCase& Product() {
    // In member order: header text at 570, 3; title, summary and footer heights 283, 447 and 230;
    // heading at 65 and replaceable; contact note at 9; grid from 44, 113 to 702, 375, again 30
    // boxes.
    static const TOpeningCase c{
        "5", 570, 3, 283, 447, 230, "专户开户", 65, true, 9, 44, 113, 702, 375, 30,
        {
            {"qrlbl3", "客户名称", 131, 121},       {"QRLabel1", "基金账号", 131, 150},
            {"QRLabel10", "账户类型", 418, 150},    {"QRLabel2", "开户机构", 131, 179},
            {"QRLabel9", "开户确认日期", 418, 179}, {"QRLabel3", "证件类型", 131, 208},
            {"QRLabel8", "证件号码", 418, 208},     {"QRLabel4", "机构账户", 131, 245},
            {"QRLabel5", "经办人姓名", 131, 262},   {"QRLabel7", "机构账户经办人", 418, 245},
            {"QRLabel6", "证件号码", 418, 262},     {"QRLabel11", "手机号码", 131, 296},
            {"QRLabel12", "联系电话", 418, 296},    {"QRLabel13", "电子邮箱", 131, 325},
            {"QRLabel14", "邮政编码", 418, 325},    {"QRLabel15", "通讯地址", 131, 354},
        },
        {
            {"qrlblCustName", 7, 241, 121},   {"qrlblFundAcco", 10, 241, 150}, {"qrlblFundType", 40, 528, 150},
            {"qrlblAgency", 11, 241, 179},    {"qrlblOpenDate", 27, 528, 179}, {"qrlblIDType", 13, 241, 208},
            {"qrlblIDNo", 14, 528, 208},      {"qrlblTranName", 20, 241, 254}, {"qrlblTransIDNo", 21, 528, 254},
            {"qrlblMobileNO", 16, 241, 296},  {"qrlblPhoneNo", 15, 528, 296},  {"qrlblEmail", 17, 241, 325},
            {"qrlblPostCode", 6, 528, 325},   {"qrlblAddress", 5, 241, 354},
        },
        "微软雅黑",
        7,
        {
            {"QRLabel16", 15, 40,
             "1.为了您的账户安全和交易的顺利进行，请认真核对以上账户信息，如有任何错漏，请及时与您的开户机构联系。", false},
            {"QRLabel20", 15, 70, "  网站（" + Company().WebSite + "）的“专户理财”——“修改查询密码”栏目进行密码修改。", false},
            {"QRLabel21", 15, 85, "  式基金客户，则同一基金账号共用一个查询密码。", true},
            {"QRLabel22", 15, 115,
             "4.如对本确认书或者在使用中有任何疑问，欢迎拨打青岚远帆基金管理有限公司客户服务热线" + Company().Hotline +
                 "转2进行查询或咨询。",
             false},
            {"qrlbl4", 15, 130,
             "5.风险提示：a.由于客户登记地址不详或者遗漏导致对账单无法顺利寄达所造成后果，由客户自行负责；"
             "b.为了保障您的资金和账户安全，请不要轻易泄露持有产品的相关信息；",
             false},
        },
    };
    return c;
}

// What the grid prints for a master field of FullMaster().
std::string Printed(int field) {
    // Must be kept in step with FullMaster(). Field 27 is the one whose printed form differs from
    // the stored one: 20140812 comes out as 2014-08-12.
    switch (field) {
        case 5: return "上海市浦东新区世纪大道100号";
        case 6: return "200120";
        case 7: return "张三";
        case 27: return "2014-08-12";
        default: return "值" + std::to_string(field);
    }
}

// A master record with every field the grid prints set to a text of its own ("值N"), the
// opening date 20140812 and the fields of the mailing block and card.
std::vector<std::pair<int, std::string>> FullMaster() {
    std::vector<std::pair<int, std::string>> master;
    // Fields 8 and 40 are both filled, although each bill prints one of them as the account type.
    // Distinct texts make a value taken from the wrong field visible.
    for (int field : {8, 10, 11, 13, 14, 15, 16, 17, 20, 21, 40}) master.push_back({field, "值" + std::to_string(field)});
    master.push_back({4, "张三"});
    master.push_back({5, "上海市浦东新区世纪大道100号"});
    master.push_back({6, "200120"});
    master.push_back({7, "张三"});
    master.push_back({27, "20140812"});
    master.push_back({42, "F00012345678"});
    return master;
}

// Runs every TEST_P below once for each bill. The parameter is a pointer to the static case, and
// the expectations that differ between the bills are read through Case().
class AccountOpening : public ::testing::TestWithParam<const TOpeningCase*> {
protected:
    const TOpeningCase& Case() const { return *GetParam(); }

    TPageModel Compose(const std::vector<std::pair<int, std::string>>& master) const {
        // The shortest job that composes: bill code, "0", the beginning and end of the period, and
        // the master record, with no detail records after it.
        return ComposeLines({Case().Code, "0", "20140812", "20140812", testsupport::MasterRecord(master)});
    }
    // Composes from raw job lines, for tests that need a master record FullMaster() cannot
    // express. The report holds a plain pointer to the store, so the store has to live until
    // Generate returns; the model that is handed back is used after both are gone.
    TPageModel ComposeLines(const std::vector<std::string>& lines) const {
        static TTextMeasurer measurer;
        auto store = testsupport::MakeStore(lines);
        auto report = FindBillType(Case().Code)->Create();
        report->Storage = store.get();
        return report->Generate(measurer);
    }
    // The title band starts at 81, so the summary band starts at 81 + 280 = 361 on the fund bill
    // and 81 + 283 = 364 on the product bill.
    int SummaryTop() const { return 81 + Case().TitleHeight; }

    // The grid's rectangles as printed, in paint order.
    static std::vector<const TPageItem*> Cells(const TPage& page) {
        // The pointers lead into the page's own item list, so they are valid as long as the model
        // that owns the page.
        std::vector<const TPageItem*> cells;
        for (const auto* item : ItemsOfBand(page, "SummyBand"))
            if (item->Is<TBoxItem>()) cells.push_back(item);
        return cells;
    }
    // Position in paint order: a higher index is painted later and lies on top. The item must
    // belong to this very page, since the result is a pointer difference within its Items.
    static long IndexOf(const TPage& page, const TPageItem* item) { return item - page.Items.data(); }
};

TEST_P(AccountOpening, BandsMakeOnePage) {
    TPageModel model = Compose(FullMaster());
    ASSERT_EQ(model.Pages.size(), 1u);
    const TPage& page = model.Pages[0];
    EXPECT_EQ(BandTop(page, "qrbndPage"), 0);
    EXPECT_EQ(BandTop(page, "TitleBand1"), 81);
    EXPECT_EQ(BandTop(page, "SummyBand"), SummaryTop());
    // The footer is placed from the bottom of the printable area, not after the summary: at 668 on
    // the fund bill and 816 on the product bill.
    EXPECT_EQ(BandTop(page, "QRBand3"), PrintableHeight - Case().FooterHeight);
    // Guards the slack between summary and footer, 8 px on the fund bill and 5 px on the product
    // bill. Taller bands would no longer fit on one page.
    EXPECT_LE(SummaryTop() + Case().SummaryHeight, PrintableHeight - Case().FooterHeight);

    const TPageItem* name = ItemIn(page, "qrbndPage", "qrlbl1");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->AsText().Text, "开户确认书");
    EXPECT_EQ(name->AsText().TextColor, 0xFFFFFFu);
    EXPECT_EQ(name->X, Case().PageHeaderLeft);
    EXPECT_EQ(name->Y, Case().PageHeaderTop);
}

// Looks up each value by its element id, then ties it to the grid geometrically, so a label that
// moved without its cell, or a cell without its label, fails.
TEST_P(AccountOpening, ValuesFillTheGridFromTheirMasterFields) {
    TPageModel model = Compose(FullMaster());
    const TPage& page = model.Pages[0];
    const auto cells = Cells(page);
    for (const auto& v : Case().Values) {
        SCOPED_TRACE(v.Element);
        const TPageItem* item = ItemIn(page, "SummyBand", v.Element);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->AsText().Text, Printed(v.Field));
        EXPECT_EQ(item->X, v.X);
        // The two 经办人 values sit between two caption lines: on the fund bill the captions are at
        // 181 and 198 and the value at 190, in a cell that serves both lines.
        EXPECT_EQ(item->Y, SummaryTop() + v.Y);
        EXPECT_EQ(item->AsText().FontName, "宋体");
        EXPECT_EQ(item->AsText().FontSize, 9);
        EXPECT_FALSE(item->AsText().Bold);
        EXPECT_EQ(item->AsText().Alignment, TAlign::Left);
        // It sits 10 px inside a value cell, and prints after every cell of the grid.
        bool inCell = false;
        for (const auto* cell : cells) {
            // A box painted after the text would lie on top of it, so the order is checked against
            // the whole grid and not just the value's own cell.
            EXPECT_LT(IndexOf(page, cell), IndexOf(page, item));
            if (cell->X + 10 == item->X && cell->Y < item->Y && item->Y + item->H <= cell->Y + cell->H) inCell = true;
        }
        EXPECT_TRUE(inCell);
    }
    // The account type is master field 8 on the fund bill, 40 on the product bill; never both.
    const std::string other = Case().Code == "0" ? "值40" : "值8";
    // Searches the texts of the whole page, not just the grid, for the field that belongs to the
    // other bill.
    for (const auto& text : testsupport::Texts(page)) EXPECT_NE(text, other);
}

// Checks the grid without listing its cells: first their number and outline, then that borders
// coincide, then that captions stand on cells of the expected width.
TEST_P(AccountOpening, GridCellsShareTheirBordersAndCarryTheirCaptions) {
    TPageModel model = Compose(FullMaster());
    const TPage& page = model.Pages[0];
    const auto cells = Cells(page);
    ASSERT_EQ(static_cast<int>(cells.size()), Case().ShapeCount);
    const int top = SummaryTop();
    // Start values beyond any coordinate of the page, so the first cell replaces them.
    int left = 10000, right = 0, upper = 10000, lower = 0;
    for (const auto* cell : cells) {
        left = std::min(left, cell->X);
        right = std::max(right, cell->X + cell->W - 1);
        upper = std::min(upper, cell->Y - top);
        lower = std::max(lower, cell->Y - top + cell->H - 1);
    }
    EXPECT_EQ(left, Case().GridLeft);
    EXPECT_EQ(right, Case().GridRight);
    EXPECT_EQ(upper, Case().GridTop);
    EXPECT_EQ(lower, Case().GridBottom);
    // Each cell's right border is the grid's or the left border of a neighbour beside it; each
    // lower border the grid's or the upper border of a neighbour below it.
    for (const auto* a : cells) {
        SCOPED_TRACE(a->Element);
        // Last column and last row of the cell, inclusive. Cells that share a border overlap by
        // this one pixel, so a neighbour starts at r, not at r + 1.
        const int r = a->X + a->W - 1, b = a->Y + a->H - 1;
        bool rightShared = r == Case().GridRight, lowerShared = b - top == Case().GridBottom;
        for (const auto* n : cells) {
            // The strict comparisons demand a real overlap in height. Cells on rows 10 to 30 and
            // 30 to 50 meet in row 30 alone, and 30 < 30 fails, so a diagonal neighbour does not
            // count. One neighbour is enough, as a tall cell may border several lower ones.
            if (n->X == r && n->Y < b && n->Y + n->H - 1 > a->Y) rightShared = true;
            if (n->Y == b && n->X < r && n->X + n->W - 1 > a->X) lowerShared = true;
        }
        EXPECT_TRUE(rightShared);
        EXPECT_TRUE(lowerShared);
    }
    for (const auto& c : Case().Captions) {
        SCOPED_TRACE(c.Element);
        const TPageItem* item = ItemIn(page, "SummyBand", c.Element);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->AsText().Text, c.Text);
        EXPECT_EQ(item->X, c.X);
        EXPECT_EQ(item->Y, top + c.Y);
        // The 97 px box leaves 4 px on either side of a 105 px caption cell. A caption at 131
        // stands on a cell from 127 to 231, and 231 is also the left border of the value cell
        // whose text starts at 241.
        EXPECT_EQ(item->W, 97);  // a fixed box, the text centred in it
        EXPECT_EQ(item->AsText().Alignment, TAlign::Center);
        EXPECT_EQ(item->AsText().FontName, "新宋体");
        EXPECT_TRUE(item->AsText().Bold);
        bool onCell = false;
        for (const auto* cell : cells)
            if (cell->X + 4 == item->X && cell->W == 105 && cell->Y < item->Y && item->Y < cell->Y + cell->H) onCell = true;
        EXPECT_TRUE(onCell);
    }
    for (const auto* section : {"qrlbl2", "qrlbl7"}) {
        const TPageItem* item = ItemIn(page, "SummyBand", section);
        ASSERT_NE(item, nullptr);
        // The centre, 85.5, is halfway between the grid's left border at 44 and the first caption
        // cells at 127. The tolerance of a pixel allows for rounding, as the position depends on
        // the measured width of the text.
        EXPECT_NEAR(item->X + item->W / 2.0, 59 + 53 / 2.0, 1.0);  // centred where it was laid out
        EXPECT_TRUE(item->AsText().Bold);
    }
    EXPECT_EQ(ItemIn(page, "SummyBand", "qrlbl2")->AsText().Text, "账户信息");
    EXPECT_EQ(ItemIn(page, "SummyBand", "qrlbl7")->AsText().Text, "联系方式");
}

// Covers both ways a field can be without a value: present but empty within the twelve fields, or
// beyond the end of the record. Labels must still print, with empty text, and the fixed parts must
// stay.
TEST_P(AccountOpening, EmptyMasterFieldsLeaveEmptyCellsAndTheRestOfThePage) {
    // A master record of twelve fields: every field the grid prints is empty or missing.
    std::vector<std::string> shortRecord(12);
    shortRecord[0] = "1";
    // The period is left empty as well, so nothing on the page can borrow a date from it.
    TPageModel model = ComposeLines({Case().Code, "0", "", "", testsupport::Record(shortRecord)});
    ASSERT_EQ(model.Pages.size(), 1u);
    const TPage& page = model.Pages[0];
    for (const auto& v : Case().Values) {
        SCOPED_TRACE(v.Element);
        const TPageItem* item = ItemIn(page, "SummyBand", v.Element);
        ASSERT_NE(item, nullptr);
        // The opening date keeps its two separators even when there are no digits to put around
        // them.
        EXPECT_EQ(item->AsText().Text, v.Field == 27 ? "--" : "");
    }
    EXPECT_EQ(static_cast<int>(Cells(page).size()), Case().ShapeCount);
    for (const auto& c : Case().Captions) EXPECT_EQ(ItemIn(page, "SummyBand", c.Element)->AsText().Text, c.Text);
    // Field 34 lies beyond this record, so the product bill also falls back to its design heading.
    EXPECT_EQ(ItemIn(page, "SummyBand", "QRLabel30")->AsText().Text, Case().Heading);
    EXPECT_NE(ItemIn(page, "QRBand3", Case().Notes.front().Element), nullptr);
    // The card and the mailing block, with empty lines.
    int images = 0;
    for (const auto* item : ItemsOfBand(page, "TitleBand1"))
        if (item->Is<TImageItem>()) ++images;
    EXPECT_EQ(images, 1 + 6 + 1);  // the card's frame, its writing lines, the cut line
    bool postcodeLine = false;
    // The line is recognised by its place, 25 px below the top of the title band. The flag starts
    // out false, so a missing line fails just like one that has text.
    for (const auto* item : ItemsOfBand(page, "TitleBand1"))
        if (item->Is<TTextItem>() && item->X == 90 && item->Y == 81 + 25) postcodeLine = item->AsText().Text.empty();
    EXPECT_TRUE(postcodeLine);
}

// The value is cut by position into four, two and two characters and is not validated: 2014081
// gives 2014, 08 and 1, and whatever follows the eighth character is dropped.
TEST_P(AccountOpening, OpeningDateIsWrittenYearMonthDay) {
    struct TDate {
        std::string Field27, Printed;
    };
    for (const auto& d : std::vector<TDate>{{"20140812", "2014-08-12"}, {"2014081", "2014-08-1"}, {"", "--"},
                                            {"201408121530", "2014-08-12"}}) {
        SCOPED_TRACE(d.Field27);
        TPageModel model = Compose({{27, d.Field27}});
        EXPECT_EQ(ItemIn(model.Pages[0], "SummyBand", "qrlblOpenDate")->AsText().Text, d.Printed);
    }
}

TEST_P(AccountOpening, LongValuesCondenseInsideTheirCellAndOnlyPastTheFloorAreCutAndReported) {
    const std::string agency = "青岚远帆基金上海陆家嘴直销中心第二营业部";
    const std::string address = "浙江省宁波市鄞州区首南街道天童南路588号宁波澄江商务中心A座28层2803室前台代收转财务部";
    const std::string email = "customer.service.department.precision.instruments@example.com";
    // FullMaster() already holds fields 5, 11 and 17. The test depends on the later pair for a
    // field replacing the earlier one.
    auto master = FullMaster();
    master.push_back({11, agency});
    master.push_back({5, address});
    master.push_back({17, email});
    TPageModel model = Compose(master);
    ASSERT_EQ(model.Pages.size(), 1u);
    const TPage& page = model.Pages[0];
    TTextMeasurer measurer;
    struct TLong {
        std::string Element, Text;
        // 414 is the left border of the second caption column (418 - 4), 702 the right border of
        // the grid. Text starting at 241 thus has 169 px up to column 410, or 457 px up to column
        // 698 for the address, which spans the full width.
        int CellRight;  // the column of the cell's right border
        bool Cut;       // too long even at the narrowest condensing
    };
    for (const auto& l : std::vector<TLong>{
             {"qrlblAgency", agency, 414, false}, {"qrlblAddress", address, 702, false}, {"qrlblEmail", email, 414, true}}) {
        SCOPED_TRACE(l.Element);
        const TPageItem* item = ItemIn(page, "SummyBand", l.Element);
        ASSERT_NE(item, nullptr);
        const TTextItem& text = item->AsText();
        EXPECT_EQ(item->X, 241);
        // Wider than its cell at the design size: condensed to end at most 4 px before the border.
        ASSERT_GT(241 + measurer.TextWidth(l.Text, {"宋体", 9, false}), l.CellRight);
        EXPECT_LE(item->X + item->W, l.CellRight - 4);
        EXPECT_GE(text.Scale, MinTextScale);
        EXPECT_FALSE(text.WordWrap);
        if (l.Cut) {
            // Its beginning and "…", and a warning that names the cell's caption and the whole value.
            EXPECT_EQ(text.Scale, MinTextScale);
            ASSERT_GT(text.Text.size(), std::string("…").size());
            // Sizes are in bytes and "…" takes three of them in UTF-8, so the suffix is removed by
            // its own length, not as one character.
            const std::string kept = text.Text.substr(0, text.Text.size() - std::string("…").size());
            EXPECT_EQ(text.Text.substr(kept.size()), "…");
            // A search that may match only at position 0 is a prefix test: what is kept must be
            // the unchanged beginning of the value.
            EXPECT_EQ(l.Text.rfind(kept, 0), 0u);
            // Exactly one warning for three long values: the agency and the address are condensed
            // without being reported, because nothing of them is lost.
            ASSERT_EQ(model.Warnings.size(), 1u);
            EXPECT_EQ(model.Warnings[0].rfind("电子邮箱：", 0), 0u) << model.Warnings[0];
            EXPECT_NE(model.Warnings[0].find("“" + l.Text + "”"), std::string::npos) << model.Warnings[0];
        } else {
            EXPECT_EQ(text.Text, l.Text);
            // Together with the upper limit above, this allows an end 4 or 5 px before the border,
            // so text is condensed no further than it needs: the agency must end at 409 or 410.
            EXPECT_GE(item->X + item->W, l.CellRight - 5);
            EXPECT_LT(text.Scale, 1);
        }
        // Nothing of the grid paints over it afterwards.
        for (const auto* cell : Cells(page)) EXPECT_LT(IndexOf(page, cell), IndexOf(page, item));
    }
}

TEST_P(AccountOpening, HeadingFollowsMasterField34OnlyOnTheProductBill) {
    struct THeading {
        std::string Field34;
        bool Replaces;
    };
    // Blank values must count as absent. Of the six combinations of case and bill, just the last
    // value on the product bill changes the heading.
    for (const auto& h : std::vector<THeading>{{"", false}, {" \t ", false}, {" 专户开户确认书（补发） ", true}}) {
        SCOPED_TRACE("[" + h.Field34 + "]");
        auto master = FullMaster();
        master.push_back({34, h.Field34});
        TPageModel model = Compose(master);
        const TPageItem* heading = ItemIn(model.Pages[0], "SummyBand", "QRLabel30");
        ASSERT_NE(heading, nullptr);
        // The store trims fields, so a value keeps only its inner blanks.
        EXPECT_EQ(heading->AsText().Text, h.Replaces && Case().HeadingFromField34 ? "专户开户确认书（补发）" : Case().Heading);
        EXPECT_EQ(heading->X, 5);
        EXPECT_EQ(heading->Y, SummaryTop() + Case().HeadingY);
        EXPECT_EQ(heading->W, 747);
        EXPECT_EQ(heading->AsText().Alignment, TAlign::Center);
        EXPECT_EQ(heading->AsText().FontSize, 14);
        EXPECT_TRUE(heading->AsText().Bold);
    }
}

TEST_P(AccountOpening, ContactNoteAndNotesCarryTheCompanysDetails) {
    TPageModel model = Compose(FullMaster());
    const TPage& page = model.Pages[0];
    const int top = SummaryTop();
    const TPageItem* note = ItemIn(page, "SummyBand", "QRLabel31");
    const TPageItem* hotline = ItemIn(page, "SummyBand", "QRLabel33");
    const TPageItem* address = ItemIn(page, "SummyBand", "QRLabel32");
    // Checked together before any of them is used, since the lines below dereference all three.
    ASSERT_TRUE(note && hotline && address);
    EXPECT_EQ(note->Y, top + Case().NoteTop);
    EXPECT_EQ(hotline->Y, top + Case().NoteTop);
    // The address continues the note on its next line, 17 px down, while the hotline shares the
    // note's first line as a label of its own.
    EXPECT_EQ(address->Y, top + Case().NoteTop + 17);
    EXPECT_EQ(hotline->AsText().Text, Company().Hotline);
    EXPECT_EQ(address->AsText().Text, "卡，沿虚线剪下。寄往：" + Company().Address + "，青岚远帆基金管理有限公司客户服务中心（邮编：" +
                                 Company().Postcode + "）");

    const int foot = BandTop(page, "QRBand3");
    // Positions are taken from the printed top of the footer, so a footer that moved as a whole
    // fails in BandsMakeOnePage and not here.
    for (const auto& n : Case().Notes) {
        SCOPED_TRACE(n.Element);
        const TPageItem* item = ItemIn(page, "QRBand3", n.Element);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->AsText().Text, n.Text);
        EXPECT_EQ(item->X, n.X);
        EXPECT_EQ(item->Y, foot + n.Y);
        EXPECT_EQ(item->AsText().Bold, n.Bold);
        EXPECT_EQ(item->AsText().FontName, Case().NotesFont);
    }
}

// Generates twice from one report object, which Compose cannot do as it creates a new report per
// call. State left behind by the first run, such as doubled items or texts already condensed,
// would show in the second.
TEST_P(AccountOpening, EveryGenerationPrintsTheSamePage) {
    TTextMeasurer measurer;
    auto store = testsupport::MakeStore({Case().Code, "0", "", "", testsupport::MasterRecord(FullMaster())});
    auto report = FindBillType(Case().Code)->Create();
    report->Storage = store.get();
    TPageModel first = report->Generate(measurer);
    TPageModel second = report->Generate(measurer);
    ASSERT_EQ(second.Pages.size(), 1u);
    EXPECT_EQ(testsupport::Texts(second.Pages[0]), testsupport::Texts(first.Pages[0]));
    EXPECT_EQ(second.Pages[0].Items.size(), first.Pages[0].Items.size());
}

TEST_P(AccountOpening, LongestContentStillFitsOnePage) {
    const std::string name(70, 'N');   // three lines on the card
    const std::string street(90, 'A');  // three lines in the mailing block
    // These pairs replace the ones FullMaster() set for the same fields, and field 34 is added.
    // The page count alone is checked: extra lines must be absorbed by the title band without
    // pushing anything onto a second page.
    auto master = FullMaster();
    master.push_back({4, street});
    master.push_back({5, street});
    master.push_back({7, name});
    master.push_back({34, "标题"});
    TPageModel model = Compose(master);
    EXPECT_EQ(model.Pages.size(), 1u);
}

// The parameters are the addresses of the two static cases. The generator turns them into the
// readable suffixes Fund and Product, where the default would be an index.
INSTANTIATE_TEST_SUITE_P(Bills, AccountOpening, ::testing::Values(&Fund(), &Product()),
                         [](const auto& info) { return info.param == &Fund() ? "Fund" : "Product"; });

// The fund bill's title band is 280 px high: the card's cut line falls on the first rows of the
// summary band, whose white ground covers it. The product bill's 283-px band keeps it.
TEST(AccountOpeningCutLine, HidesUnderTheSummaryOnlyOnTheFundBill) {
    TTextMeasurer measurer;
    // A plain test over both codes, because the point is the contrast between the bills: the same
    // cut line is hidden on one and visible on the other.
    for (const std::string code : {"0", "5"}) {
        SCOPED_TRACE(code);
        auto store = testsupport::MakeStore({code, "0", "", "", testsupport::MasterRecord(FullMaster())});
        auto report = FindBillType(code)->Create();
        report->Storage = store.get();
        TPageModel model = report->Generate(measurer);
        const TPage& page = model.Pages[0];
        const TPageItem* cut = nullptr;
        for (const auto* item : ItemsOfBand(page, "TitleBand1"))
            if (item->Is<TImageItem>() && item->W == 756 && item->H == 2) cut = item;
        ASSERT_NE(cut, nullptr);
        // The line stands at 361 on both bills and occupies rows 361 and 362. The fund summary
        // starts at 361 and covers it; the product summary starts at 364, just below it.
        EXPECT_EQ(cut->Y, 81 + 280);
        const TPageItem* summary = nullptr;
        for (const auto* item : ItemsOfBand(page, "SummyBand"))
            if (item->Is<TBandFill>()) summary = item;
        ASSERT_NE(summary, nullptr);
        // Covered means two things at once: the summary's ground encloses the line from top to
        // bottom, and it comes later in the item list, so it is painted over it.
        const bool covered = summary->Y <= cut->Y && cut->Y + cut->H <= summary->Y + summary->H &&
                             summary - page.Items.data() > cut - page.Items.data();
        EXPECT_EQ(covered, code == "0");
    }
}

// ---------------------------------------------------------------------------------------------
// The examples, printed to PDF and read back.

double MmX(double px) { return 5.0 + px * 25.4 / 96; }
// Pixels are 1/96 inch and the printable area starts 10 mm below the paper's top edge, so row 361
// lies at about 105.5 mm.
double MmY(double px) { return 10.0 + px * 25.4 / 96; }

// Keeps the paths and the result of one program run together, so a test can check the exit code
// before it opens the PDF.
struct TPdfRun {
    std::string Dir, Pdf, Job;
    testsupport::TRunResult Result;
};

// Works on a copy because a successful run removes its job file. The exit code is not checked
// here: the caller asserts it and stops before reading a PDF that may not exist.
TPdfRun PrintExample(const std::string& example, const std::string& name, const std::vector<std::string>& env = {}) {
    TPdfRun run;
    run.Dir = testsupport::TempDir(name);
    run.Job = testsupport::CopyExample(example, run.Dir);
    run.Pdf = run.Dir + "/out.pdf";
    run.Result = testsupport::RunBillPrint({run.Job, "x", "x", "--pdf", run.Pdf}, env);
    return run;
}

// Returns nothing because ASSERT_EQ needs a void function. A wrong page count ends this function,
// not the test that called it.
void ExpectOnePageOfA4(const TPdfRun& run, const TPdfDoc& pdf) {
    EXPECT_FALSE(testsupport::FileExists(run.Job));
    ASSERT_EQ(pdf.PageCount(), 1);
    EXPECT_NEAR(pdf.PageWidthMm(1), 210.0, 0.5);
    EXPECT_NEAR(pdf.PageHeightMm(1), 297.0, 0.5);
    EXPECT_TRUE(pdf.AllFontsEmbedded());
}

// The box of the occurrence of a text that starts nearest to x (mm).
TPdfBox At(const TPdfDoc& pdf, const std::string& text, double x) {
    // Several texts occur more than once, such as a number on both card and grid, so the caller
    // passes the column it means. A miss is an EXPECT, as ASSERT cannot be used in a function that
    // returns a value.
    auto boxes = pdf.Find(1, text);
    EXPECT_FALSE(boxes.empty()) << text;
    TPdfBox best;
    double distance = 1e9;
    for (const auto& b : boxes)
        if (std::abs(b.X - x) < distance) distance = std::abs(b.X - x), best = b;
    return best;
}

// Ink on the band rows where the card's cut line lies (page rows 361 and 362).
int CutLineInk(const TPdfDoc& pdf) {
    TPdfRaster raster = pdf.Raster(1, 150);
    // The strip runs from 360.5 to 363.5, half a pixel more than the two rows on either side,
    // which allows for rounding in the raster. It ends before row 364, where the product bill's
    // summary begins.
    return raster.Ink(TPdfBox{MmX(0), MmY(360.5), 200.0, 3 * 25.4 / 96});
}

TEST(FundAccountOpeningPdf, ExamplePrintsTheGridOnOnePage) {
    TPdfRun run = PrintExample("0-fund-account-opening.job", "opening-0");
    ASSERT_EQ(run.Result.ExitCode, 0) << run.Result.Stderr;
    TPdfDoc pdf(run.Pdf);
    ExpectOnePageOfA4(run, pdf);
    const double summary = 81 + 280;

    EXPECT_EQ(pdf.Find(1, "基金账户开户确认书").size(), 1u);
    TPdfBox account = At(pdf, "660100517342", MmX(241));  // also on the card
    EXPECT_NEAR(account.X, MmX(241), 0.3);
    EXPECT_NEAR(account.Y, MmY(summary + 104), 0.3);
    TPdfBox date = At(pdf, "2024-09-18", MmX(528));
    EXPECT_NEAR(date.X, MmX(528), 0.3);
    EXPECT_NEAR(date.Y, MmY(summary + 127), 0.3);
    // The same words are also a caption at 131, so the column 528 is what selects the value.
    TPdfBox type = At(pdf, "机构账户", MmX(528));
    EXPECT_NEAR(type.X, MmX(528), 0.3);
    EXPECT_NEAR(type.Y, MmY(summary + 104), 0.3);
    TPdfBox email = At(pdf, "caiwu@chenghu.example.com", MmX(241));
    EXPECT_NEAR(email.X, MmX(241), 0.3);
    EXPECT_NEAR(email.Y, MmY(summary + 249), 0.3);

    // The PDF counterpart of AccountOpeningCutLine: the summary's white ground must really hide
    // the line in the rendered page.
    EXPECT_EQ(CutLineInk(pdf), 0);
}

TEST(ProductAccountOpeningPdf, ExamplePrintsTheGridAndNote2FollowsTheWebAddress) {
    // Another web address than the built-in one: the bold half of note 2 moves with it.
    const std::string dir = testsupport::TempDir("opening-5-profile");
    const std::string profile = dir + "/profile.txt";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the program reads it.
    std::ofstream(profile) << "website=www.qlyf.cn\n";
    TPdfRun run = PrintExample("5-product-account-opening.job", "opening-5", {"BILLPRINT_PROFILE=" + profile});
    ASSERT_EQ(run.Result.ExitCode, 0) << run.Result.Stderr;
    TPdfDoc pdf(run.Pdf);
    ExpectOnePageOfA4(run, pdf);
    const double summary = 81 + 283;

    EXPECT_EQ(pdf.Find(1, "专户开户").size(), 1u);
    TPdfBox type = At(pdf, "机构账户", MmX(528));  // master field 40
    EXPECT_NEAR(type.X, MmX(528), 0.3);
    EXPECT_NEAR(type.Y, MmY(summary + 150), 0.3);
    TPdfBox date = At(pdf, "2024-10-08", MmX(528));
    EXPECT_NEAR(date.Y, MmY(summary + 179), 0.3);
    TPdfBox address = At(pdf, "浙江省宁波市鄞州区首南街道天童南路588号", MmX(241));
    EXPECT_NEAR(address.X, MmX(241), 0.3);
    EXPECT_NEAR(address.Y, MmY(summary + 354), 0.3);

    // Finds the plain line twice, by its beginning and by its end, since the end marks where the
    // bold half has to start. The address is spelled out because Company() does not describe the
    // profile passed to this run.
    TPdfBox web = At(pdf, "网站（www.qlyf.cn）的“专户理财”", MmX(15));
    TPdfBox line = At(pdf, "栏目进行密码修改。", MmX(200));
    TPdfBox bold = At(pdf, "为确保您的账户信息安全", MmX(300));
    EXPECT_NEAR(web.Y, bold.Y, 0.3);
    // The bold half is compared with the measured end of the plain half, not with a fixed column,
    // so the check holds for an address of another width.
    EXPECT_NEAR(bold.X, line.Right(), 0.5);

    EXPECT_GT(CutLineInk(pdf), 0);
}

}  // namespace
