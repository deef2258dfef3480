// The bill report base: generations, the empty-sub-detail rule, the after-print rule, data
// access, and where the built table and card land on a composed page.
#include <gtest/gtest.h>

#include <string>

#include "ReportFixtures.h"
#include "data/UGbk.h"
#include "engine/TTextMeasurer.h"

using namespace reporttest;
using testsupport::FindItem;
using testsupport::FindItems;
using testsupport::Record;

namespace {

// Drives a fake bill report from hand-made job records and checks the composed page as plain
// items. A test calls Load to point the report at a store, then Generate, which runs the
// before-print handler and returns a page model to search by band and element name. Positions are
// absolute page pixels, so expected values add the heights of the bands above. Other tests skip
// composition and question the report, its sources or its static helpers directly.
class BillReportTest : public ::testing::Test {
protected:
    // Must run before Generate in tests that need data. The report gets a plain pointer to the
    // store, so a second call has to reset it, as the assignment frees the previous store.
    void Load(std::vector<std::string> records) {
        Store = testsupport::MakeStore(Job(std::move(records)));
        Report.Storage = Store.get();
    }

    // The type 3 record sits between type 2 records on purpose: rows must be gathered by the first
    // field, not by adjacency, giving three rows in the first table and one in the second.
    std::vector<std::string> StandardRecords() {
        return {
            Master("张三"),
            Record({"2", "000001", "青岚成长混合"}),
            Record({"3", "20140301", "", "", "", "", "", "", "", "", "青岚成长混合", "", "1000.00"}),
            Record({"2", "000002", "青岚稳健债券"}),
            Record({"2", "000003", "青岚货币A"}),
        };
    }

    // Returns a reference into the model, so the caller keeps the model in a named variable. The
    // check is EXPECT because ASSERT macros need a function returning void.
    const TPage& OnlyPage(const TPageModel& model) {
        EXPECT_EQ(model.Pages.size(), 1u);
        return model.Pages.front();
    }

    static TTextMeasurer& Measurer() {
        static TTextMeasurer measurer;
        return measurer;
    }

