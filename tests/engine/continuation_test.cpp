// A section that moves on to a new page opens it with its continuation: the continuation band,
// and while its rows run the heading row of its header again, above the page's first row; the
// rows give up the room, and nothing reaches the page footer.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "EngineTestUtil.h"
#include "TestSupport.h"
#include "engine/TComposer.h"
#include "engine/TEngineError.h"
#include "engine/TLayoutModel.h"
#include "engine/TTextMeasurer.h"

using namespace enginetest;

namespace {

TTextMeasurer& Measurer() {
    static TTextMeasurer measurer;
    return measurer;
}

constexpr int PageFooterTop = 1046 - 100;

// Page header 50, title 100, a section whose 60-px header has a lead-in at its top and its
// heading row in its last 22 px, rows of 20, a footer of 30; a second section; page footer 100.
// Both sections continue under the same 30-px continuation band.
struct TTinyReport {
    TReport Report;
    TRows Rows1, Rows2;
    TBand* Header1 = nullptr;
    TSubDetailBand* Detail1 = nullptr;
    TBand* Header2 = nullptr;
    TSubDetailBand* Detail2 = nullptr;
    TBand* Continued = nullptr;

    TTinyReport() {
        Report.AddBand("PageHeader", TBandKind::PageHeader, 50);
        Report.AddBand("PageFooter", TBandKind::PageFooter, 100);
        Report.AddBand("Title", TBandKind::Title, 100);
        Header1 = Report.AddBand("Header1", TBandKind::GroupHeader, 60);
        Header1->Make<TLabel>("lead", 10, 5, 200, 13)->Caption = "以下是您的交易明细：";
        Header1->Make<TShape>("hdrFrame", 10, 38, 300, 22);
        Header1->Make<TLabel>("hdrCaption", 12, 43, 100, 13)->Caption = "基金名称";
        Detail1 = Report.AddSubDetail("Detail1", 20, Header1, Report.AddBand("Footer1", TBandKind::GroupFooter, 30));
        Detail1->Source = &Rows1;
        auto* cell = Detail1->Make<TFieldText>("dbeN", 10, 3, 100, 13);
        cell->Source = &Rows1;
        cell->Field = "n";
        Header2 = Report.AddBand("Header2", TBandKind::GroupHeader, 40);
        Detail2 = Report.AddSubDetail("Detail2", 20, Header2, Report.AddBand("Footer2", TBandKind::GroupFooter, 30));
        Detail2->Source = &Rows2;

        Continued = Report.AddBand("Continued", TBandKind::Continuation, 30);
        Continued->Make<TLabel>("contTitle", 300, 5, 150, 20)->Caption = "对账单（续）";
        for (TSubDetailBand* detail : {Detail1, Detail2}) detail->ContinuationBand = Continued;
        Detail1->RepeatedHeaderTop = 38;
        Detail2->RepeatedHeaderTop = 0;
        // A section without rows prints no row.
        for (TSubDetailBand* detail : {Detail1, Detail2})
            detail->BeforePrint = [](TBand& band, bool& print) {
                print = static_cast<TSubDetailBand&>(band).Source->RecordCount() > 0;
            };
    }

    TPageModel Compose() { return ComposePages(Report, Measurer()); }

