// The contact-change card, the mailing block, the cut line and the dashed-line routine.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "ReportFixtures.h"
#include "data/UGbk.h"
#include "report/UCompanyProfile.h"

using namespace reporttest;

namespace {

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// ---------------------------------------------------------------------------------------------
// Splitting by GBK bytes

struct TSplitCase {
    const char* What;
    std::string Text;  // UTF-8 in the test, GBK for the unit
    int Width;
    std::vector<std::string> Lines;
};

TEST(SplitByBytes, CutsGbkBytesAndKeepsCharactersWhole) {
    const std::string zh15 = Repeat("年", 15);  // 30 bytes; every second byte of 年 is in the lead range
    const TSplitCase cases[] = {
        {"empty text still gives a first line", "", 30, {""}},
        {"30 bytes exactly", zh15, 30, {zh15}},
        {"30 ASCII bytes", Repeat("a", 30), 30, {Repeat("a", 30)}},
        {"31 ASCII bytes", Repeat("a", 31), 30, {Repeat("a", 30), "a"}},
        {"40 bytes", Repeat("青", 20), 30, {Repeat("青", 15), Repeat("青", 5)}},
        {"70 bytes", Repeat("岚", 35), 30, {Repeat("岚", 15), Repeat("岚", 15), Repeat("岚", 5)}},
        {"the third line is never cut", Repeat("岚", 50), 30,
         {Repeat("岚", 15), Repeat("岚", 15), Repeat("岚", 20)}},
        {"a lead byte at the cut takes its character along", "a" + Repeat("远", 20), 30,
         {"a" + Repeat("远", 15), Repeat("远", 5)}},
        {"15 characters then more cut at exactly 30 bytes", zh15 + Repeat("年", 2) + "abc", 30,
         {zh15, Repeat("年", 2) + "abc"}},
        {"the second line is judged from its own start", "a" + Repeat("帆", 15) + "b" + Repeat("帆", 20), 30,
         {"a" + Repeat("帆", 15), "b" + Repeat("帆", 15), Repeat("帆", 5)}},
        {"addresses cut at 34 bytes", Repeat("x", 33) + "路" + "1号", 34, {Repeat("x", 33) + "路", "1号"}},
    };
    for (const auto& c : cases) {
        const auto pieces = TBillContactUnit::SplitText(Utf8ToGbk(c.Text), c.Width);
        std::vector<std::string> lines;
        for (const auto& p : pieces) lines.push_back(GbkToUtf8(p));
        EXPECT_EQ(lines, c.Lines) << c.What;
    }
}

TEST(SplitByBytes, BreaksOnlyWhereALineMayBegin) {
    const std::string road16 = Repeat("路", 16);  // 32 bytes: the cut at 34 falls on the 18th byte pair
    const TSplitCase cases[] = {
        {"no line begins with closing punctuation", Repeat("路", 17) + "。号", 34, {road16, "路。号"}},
        {"nor with a colon", Repeat("路", 17) + "：12", 34, {road16, "路：12"}},
        {"nor with a middle dot", Repeat("买", 17) + "·艾力", 34, {Repeat("买", 16), "买·艾力"}},
        {"no line ends with opening punctuation", road16 + "（前台）", 34, {road16, "（前台）"}},
        {"a house number stays whole", road16 + "1502室", 34, {road16, "1502室"}},
        {"a Latin word stays whole", Repeat("路", 15) + "Tower B", 34, {Repeat("路", 15), "Tower B"}},
        {"a run longer than a line is cut where the width runs out", Repeat("9", 40), 34,
         {Repeat("9", 34), Repeat("9", 6)}},
        {"the title stays whole", Repeat("周", 12) + "先生/女士收", 30, {Repeat("周", 12), "先生/女士收"}},
    };
    for (const auto& c : cases) {
        const auto pieces = TBillContactUnit::SplitText(Utf8ToGbk(c.Text), c.Width);
        std::vector<std::string> lines;
        for (const auto& p : pieces) lines.push_back(GbkToUtf8(p));
        EXPECT_EQ(lines, c.Lines) << c.What;
    }
}

TEST(SplitByBytes, FourByteCharactersStayWholeAndCountAsWideAsTheyPrint) {
    // 𠀀 (U+20000) is four bytes in GB18030 (lead, digit, lead, digit) and prints as wide as a
    // Chinese character: two. A Tibetan letter prints about as wide as a Latin one, its vowel sign
    // over it not at all.
    const std::string rare = "𠀀", ko = "\u0F40\u0F7C";
    const TSplitCase cases[] = {
        {"the character before the cut", Repeat("x", 32) + rare + "1号", 34, {Repeat("x", 32) + rare, "1号"}},
        {"the character across the cut stays whole", Repeat("x", 33) + rare + "1号", 34, {Repeat("x", 33) + rare, "1号"}},
        {"the character after the cut", Repeat("x", 34) + rare + "1号", 34, {Repeat("x", 34), rare + "1号"}},
        {"seventeen rare ideographs fill a line", Repeat(rare, 18), 34, {Repeat(rare, 17), rare}},
        {"Tibetan syllables count one each", Repeat(ko, 36), 34, {Repeat(ko, 34), Repeat(ko, 2)}},
        {"Tibetan breaks after its syllable mark",
         Repeat("\u0F56\u0F66\u0F7C\u0F51\u0F0B", 9), 34,  // four each: the ninth begins at 32
         {Repeat("\u0F56\u0F66\u0F7C\u0F51\u0F0B", 8), "\u0F56\u0F66\u0F7C\u0F51\u0F0B"}},
    };
    for (const auto& c : cases) {
        const auto pieces = TBillContactUnit::SplitText(Utf8ToGbk(c.Text), c.Width);
        std::vector<std::string> lines;
        for (const auto& p : pieces) lines.push_back(GbkToUtf8(p));
        EXPECT_EQ(lines, c.Lines) << c.What;
    }
}

// ---------------------------------------------------------------------------------------------
// The unit on a title band

class ContactUnitTest : public ::testing::Test {
protected:
    TBand Band{"TitleBand1", TBandKind::Title, 283};