    // Declared before Report so that it is destroyed after it; the report's storage pointer stays
    // valid through the report's destructor.
    std::unique_ptr<TBillPrintStorage> Store;
    TFakeReport Report;
};

// Page items compared as data; bitmaps by their pixels.
void ExpectSameModel(const TPageModel& a, const TPageModel& b) {
    // The size assertions here and below guard the indexing into b. A failed ASSERT leaves just
    // this helper; the calling test carries on.
    ASSERT_EQ(a.Pages.size(), b.Pages.size());
    for (size_t p = 0; p < a.Pages.size(); ++p) {
        const auto& x = a.Pages[p].Items;
        const auto& y = b.Pages[p].Items;
        ASSERT_EQ(x.size(), y.size()) << "page " << p + 1;
        for (size_t i = 0; i < x.size(); ++i) {
            SCOPED_TRACE(x[i].Band + "/" + x[i].Element);
            EXPECT_EQ(x[i].Content.index(), y[i].Content.index());
            EXPECT_EQ(x[i].Element, y[i].Element);
            EXPECT_EQ(x[i].Band, y[i].Band);
            EXPECT_EQ(std::tie(x[i].X, x[i].Y, x[i].W, x[i].H), std::tie(y[i].X, y[i].Y, y[i].W, y[i].H));
            if (x[i].Is<TImageItem>() && y[i].Is<TImageItem>()) {
                // These names hide the two models within this block. Each generation may build its
                // own bitmap objects, so pointers are compared for being set or null and the
                // contents by pixels.
                const auto &a = x[i].AsImage(), &b = y[i].AsImage();
                EXPECT_EQ(bool(a.Bitmap), bool(b.Bitmap));
                if (a.Bitmap && b.Bitmap) { EXPECT_EQ(a.Bitmap->Pixels, b.Bitmap->Pixels); }
            } else {
                EXPECT_TRUE(x[i].Content == y[i].Content);
            }
        }
    }
}

TEST_F(BillReportTest, EveryGenerationStartsFromTheDesignTimeLayout) {
    Load(StandardRecords());
    const TPageModel first = Report.Generate(Measurer());
    // A second generation (printing from the preview) neither refills filled templates nor
    // stacks a second set of built elements.
    const TPageModel second = Report.Generate(Measurer());
    ExpectSameModel(first, second);
    EXPECT_EQ(Report.BeforePrintRuns, 2);
    // A one-line name, address and addressee make 21 contact controls; a stacked second set would
    // give 42.
    EXPECT_EQ(Report.TitleBand1->Elements().size(), 21u);
    // One design-time label plus two elements for each of two columns is 5. Stacking a second set
    // would make it 9.
    EXPECT_EQ(Report.Header1->Elements().size(), 1u + 2 * 2);
    EXPECT_EQ(Report.QRSubDetail1->Elements().size(), 2u * 2);

    const TPageItem* greeting = FindItem(second, "qrlblText1");
    ASSERT_NE(greeting, nullptr);
    EXPECT_EQ(greeting->AsText().Text, "尊敬的张三投资者：");
    EXPECT_EQ(FindItem(second, "qrlblText5")->AsText().Text, "以下是您自2014年01月01日至2014年08月12日的基金交易明细记录：");

    // After a print the contact unit goes; the next generation builds a fresh one.
    Report.NotifyPrinted();
    EXPECT_EQ(Report.ContactUnit, nullptr);
    EXPECT_TRUE(Report.TitleBand1->Elements().empty());
    // A third generation must match the first even though the contact controls were taken off the
    // band in between.
    ExpectSameModel(first, Report.Generate(Measurer()));
}

TEST_F(BillReportTest, BuiltTableSharesItsBorderLines) {
    Load(StandardRecords());
    const TPageModel model = Report.Generate(Measurer());
    const TPage& page = OnlyPage(model);

    // The title band (283) comes first, then the holdings header band (142).
    const auto headerFrames = FindItems(page, "hdrFrame1");
    ASSERT_GE(headerFrames.size(), 1u);
    const TPageItem& header = *headerFrames.front();
    EXPECT_EQ(header.Band, "Header1");
    EXPECT_TRUE(header.Is<TBoxItem>());
    // The band starts at 283, under the title band, and the frame lies 120 below its top, at 403.
    // With height 21 its last pixel row is 403 + 21 - 1 = 423, where the first data row must
    // begin.
    EXPECT_EQ(std::tie(header.X, header.Y, header.W, header.H), std::make_tuple(11, 283 + 120, 128, 21));

    // One row per record of type 2, in job order; each row's top line is the line above it.
    std::vector<const TPageItem*> frames, texts;
    for (const auto& item : page.Items)
        if (item.Band == "QRSubDetail1") {
            if (item.Element == "dataFrame1") frames.push_back(&item);
            if (item.Element == "dataText1") texts.push_back(&item);
        }
    ASSERT_EQ(frames.size(), 3u);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(frames[0]->Y, header.Y + header.H - 1);  // the header's bottom line
    for (size_t r = 1; r < frames.size(); ++r) EXPECT_EQ(frames[r]->Y, frames[r - 1]->Y + frames[r - 1]->H - 1);
    EXPECT_EQ(texts[0]->AsText().Text, "青岚成长混合");
    EXPECT_EQ(texts[1]->AsText().Text, "青岚稳健债券");
    EXPECT_EQ(texts[2]->AsText().Text, "青岚货币A");
    // The text sits inside its frame: it starts 2 pixels in from x 11 and ends at 135, while the
    // frame, 128 wide, ends at 138.
    EXPECT_EQ(std::tie(texts[0]->X, texts[0]->W, texts[0]->H), std::make_tuple(13, 123, 15));
    EXPECT_EQ(texts[0]->Y, frames[0]->Y + 5);

    // The two-line header: the frame reaches the band's last row, one below the first row's top.
    int header2Top = -1;
    // The band's fill item gives its top on the page, which the frame offsets below are measured
    // from; -1 means no fill was found.
    for (const auto& item : page.Items)
        if (item.Is<TBandFill>() && item.Band == "Header2") header2Top = item.Y;
    ASSERT_GE(header2Top, 0);
    const TPageItem* frame2 = nullptr;
    const TPageItem* row2 = nullptr;
    for (const auto& item : page.Items) {
        if (item.Band == "Header2" && item.Element == "hdrFrame1") frame2 = &item;
        if (item.Band == "QRSubDetail2" && item.Element == "dataFrame1") row2 = &item;
    }
    ASSERT_TRUE(frame2 && row2);
    EXPECT_EQ(frame2->Y, header2Top + 27);
    EXPECT_EQ(frame2->H, 32);
    // 27 + 32 - 1 = 58, whereas the first data row starts at 57, so frame and row overlap by two
    // pixel rows.
    EXPECT_EQ(frame2->Y + frame2->H - 1, header2Top + 58);
    EXPECT_EQ(row2->Y, header2Top + 57);
}

TEST_F(BillReportTest, EmptyTablePrintsHeaderAndFooterOnly) {
    Load({Master("张三"), Record({"3", "20140301"})});  // no records of type 2
    const TPageModel model = Report.Generate(Measurer());
    const TPage& page = OnlyPage(model);
    bool header = false, footer = false, rows = false, rows2 = false;
    for (const auto& item : page.Items) {
        header |= item.Band == "Header1";
        footer |= item.Band == "Footer1";
        rows |= item.Band == "QRSubDetail1";
        rows2 |= item.Band == "QRSubDetail2";
    }
    EXPECT_TRUE(header);
    EXPECT_TRUE(footer);
    EXPECT_FALSE(rows);
    EXPECT_TRUE(rows2);
    // The header row itself still prints.
    int headerFrames = 0;
    // The comparisons bind tighter than &&, and that tighter than +=, so each item adds 0 or 1.
    for (const auto& item : page.Items) headerFrames += item.Band == "Header1" && item.Element == "hdrFrame1";
    EXPECT_EQ(headerFrames, 1);
}

TEST_F(BillReportTest, SubDetailRuleLooksAtTheBoundTable) {
    Load({Master("张三"), Record({"2", "000001"})});
    TSubDetailBand band("QRSubDetail1", 20);
    // One flag serves all three calls and is not reset, so the case that clears it has to come
    // last.
    bool print = true;
    TBillReport::SubDetailBeforePrint(band, print);  // no table bound: left alone
    EXPECT_TRUE(print);
    band.Source = Report.DetailSource(2);
    TBillReport::SubDetailBeforePrint(band, print);
    EXPECT_TRUE(print);
    // Type 5 has a table but no records here. A null source would have left the flag true, as in
    // the first call.
    band.Source = Report.DetailSource(5);
    TBillReport::SubDetailBeforePrint(band, print);
    EXPECT_FALSE(print);
}

TEST_F(BillReportTest, CardAndBlockLandOnTheTitleBand) {
    Load(StandardRecords());
    const TPageModel model = Report.Generate(Measurer());
    const TPageItem* frame = FindItem(model, "CardFrame");
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->Band, "TitleBand1");
    EXPECT_TRUE(frame->Is<TImageItem>());
    // The title band is first on the page, so its own coordinates are also page coordinates.
    EXPECT_EQ(std::tie(frame->X, frame->Y, frame->W, frame->H), std::make_tuple(459, 8, 280, 255));
    ASSERT_TRUE(frame->AsImage().Bitmap);
    EXPECT_EQ(frame->AsImage().Bitmap->Width, 280);

