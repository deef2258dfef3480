// Long names on the contact-change card and in the mailing block, in a composed statement: the
// card's rows stay inside its frame, the block's lines inside its column; past the narrowest
// condensing a line is cut visibly and reported by what it is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "bills/UBillTypes.h"
#include "engine/TEngineError.h"
#include "engine/TTextMeasurer.h"
#include "report/UBillReport.h"

namespace {

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

struct TComposed {
    std::unique_ptr<TBillPrintStorage> Store;
    std::unique_ptr<TBillReport> Report;
    TPageModel Model;
};

TComposed Statement(const std::string& name, const std::string& addressee, TTextMeasurer& measurer,
                    const std::string& address = "上海市") {
    TComposed c;
    c.Store = testsupport::MakeStore({"1", "0", "20240701", "20241231",
                                      testsupport::MasterRecord({{4, addressee}, {5, address}, {7, name}, {42, "0123456789"}})});
    c.Report = FindBillType("1")->Create();
    c.Report->Storage = c.Store.get();
    c.Model = c.Report->Generate(measurer);
    return c;
}

const TPageItem& Item(const TPageModel& model, const std::string& element) {
    const TPageItem* item = testsupport::FindItem(model, element);
    if (!item) throw std::runtime_error("no item " + element);
    return *item;
}

// The texts of a field's lines, top to bottom: "AddressLine1", "AddressLine2", ...
std::vector<const TPageItem*> Lines(const TPageModel& model, const std::string& name) {
    std::vector<const TPageItem*> lines;
    for (int i = 1; const TPageItem* item = testsupport::FindItem(model, name + std::to_string(i)); ++i)
        lines.push_back(item);
    return lines;
}

std::string Joined(const std::vector<const TPageItem*>& lines) {
    std::string all;
    for (const TPageItem* line : lines) all += line->AsText().Text;
    return all;
}

TEST(CardAndMailingBlock, TheCardsSecondNameLineStandsUnderTheFirstInsideTheFrame) {
    TTextMeasurer measurer;
    struct {
        int Chars;
        bool Cut;  // the second line, at the narrowest, still does not hold the rest
    } cases[] = {{20, false}, {35, false}, {45, true}, {50, true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.Chars);
        const std::string name = Repeat("欧", k.Chars);
        TComposed c = Statement(name, "张三", measurer);
        const TPageItem& frame = Item(c.Model, "CardFrame");
        // Every text and writing line of the card lies inside the frame, clear of its dashes.
        for (const auto& item : c.Model.Pages[0].Items) {
            if (item.Element.rfind("RowLabel", 0) != 0 && item.Element.rfind("NameLine", 0) != 0 &&
                item.Element != "AccountLabel")
                continue;
            if (item.Is<TTextItem>() && item.AsText().Text.size() > 100) continue;  // the notes below the cut line
            EXPECT_GE(item.X, frame.X) << item.Element;
            EXPECT_LE(item.X + item.W, frame.X + frame.W - 2) << item.Element;
            EXPECT_LE(item.Y + item.H, frame.Y + frame.H - 2) << item.Element;
        }
        const TPageItem& first = Item(c.Model, "NameLine1");
        const TPageItem& second = Item(c.Model, "NameLine2");
        EXPECT_EQ(second.X, first.X);
        EXPECT_EQ(second.X - frame.X, 541 - 459);
        EXPECT_EQ(testsupport::FindItem(c.Model, "NameLine3"), nullptr);
        EXPECT_GE(second.AsText().Scale, MinTextScale);
        if (!k.Cut) {
            EXPECT_EQ(first.AsText().Text + second.AsText().Text, name);
            EXPECT_TRUE(c.Model.Warnings.empty());
            continue;
        }
        // Past the floor the second line is cut visibly, and the warning quotes the whole name once.
        EXPECT_EQ(second.AsText().Text.substr(second.AsText().Text.size() - 3), "…");
        ASSERT_EQ(c.Model.Warnings.size(), 1u);
        EXPECT_EQ(c.Model.Warnings[0].rfind("联系方式变更卡的客户名称：", 0), 0u) << c.Model.Warnings[0];
        EXPECT_NE(c.Model.Warnings[0].find("“" + name + "”"), std::string::npos) << c.Model.Warnings[0];
    }
}

// The window of the envelope the layout is made for, on the sheet (mm from its top left corner):
// a DL envelope's 100 x 50 mm window, 25 mm from its left edge and 30 mm from its top edge, over
// the sheet folded in three with its top left corner in the envelope's.
constexpr double WindowLeft = 25, WindowRight = 125, WindowTop = 30, WindowBottom = 80;

double SheetMm(int tenthsOfMm, double reportPixels) { return tenthsOfMm / 10.0 + reportPixels * 25.4 / 96; }

void ExpectInsideTheWindow(const TPageModel& model, const TPageItem& item) {
    EXPECT_GE(SheetMm(model.LeftMargin, item.X), WindowLeft) << item.Element;
    EXPECT_LE(SheetMm(model.LeftMargin, item.X + item.W), WindowRight) << item.Element;
    EXPECT_GE(SheetMm(model.TopMargin, item.Y), WindowTop) << item.Element;
    EXPECT_LE(SheetMm(model.TopMargin, item.Y + item.H), WindowBottom) << item.Element;
}

TEST(CardAndMailingBlock, AnAddressPrintsWholeInsideTheWindowOrFailsTheDocument) {
    TTextMeasurer measurer;
    const int columnRight = 90 + 34 * 8;  // 34 half-width characters of 12 pt Hei
    const std::string street = "浙江省杭州市西湖区文三路澄远时代广场";
    struct {
        const char* What;
        int Chars;               // of the address
        std::string Addressee;
        int AddressLines;        // 0: the document fails
        bool Condensed;
    } cases[] = {
        {"60 characters take a fourth line", 60, "张三", 4, false},
        {"80 characters condense in four", 80, "张三", 4, true},
        {"100 characters condense in four", 100, "张三", 4, true},
        {"130 characters do not fit", 130, "张三", 0, false},
        {"a three-line addressee leaves three lines", 60, Repeat("澄", 40), 3, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.What);
        std::string address;
        for (int i = 0; i < k.Chars; ++i) address += street.substr(static_cast<size_t>(i) % (street.size() / 3) * 3, 3);
        if (k.AddressLines == 0) {
            try {
                Statement("张三", k.Addressee, measurer, address);
                FAIL() << "the document printed";
            } catch (const EValueDoesNotFit& e) {
                const std::string message = e.what();
                EXPECT_EQ(message.rfind("邮寄地址“" + address + "”", 0), 0u) << message;
            }
            continue;
        }
        TComposed c = Statement("张三", k.Addressee, measurer, address);
        EXPECT_TRUE(c.Model.Warnings.empty());
        const auto lines = Lines(c.Model, "AddressLine");
        ASSERT_EQ(static_cast<int>(lines.size()), k.AddressLines);
        EXPECT_EQ(Joined(lines), address);
        // The block: postcode, address, addressee, one under the other, in the column and the window.
        std::vector<const TPageItem*> block{&Item(c.Model, "PostcodeLabel")};
        block.insert(block.end(), lines.begin(), lines.end());
        for (const TPageItem* line : Lines(c.Model, "AddresseeLine")) block.push_back(line);
        EXPECT_LE(block.size(), 7u);
        for (size_t n = 0; n < block.size(); ++n) {
            EXPECT_EQ(block[n]->Y, block[0]->Y + 21 * static_cast<int>(n)) << block[n]->Element;
            EXPECT_LE(block[n]->X + block[n]->W, columnRight) << block[n]->Element;
            EXPECT_GE(block[n]->AsText().Scale, MinTextScale) << block[n]->Element;
            ExpectInsideTheWindow(c.Model, *block[n]);
        }
        EXPECT_EQ(Joined(Lines(c.Model, "AddresseeLine")), k.Addressee);
        for (const TPageItem* line : lines) EXPECT_EQ(line->AsText().Scale < 1, k.Condensed) << line->Element;
    }
}

TEST(CardAndMailingBlock, TheFullestBlockStaysInsideTheWindow) {
    // Seven lines: the postcode, then the address and the addressee sharing six.
    TTextMeasurer measurer;
    TComposed c = Statement("张三", Repeat("澄", 45), measurer, Repeat("路", 45));
    std::vector<const TPageItem*> block{&Item(c.Model, "PostcodeLabel")};
    for (const char* field : {"AddressLine", "AddresseeLine"})
        for (const TPageItem* line : Lines(c.Model, field)) block.push_back(line);
    ASSERT_EQ(block.size(), 7u);
    for (const TPageItem* line : block) ExpectInsideTheWindow(c.Model, *line);
}

}  // namespace