    std::unique_ptr<TBillContactUnit> Make(const std::string& masterRecord, int build = 1, bool withNotes = false) {
        Store = testsupport::MakeStore(Job({masterRecord}));
        auto unit = std::make_unique<TBillContactUnit>(*Store, build, withNotes);
        unit->PlaceOn(&Band);
        return unit;
    }

    const TReportElement& At(const std::string& name) {
        const TReportElement* e = Band.FindElement(name);
        if (!e) throw std::runtime_error("no element " + name);
        return *e;
    }

    std::unique_ptr<TBillPrintStorage> Store;
};

TEST_F(ContactUnitTest, CardAndBlockWithOneLineNameAndAddress) {
    auto unit = Make(Master("张三"));
    struct {
        const char* Name;
        int Left, Top, Width, Height;  // 0: the element's own size
        const char* Caption;
    } expected[] = {
        {"CardFrame", 459, 8, 280, 255, nullptr},
        {"CardTitle", 461, 17, 276, 17, "联系方式变更卡"},
        {"RowLabel1", 467, 54, 0, 0, "客户名称："},
        {"NameLine1", 541, 54, 0, 0, "张三"},
        {"RowLabel2", 467, 77, 0, 0, "基金账号："},
        {"AccountLabel", 541, 77, 0, 0, "QL0012345678"},
        {"RowLabel3", 467, 100, 0, 0, "变更后地址："},
        {"LineImage1", 541, 116, 192, 2, nullptr},
        {"LineImage2", 541, 139, 192, 2, nullptr},
        {"RowLabel4", 467, 146, 0, 0, "变更后邮编："},
        {"LineImage3", 541, 162, 192, 2, nullptr},
        {"RowLabel5", 467, 169, 0, 0, "联系电话："},
        {"LineImage4", 541, 185, 192, 2, nullptr},
        {"RowLabel6", 467, 192, 0, 0, "手机号码："},
        {"LineImage5", 541, 208, 192, 2, nullptr},
        {"RowLabel7", 467, 215, 0, 0, "电子邮箱："},
        {"LineImage6", 541, 231, 192, 2, nullptr},
        {"PostcodeLabel", 90, 25, 0, 0, "200002"},
        {"AddressLine1", 90, 46, 0, 0, "上海市黄浦区中山东一路1号"},
        {"AddresseeLine1", 90, 67, 0, 0, "张三 先生 收"},
        {"LineImage7", 0, 280, 756, 2, nullptr},  // the cut line
    };
    // Registration order is paint order: frame first, then the texts on it.
    std::vector<std::string> order;
    for (const auto& e : expected) order.push_back(e.Name);
    EXPECT_EQ(ChildNames(Band), order);
    ASSERT_EQ(unit->ControlCount, 21);

    for (const auto& e : expected) {
        const TReportElement& el = At(e.Name);
        EXPECT_EQ(el.Left, e.Left) << e.Name;
        EXPECT_EQ(el.Top, e.Top) << e.Name;
        EXPECT_EQ(el.Width, e.Width) << e.Name;
        EXPECT_EQ(el.Height, e.Height) << e.Name;
        if (e.Caption) { EXPECT_EQ(dynamic_cast<const TLabel&>(el).Caption, e.Caption) << e.Name; }
    }
    EXPECT_EQ(unit->RowLabelCount, 7);
    EXPECT_EQ(unit->LineImageCount, 7);
    EXPECT_EQ(unit->NameLine2, nullptr);
    EXPECT_EQ(unit->AddressLine2, nullptr);
    EXPECT_EQ(unit->AddresseeLine2, nullptr);
}

TEST_F(ContactUnitTest, FontsAndLabelSettings) {
    auto unit = Make(Master("张三"));
    for (const char* name : {"PostcodeLabel", "AddressLine1", "AddresseeLine1"}) {
        const auto& label = dynamic_cast<const TLabel&>(At(name));
        EXPECT_EQ(label.Font, (TFont{"黑体", 12, false, ColorBlack})) << name;
    }
    const auto& title = dynamic_cast<const TLabel&>(At("CardTitle"));
    EXPECT_EQ(title.Font, (TFont{"宋体", 12, true, ColorBlack}));
    EXPECT_FALSE(title.AutoSize);
    EXPECT_EQ(title.Alignment, TAlign::Center);
    // Card rows print in the band's font, size themselves and paint a white ground.
    for (const char* name : {"RowLabel1", "NameLine1", "AccountLabel"}) {
        const auto& label = dynamic_cast<const TLabel&>(At(name));
        EXPECT_FALSE(label.Font.has_value()) << name;
        EXPECT_TRUE(label.AutoSize) << name;
        EXPECT_TRUE(label.WordWrap) << name;
        EXPECT_EQ(label.Color, ColorWhite) << name;
        EXPECT_FALSE(label.Transparent) << name;
        EXPECT_EQ(label.Alignment, TAlign::Left) << name;
    }
}

TEST_F(ContactUnitTest, ASecondNameLineUnderTheFirstMovesTheRowsBelowDownOneStepAndTheCardHoldsNoThird) {
    struct {
        const char* What;
        std::string Name;
        int NameLines;
    } cases[] = {
        {"30 bytes", Repeat("张", 15), 1},
        {"40 bytes", Repeat("张", 20), 2},
        {"70 bytes", Repeat("张", 35), 2},
        {"longer than 60 bytes", Repeat("张", 60), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        auto unit = Make(Master(c.Name));
        const int shift = 23 * (c.NameLines - 1);
        // Continuation rows: an empty caption at the row's x, the name line beside it.
        for (int line = 2; line <= c.NameLines; ++line) {
            const std::string row = "RowLabel" + std::to_string(line);
            EXPECT_EQ(dynamic_cast<const TLabel&>(At(row)).Caption, "");
            EXPECT_EQ(At(row).Left, 467);
            EXPECT_EQ(At(row).Top, 54 + 23 * (line - 1));
            const std::string name = "NameLine" + std::to_string(line);
            // However long, the second line stands under the first and condenses to the dashes.
            EXPECT_EQ(At(name).Left, 541);
            EXPECT_EQ(dynamic_cast<const TLabel&>(At(name)).RoomRight, 735);
            EXPECT_EQ(At(name).Top, 54 + 23 * (line - 1));
        }
        EXPECT_EQ(At("AccountLabel").Top, 77 + shift);
        EXPECT_EQ(At("RowLabel" + std::to_string(c.NameLines + 1)).Top, 77 + shift);  // "基金账号："
        const int last = c.NameLines + 6;                                           // "电子邮箱："
        EXPECT_EQ(dynamic_cast<const TLabel&>(At("RowLabel" + std::to_string(last))).Caption, "电子邮箱：");
        EXPECT_EQ(At("RowLabel" + std::to_string(last)).Top, 215 + shift);
        EXPECT_EQ(At("LineImage6").Top, 231 + shift);
        EXPECT_EQ(At("LineImage1").Top, 116 + shift);
        // The last writing line stays inside the card's frame (its bottom dashes at row 261).
        EXPECT_LE(At("LineImage6").Top + At("LineImage6").Height, 8 + 255 - 2);
        // The frame, the mailing block and the cut line stay where they are.
        EXPECT_EQ(At("CardFrame").Top, 8);
        EXPECT_EQ(At("LineImage7").Top, 280);
        EXPECT_EQ(unit->RowLabelCount, c.NameLines + 6);
        EXPECT_EQ(unit->ControlCount, 21 + 2 * (c.NameLines - 1));
    }
}

TEST_F(ContactUnitTest, NameLinesHoldTheirPiecesOfTheName) {
    auto unit = Make(Master("a" + Repeat("远", 20)));
    EXPECT_EQ(unit->NameLine1->Caption, "a" + Repeat("远", 15));
    ASSERT_NE(unit->NameLine2, nullptr);
    EXPECT_EQ(unit->NameLine2->Caption, Repeat("远", 5));
    // A name of three lines' bytes: the second line takes all the rest.
    unit = Make(Master(Repeat("远", 40)));
    EXPECT_EQ(unit->NameLine1->Caption, Repeat("远", 15));
    EXPECT_EQ(unit->NameLine2->Caption, Repeat("远", 25));
}

TEST_F(ContactUnitTest, MailingBlockLinesFollowOneAnother) {
    const std::string line34 = Repeat("路", 17);
    struct {
        const char* What;
        std::string Address, Addressee;
        std::vector<std::string> Names;  // top to bottom, from y 25 in steps of 21
    } cases[] = {
        {"one line each", "上海市", "张三", {"PostcodeLabel", "AddressLine1", "AddresseeLine1"}},
        {"empty address keeps its line", "", "张三", {"PostcodeLabel", "AddressLine1", "AddresseeLine1"}},
        {"two-line address", line34 + "1号", "张三",
         {"PostcodeLabel", "AddressLine1", "AddressLine2", "AddresseeLine1"}},
        {"an address that three lines do not hold takes a fourth", line34 + line34 + line34 + "1号", "张三",
         {"PostcodeLabel", "AddressLine1", "AddressLine2", "AddressLine3", "AddressLine4", "AddresseeLine1"}},
        {"three lines each", line34 + line34 + Repeat("楼", 30), line34 + line34 + "收",
         {"PostcodeLabel", "AddressLine1", "AddressLine2", "AddressLine3", "AddresseeLine1", "AddresseeLine2",
          "AddresseeLine3"}},
        {"four and two", line34 + line34 + line34 + "1号", line34 + "收",
         {"PostcodeLabel", "AddressLine1", "AddressLine2", "AddressLine3", "AddressLine4", "AddresseeLine1",
          "AddresseeLine2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        auto unit = Make(Master("张三", c.Address, c.Addressee, ""));
        for (size_t n = 0; n < c.Names.size(); ++n) {
            EXPECT_EQ(At(c.Names[n]).Left, 90) << c.Names[n];
            EXPECT_EQ(At(c.Names[n]).Top, 25 + 21 * static_cast<int>(n)) << c.Names[n];
        }
        // The block's labels come right after the card and before the cut line.
        auto names = ChildNames(Band);
        auto first = std::find(names.begin(), names.end(), "PostcodeLabel");
        ASSERT_NE(first, names.end());
        EXPECT_EQ(std::vector<std::string>(first, first + static_cast<long>(c.Names.size())), c.Names);
        EXPECT_EQ(*(first + static_cast<long>(c.Names.size())), "LineImage7");
        // The lines hold the whole address and the whole addressee; split, they name the whole value.
        std::string address, addressee;
        for (TLabel* line : {unit->AddressLine1, unit->AddressLine2, unit->AddressLine3, unit->AddressLine4})
            if (line) {
                address += line->Caption;
                if (unit->AddressLine2) { EXPECT_EQ(line->WholeValue, c.Address); }
            }
        for (TLabel* line : {unit->AddresseeLine1, unit->AddresseeLine2, unit->AddresseeLine3, unit->AddresseeLine4})
            if (line) addressee += line->Caption;
        EXPECT_EQ(address, c.Address);
        EXPECT_EQ(addressee, c.Addressee);
    }
}

TEST_F(ContactUnitTest, NoteLinesTakeTheCompanyProfile) {
    auto unit = Make(Master(Repeat("张", 35)), 1, true);
    const TCompanyProfile& company = TCompanyProfile::Current();
    ASSERT_EQ(unit->RowLabelCount, 10);  // 8 card captions, then the 2 notes
    ASSERT_EQ(unit->ControlCount, 25);
    const auto& first = dynamic_cast<const TLabel&>(*unit->RowLabels[8]);
    const auto& second = dynamic_cast<const TLabel&>(*unit->RowLabels[9]);
    EXPECT_EQ(first.Left, 22);
    EXPECT_EQ(first.Top, 295);
    EXPECT_EQ(second.Left, 22);
    EXPECT_EQ(second.Top, 310);
    EXPECT_EQ(first.Caption, "联系方式若有变动，请致电青岚远帆客户热线" + company.Hotline + "、" + company.Hotline2 +
                                 "，通过销售机构网点或登录公司网站进行更新，还可以填妥右上栏联系方式变更卡，沿虚线剪下。");
    EXPECT_EQ(second.Caption,
              "寄往：" + company.Address + "，青岚远帆基金管理有限公司客户服务中心(邮编：" + company.Postcode + ")");
    EXPECT_EQ(first.Font, (TFont{"微软雅黑", 9, false, ColorBlack}));
    // They are the last two controls, after the cut line.
    auto names = ChildNames(Band);
    EXPECT_EQ(names[names.size() - 3], "LineImage7");
    EXPECT_EQ(names.back(), "RowLabel10");
}

TEST_F(ContactUnitTest, OnlyBuildOneMakesAnything) {
    for (int build : {0, 2, -1}) {
        auto unit = Make(Master("张三"), build);
        EXPECT_EQ(unit->ControlCount, 0) << build;
        EXPECT_TRUE(Band.Elements().empty()) << build;
        unit.reset();  // nothing to free
    }
}

TEST_F(ContactUnitTest, DestructorTakesItsControlsOffTheBand) {
    Band.Make<TLabel>("Other", 0, 0, 10, 10);
    auto unit = Make(Master("张三"));
    EXPECT_EQ(Band.Elements().size(), 22u);
    unit.reset();
    EXPECT_EQ(ChildNames(Band), std::vector<std::string>{"Other"});

    // A unit never placed frees its controls itself and leaves every band alone.
    Store = testsupport::MakeStore(Job({Master("张三")}));
    auto unplaced = std::make_unique<TBillContactUnit>(*Store, 1, true);
    EXPECT_EQ(unplaced->ControlCount, 23);
    EXPECT_EQ(unplaced->CardFrame->Parent, nullptr);
    unplaced.reset();
    EXPECT_EQ(ChildNames(Band), std::vector<std::string>{"Other"});
}

// ---------------------------------------------------------------------------------------------
// Bitmaps of the card, the writing lines and the cut line

TEST_F(ContactUnitTest, CutLineDashes) {
    auto unit = Make(Master("张三"));
    const TBitmap& cut = *unit->LineImages[6]->Bitmap;
    ASSERT_EQ(cut.Width, 756);
    ASSERT_EQ(cut.Height, 2);
    EXPECT_TRUE(RowRuns(cut, 0).empty());
    EXPECT_EQ(RowRuns(cut, 1), Dashes(1, 63));  // 1, 13, ... 745; the last covers 745 to 752
    EXPECT_EQ(BlackCount(cut), 63 * 8);
}

TEST_F(ContactUnitTest, WritingLineDashes) {
    auto unit = Make(Master("张三"));
    for (int i = 0; i < 6; ++i) {
        const TBitmap& line = *unit->LineImages[static_cast<size_t>(i)]->Bitmap;
        ASSERT_EQ(line.Width, 192);
        ASSERT_EQ(line.Height, 2);
        EXPECT_TRUE(RowRuns(line, 0).empty());
        EXPECT_EQ(RowRuns(line, 1), Dashes(1, 16)) << i;  // 1 ... 181, the last covering 181 to 188
    }
}

TEST_F(ContactUnitTest, CardFrameDashes) {
    auto unit = Make(Master("张三"));
    const TBitmap& f = *unit->CardFrame->Bitmap;
    ASSERT_EQ(f.Width, 280);
    ASSERT_EQ(f.Height, 255);

    // Top edge: 23 dashes from x 1; the right edge's first dash adds its pixel at x 278.
    auto top = Dashes(1, 23);
    top.emplace_back(278, 1);
    EXPECT_EQ(RowRuns(f, 1), top);
    // Bottom edge at row 253: the same 23 dashes, and the right edge's cut-off last dash.
    EXPECT_EQ(RowRuns(f, 253), top);
    // Left edge: 21 dashes from y 1 (the last ends at 248); the bottom edge's first pixel at 253.
    auto left = Dashes(1, 21);
    left.emplace_back(253, 1);
    EXPECT_EQ(ColumnRuns(f, 1), left);
    // Right edge: 22 dashes; the last starts at 253 and the bitmap's lower edge cuts it at 2 px.
    EXPECT_EQ(ColumnRuns(f, 278), Dashes(1, 22, 2));
    EXPECT_EQ(BlackCount(f), 23 * 8 + 23 * 8 + 21 * 8 + (21 * 8 + 2) - 1);  // (1, 1) is shared
    // Nothing outside the four edges.
    for (int y : {0, 2, 100, 252, 254}) EXPECT_TRUE(RowRuns(f, y).size() <= 2u) << y;
    EXPECT_TRUE(ColumnRuns(f, 279).empty());
    EXPECT_TRUE(ColumnRuns(f, 0).empty());
}

// ---------------------------------------------------------------------------------------------
// The pen and the dashed-line routine on their own

TEST(PixelCanvas, DrawLineToLeavesOutTheEndPointAndMovesThePen) {
    TBitmap b(10, 10);
    TPixelCanvas c(b);
    c.MovePenTo(2, 3);
    c.DrawLineTo(6, 3);
    EXPECT_EQ(RowRuns(b, 3), (std::vector<std::pair<int, int>>{{2, 4}}));
    c.DrawLineTo(6, 7);  // from the pen, which the last line left at its end
    EXPECT_EQ(ColumnRuns(b, 6), (std::vector<std::pair<int, int>>{{3, 4}}));
    c.DrawLineTo(6, 7);  // zero length: nothing
    EXPECT_EQ(BlackCount(b), 8);
    // A diagonal: one pixel per step, the end left out; outside the bitmap nothing is drawn.
    TBitmap d(4, 4);
    TPixelCanvas cd(d);
    cd.MovePenTo(-2, -2);
    cd.DrawLineTo(6, 6);
    EXPECT_EQ(BlackCount(d), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(d.At(i, i), 0);
}

TEST(DrawDashedLine, VerticalAndHorizontalRunForwardOnly) {
    TBitmap b(40, 40);
    TPixelCanvas c(b);
    DrawDashedLine(c, {3, 0}, {3, 30});  // the last dash runs past the end, to row 31
    EXPECT_EQ(ColumnRuns(b, 3), (std::vector<std::pair<int, int>>{{0, 8}, {12, 8}, {24, 8}}));
    DrawDashedLine(c, {0, 35}, {13, 35});
    EXPECT_EQ(RowRuns(b, 35), (std::vector<std::pair<int, int>>{{0, 8}, {12, 8}}));
    const int before = BlackCount(b);
    DrawDashedLine(c, {10, 30}, {10, 0});  // backwards: nothing
    DrawDashedLine(c, {30, 10}, {0, 10});
    EXPECT_EQ(BlackCount(b), before);
}

TPoint Shift(TPoint p) { return {p.X + 5, p.Y + 5}; }

// Oblique lines, in each direction. For |k| < 1 the line steps two rows at a time and x moves by
// T(2/k); for |k| >= 1 it steps two columns at a time and y moves by T(2k).
TEST(DrawDashedLine, ShallowSlopeUsesTheSinglePrecisionSlope) {
    // k = 1/3 held in single precision is a hair above 1/3: T(1/k) = 2 and T(2/k) = 5, not 3 and 6.
    struct {
        const char* What;
        TPoint From, To;
        std::vector<std::pair<int, int>> SegmentStarts;  // first pixel of each short step
    } cases[] = {
        {"down and right", {0, 0}, {30, 10}, {{0, 0}, {5, 2}, {10, 4}, {15, 6}, {20, 8}, {25, 10}}},
        {"down and left", {30, 0}, {0, 10}, {{30, 0}, {25, 2}, {20, 4}, {15, 6}, {10, 8}, {5, 10}}},
        {"up and left", {30, 10}, {0, 0}, {{30, 10}, {25, 8}, {20, 6}, {15, 4}, {10, 2}, {5, 0}}},
        {"up and right", {0, 10}, {30, 0}, {{0, 10}, {5, 8}, {10, 6}, {15, 4}, {20, 2}, {25, 0}}},
    };
    for (const auto& c : cases) {
        TBitmap b(45, 25);  // everything shifted by (5, 5), so no step leaves the bitmap
        TPixelCanvas canvas(b);
        DrawDashedLine(canvas, Shift(c.From), Shift(c.To));
        for (auto [x, y] : c.SegmentStarts) EXPECT_EQ(b.At(x + 5, y + 5), 0) << c.What << " at " << x << "," << y;
        EXPECT_EQ(BlackCount(b), 12) << c.What;  // six steps of two pixels
    }
}

TEST(DrawDashedLine, SteepSlopeTruncatesTowardZero) {
    // k = -2.5: each step draws to y + T(k) = y - 2 (two pixels), then y moves by T(2k) = -5.
    // k = 3 going left: each step draws three pixels, then y moves back by 6.
    struct {
        const char* What;
        TPoint From, To;
        std::vector<std::pair<int, int>> SegmentStarts;
        int PixelsPerStep;
    } cases[] = {
        {"up and right, k = -2.5", {0, 25}, {10, 0}, {{0, 25}, {2, 20}, {4, 15}, {6, 10}, {8, 5}, {10, 0}}, 2},
        {"up and left, k = 3", {10, 30}, {0, 0}, {{10, 30}, {8, 24}, {6, 18}, {4, 12}, {2, 6}, {0, 0}}, 3},
        {"down and right, k = 1", {0, 0}, {10, 10}, {{0, 0}, {2, 2}, {4, 4}, {6, 6}, {8, 8}, {10, 10}}, 1},
        {"down and left, k = -2", {10, 0}, {0, 20}, {{10, 0}, {8, 4}, {6, 8}, {4, 12}, {2, 16}, {0, 20}}, 2},
    };
    for (const auto& c : cases) {
        TBitmap b(25, 45);
        TPixelCanvas canvas(b);
        DrawDashedLine(canvas, Shift(c.From), Shift(c.To));
        for (auto [x, y] : c.SegmentStarts) EXPECT_EQ(b.At(x + 5, y + 5), 0) << c.What << " at " << x << "," << y;
        EXPECT_EQ(BlackCount(b), static_cast<int>(c.SegmentStarts.size()) * c.PixelsPerStep) << c.What;
    }
}

}  // namespace