    const TPageItem* postcode = FindItem(model, "PostcodeLabel");
    ASSERT_NE(postcode, nullptr);
    EXPECT_EQ(std::tie(postcode->X, postcode->Y), std::make_tuple(90, 25));
    EXPECT_EQ(postcode->AsText().FontName, "黑体");
    EXPECT_EQ(postcode->AsText().FontSize, 12);
    const TPageItem* name = FindItem(model, "NameLine1");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->AsText().Text, "张三");
    EXPECT_EQ(name->AsText().FontName, "宋体");  // the band's (the report's) font
    EXPECT_EQ(name->AsText().FontSize, 9);
    const TPageItem* title = FindItem(model, "CardTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(title->AsText().Bold);
    // The title box is inset 2 pixels on both sides of the frame: 459 + 2 = 461, and 461 + 276 =
    // 737 against the frame's 739.
    EXPECT_EQ(std::tie(title->X, title->Y, title->W, title->H), std::make_tuple(461, 17, 276, 17));

    // The frame paints before the texts that lie on it.
    const auto& items = model.Pages.front().Items;
    auto index = [&](const std::string& element) {
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].Element == element) return static_cast<int>(i);
        // A missing element gives -1, which would pass as the smaller side of a comparison;
        // CardFrame and CardTitle are therefore asserted present above.
        return -1;
    };
    EXPECT_LT(index("CardFrame"), index("CardTitle"));
    EXPECT_LT(index("CardTitle"), index("RowLabel1"));
}

