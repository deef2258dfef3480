// Long names on the contact-change card and in the mailing block, in a composed statement: the
// card's rows stay inside its frame, the block's lines inside its column; past the narrowest
// condensing a line is cut visibly and reported by what it is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "bills/UBillTypes.h"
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

TComposed Statement(const std::string& name, const std::string& addressee, TTextMeasurer& measurer) {
    TComposed c;
    c.Store = testsupport::MakeStore({"1", "0", "20240701", "20241231",
                                      testsupport::MasterRecord({{4, addressee}, {5, "上海市"}, {7, name}, {42, "0123456789"}})});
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

TEST(CardAndMailingBlock, ACardNameOfThreeLinesWorthKeepsEveryRowInsideTheFrame) {
    TTextMeasurer measurer;
    for (int chars : {20, 35, 50}) {
        SCOPED_TRACE(chars);
        TComposed c = Statement(Repeat("欧", chars), "张三", measurer);
        EXPECT_TRUE(c.Model.Warnings.empty());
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
        // The whole name prints, in two lines at most.
        const std::string shown = Item(c.Model, "NameLine1").AsText().Text +
                                  (chars > 15 ? Item(c.Model, "NameLine2").AsText().Text : std::string());
        EXPECT_EQ(shown, Repeat("欧", chars));
        EXPECT_EQ(testsupport::FindItem(c.Model, "NameLine3"), nullptr);
    }
}

TEST(CardAndMailingBlock, TheMailingBlockKeepsToItsColumn) {
    TTextMeasurer measurer;
    const int columnRight = 90 + 34 * 8;  // 34 half-width characters of 12 pt Hei
    struct {
        const char* What;
        int Chars;
        bool Cut;
    } cases[] = {{"60 characters", 60, false}, {"100 characters", 100, true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.What);
        const std::string addressee = Repeat("澄", k.Chars);
        TComposed c = Statement("张三", addressee, measurer);
        for (const char* line : {"AddresseeLine1", "AddresseeLine2", "AddresseeLine3"}) {
            const TPageItem& item = Item(c.Model, line);
            EXPECT_LE(item.X + item.W, columnRight) << line;
            EXPECT_GE(item.AsText().Scale, MinTextScale) << line;
        }
        const std::string third = Item(c.Model, "AddresseeLine3").AsText().Text;
        EXPECT_EQ(third.size() >= 3 && third.substr(third.size() - 3) == "…", k.Cut) << third;
        ASSERT_EQ(c.Model.Warnings.size(), k.Cut ? 1u : 0u);
        if (k.Cut) {
            EXPECT_EQ(c.Model.Warnings[0].rfind("收件人：", 0), 0u) << c.Model.Warnings[0];
            EXPECT_NE(c.Model.Warnings[0].find(Repeat("澄", k.Chars - 34)), std::string::npos);
        }
    }
}

}  // namespace