    // The bands of every page in print order, and whether any band reaches the page footer or
    // leaves a gap above the next.
    static void ExpectStacked(const TPageModel& model) {
        for (const auto& page : model.Pages) {
            int y = 50;
            for (const auto& item : page.Items) {
                if (!item.Is<TBandFill>() || item.Band == "PageHeader" || item.Band == "PageFooter") continue;
                EXPECT_EQ(item.Y, y) << item.Band << " on page " << page.Number;
                y = item.Y + item.H;
                EXPECT_LE(y, PageFooterTop) << item.Band << " on page " << page.Number;
            }
        }
    }
};

class TContinuationTest : public ::testing::Test, public TTinyReport {};

TEST_F(TContinuationTest, RowsRunningOnOpenEachPageWithTheContinuationAndTheHeadingRow) {
    Rows1 = TRows::Numbered(150);
    const TPageModel model = Compose();
    ASSERT_GE(model.Pages.size(), 4u);
    ExpectStacked(model);
    EXPECT_EQ(FillOf(model.Pages[0], "Continued"), nullptr);
    for (size_t p = 1; p < model.Pages.size(); ++p) {
        SCOPED_TRACE("page " + std::to_string(p + 1));
        const TPage& page = model.Pages[p];
        auto bands = BandsOf(page);
        ASSERT_GE(bands.size(), 4u);
        EXPECT_EQ(std::vector<std::string>(bands.begin(), bands.begin() + 4),
                  (std::vector<std::string>{"PageHeader", "Continued", "Header1", "Detail1"}));
        EXPECT_EQ(FillOf(page, "Continued")->Y, 50);
        // The header's rows from the heading's top down, its elements where they were relative to
        // it; the lead-in above stays behind, the first row follows.
        const TPageItem* heading = FillOf(page, "Header1");
        EXPECT_EQ(heading->Y, 80);
        EXPECT_EQ(heading->H, 22);
        ASSERT_EQ(testsupport::FindItems(page, "hdrCaption").size(), 1u);
        EXPECT_EQ(testsupport::FindItems(page, "hdrCaption")[0]->Y, 80 + 5);
        EXPECT_EQ(testsupport::FindItems(page, "hdrFrame")[0]->Y, 80);
        EXPECT_TRUE(testsupport::FindItems(page, "lead").empty());
        EXPECT_EQ(FillOf(page, "Detail1")->Y, 102);
        EXPECT_EQ(testsupport::FindItems(page, "contTitle")[0]->AsText().Text, "对账单（续）");
        // A full continuation page holds fewer rows than the room below the page header.
        if (p + 1 < model.Pages.size()) {
            EXPECT_EQ(std::count(bands.begin(), bands.end(), "Detail1"), (PageFooterTop - 50 - 30 - 22) / 20);
        }
    }
    // Every row once, in order.
    std::vector<std::string> texts;
    for (const auto& page : model.Pages)
        for (const auto& item : page.Items)
            if (item.Element == "dbeN") texts.push_back(item.AsText().Text);
    ASSERT_EQ(texts.size(), 150u);
    for (int i = 0; i < 150; ++i) EXPECT_EQ(texts[static_cast<size_t>(i)], "row " + std::to_string(i));
}

// What opens the second page when something other than a row moves over to it.
TEST_F(TContinuationTest, AHeaderOrFooterMovingOverTakesTheContinuationBandOnly) {
    // Room on page 1 below the title and Header1: 946 - 50 - 100 - 60 = 736 px.
    struct {
        const char* What;
        int Rows1, Rows2;
        bool Header2OnNewPage, Header1Suppressed;
        std::vector<std::string> Page2;
    } cases[] = {
        {"the footer alone", 36, 0, false, false, {"PageHeader", "Continued", "Footer1", "Header2", "Footer2"}},
        {"the next section's header", 35, 1, false, false,
         {"PageHeader", "Continued", "Header2", "Detail2", "Footer2"}},
        {"a header that starts a page of its own", 1, 1, true, false, {"PageHeader", "Header2", "Detail2", "Footer2"}},
        // 39 rows fill page 1 without the header.
        {"rows under a header that did not print", 40, 0, false, true,
         {"PageHeader", "Continued", "Detail1", "Footer1", "Header2", "Footer2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        Rows1 = TRows::Numbered(c.Rows1);
        Rows2 = TRows::Numbered(c.Rows2);
        Header2->StartsOnNewPage = c.Header2OnNewPage;
        Header1->BeforePrint = [&c](TBand&, bool& print) { print = !c.Header1Suppressed; };
        const TPageModel model = Compose();
        ASSERT_EQ(model.Pages.size(), 2u);
        auto bands = BandsOf(model.Pages[1]);
        bands.pop_back();  // the page footer
        EXPECT_EQ(bands, c.Page2);
        ExpectStacked(model);
    }
}

TEST(TContinuationLayoutTest, AContinuationTheLayoutDoesNotHoldTogetherIsALayoutError) {
    struct {
        const char* What;
        std::function<void(TTinyReport&)> Break;
        const char* Message;
    } cases[] = {
        {"a continuation band no section names",
         [](TTinyReport& t) { t.Detail1->ContinuationBand = t.Detail2->ContinuationBand = nullptr; },
         "报表布局有误：续页带 Continued 不属于任何明细带"},
        {"a band of another kind as the continuation",
         [](TTinyReport& t) { t.Detail2->ContinuationBand = t.Header2; },
         "报表布局有误：明细带 Detail2 的续页带 Header2 不是续页带"},
        {"repeated rows below the header's foot", [](TTinyReport& t) { t.Detail1->RepeatedHeaderTop = 60; },
         "报表布局有误：明细带 Detail1 在续页重复的表头不在其组头带内"},
        {"repeated rows without a header",
         [](TTinyReport& t) {
             t.Detail2->HeaderBand = nullptr;
             t.Header2->Kind = TBandKind::Title;
         },
         "报表布局有误：明细带 Detail2 在续页重复的表头不在其组头带内"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TTinyReport t;
        c.Break(t);
        try {
            t.Compose();
            ADD_FAILURE() << "composed";
        } catch (const EEngineError& e) {
            EXPECT_STREQ(e.what(), c.Message);
        }
    }
}

}  // namespace