TEST_F(BillReportTest, ErrorsOfTheBeforePrintHandlerReachTheCaller) {
    class TBadReport : public TFakeReport {
    protected:
        // Throws from inside the handler, so the error has to travel out through Generate.
        void QuickRepBeforePrint() override { TDataDetail table(*this, Header1, QRSubDetail1, 11, 21, 1, 1); }
    } bad;
    Load({Master("张三")});
    bad.Storage = Store.get();
    try {
        bad.Generate(Measurer());
        // Reached when Generate returns normally; without it a swallowed error would let the test
        // pass.
        FAIL() << "no error";
    } catch (const EBillPrintError& e) {
        EXPECT_STREQ(e.what(), "暂时不支持");
    }
}

TEST_F(BillReportTest, StoreAccess) {
    Load({Master("张三"), Record({"2", "000001"})});
    EXPECT_EQ(Report.Master(7), "张三");
    EXPECT_EQ(Report.Master(0), "张三");  // the store's copy of the customer name
    EXPECT_EQ(Report.Master(6), "200002");
    // Indexes outside the record, below or above, give an empty string and no exception.
    EXPECT_EQ(Report.Master(-1), "");
    EXPECT_EQ(Report.Master(47), "");
    EXPECT_EQ(Report.PeriodBeginText(), "20140101");
    EXPECT_EQ(Report.PeriodEndText(), "20140812");

    // One source per table for the report's life; none for a type without a table.
    const TTableSource* source = Report.DetailSource(2);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(Report.DetailSource(2), source);
    // Equal addresses show that the source refers to the store's own table, not a copy.
    EXPECT_EQ(&source->Source(), Store->DetailTable(2));
    EXPECT_NE(Report.DetailSource(6), nullptr);
    // Types 1 and 7 lie just outside the range whose ends, 2 and 6, have sources.
    EXPECT_EQ(Report.DetailSource(1), nullptr);
    EXPECT_EQ(Report.DetailSource(7), nullptr);

    // With no store set, the accessors must answer empty or null instead of following the pointer.
    TFakeReport noStore;
    EXPECT_EQ(noStore.Master(7), "");
    EXPECT_EQ(noStore.PeriodEndText(), "");
    EXPECT_EQ(noStore.DetailSource(2), nullptr);
}

TEST_F(BillReportTest, LabelsAreFoundOnAnyBand) {
    Report.BuildLayout();
    EXPECT_EQ(Report.Label("qrlblText5"), Report.Header2->FindElement("qrlblText5"));
    EXPECT_EQ(Report.Label("qrlblText1"), Report.Header1->FindElement("qrlblText1"));
    EXPECT_EQ(Report.Label("nothing"), nullptr);
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(Report.Font, (TFont{"宋体", 9, false, ColorBlack}));
}

TEST(HeadingPicture, IsOurJpegOfSeventyThreeByTwentyFour) {
    auto picture = TBillReport::HeadingPicture();
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->Width, 73);
    EXPECT_EQ(picture->Height, 24);
    ASSERT_GE(picture->Bytes.size(), 4u);
    // FF D8 is the marker that opens a JPEG stream.
    EXPECT_EQ(picture->Bytes.substr(0, 2), "\xFF\xD8");
    // Compares pointers, so a repeated call must return the same object, not an equal one.
    EXPECT_EQ(TBillReport::HeadingPicture(), picture);  // loaded once
}

}  // namespace
