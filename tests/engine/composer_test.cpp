/*
 * Composes small reports with ComposePages and checks the page model that comes back: which bands
 * print, on which page, at what pixel, and with which items and warnings. TComposeTest builds a
 * whole report in SetUp; its tests then fill the row tables or change bands, call Compose, and
 * read the result through BandsOf, FillOf and RowTexts. A change has to be made before the Compose
 * call it is meant to affect, because the model is a separate value. The other tests build bare
 * reports, so no page header shifts their elements. Expected positions are worked out from band
 * heights, so changing a height in SetUp means reworking them.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "EngineTestUtil.h"
#include "engine/TComposer.h"
#include "engine/TEngineError.h"
#include "engine/TLayoutModel.h"
#include "engine/TTextMeasurer.h"

using namespace enginetest;

namespace {

// Built on the first call and then shared, so the tests here measure text with one and the same
// instance.
TTextMeasurer& Measurer() {
    static TTextMeasurer measurer;
    return measurer;
}

// A statement-like report: page header 81, title 283, a section of 20-px rows between a
// header of 142 and a footer of 33, a second section, a summary and a page footer of 230.
class TComposeTest : public ::testing::Test {
protected:
    TReport Report;
    // The sub-details hold the addresses of these tables, so a test assigns new rows to them after
    // SetUp and the next Compose sees those rows. Both start empty, and an empty section still
    // prints one row.
    TRows Rows1, Rows2;
    TBand* PageHeader = nullptr;
    TBand* Title = nullptr;
    TBand* Header1 = nullptr;
    TBand* Footer1 = nullptr;
    TSubDetailBand* Detail1 = nullptr;
    TBand* Header2 = nullptr;
    TBand* Footer2 = nullptr;
    TSubDetailBand* Detail2 = nullptr;
    TBand* Summary = nullptr;
    TBand* PageFooter = nullptr;

    // With one row in each section the bands above the page footer take 81 + 283 + 142 + 20 + 33 +
    // 49 + 20 + 28 + 40 = 696 px of the 816 px available, so the report stays on one page until a
    // test adds rows, height or a forced break.
    void SetUp() override {
        // Bands are added out of print order on purpose: the kinds decide where they print.
        PageFooter = Report.AddBand("PageFooter", TBandKind::PageFooter, 230);
        Summary = Report.AddBand("Summary", TBandKind::Summary, 40);
        PageHeader = Report.AddBand("PageHeader", TBandKind::PageHeader, 81);
        Title = Report.AddBand("Title", TBandKind::Title, 283);
        Header1 = Report.AddBand("Header1", TBandKind::GroupHeader, 142);
        Footer1 = Report.AddBand("Footer1", TBandKind::GroupFooter, 33);
        // Passing the header and footer here is what ties them to the section. A group band that
        // is not linked this way makes ComposePages throw.
        Detail1 = Report.AddSubDetail("Detail1", 20, Header1, Footer1);
        Detail1->Source = &Rows1;
        Header2 = Report.AddBand("Header2", TBandKind::GroupHeader, 49);
        Footer2 = Report.AddBand("Footer2", TBandKind::GroupFooter, 28);
        Detail2 = Report.AddSubDetail("Detail2", 20, Header2, Footer2);
        Detail2->Source = &Rows2;
        // The numbers are left, top, width and height within the band. RowTexts finds the printed
        // cells by the name "dbeN", so the two have to change together.
        auto* cell = Detail1->Make<TFieldText>("dbeN", 10, 3, 100, 13);
        cell->Source = &Rows1;
        cell->Field = "n";
    }

    // Reads the report as it stands at the call, so a test may change a band and compose again to
    // compare the two results.
    TPageModel Compose() { return ComposePages(Report, Measurer()); }

    // Every data-bound text of Detail1 across all pages, in order.
    static std::vector<std::string> RowTexts(const TPageModel& model) {
        // Gathers page by page in item order, so the result also shows whether rows kept their
        // order across a page break. A row printed without data adds an empty string, not nothing.
        std::vector<std::string> texts;
        for (const auto& page : model.Pages)
            for (const auto& item : page.Items)
                if (item.Element == "dbeN") texts.push_back(item.AsText().Text);
        return texts;
    }
};

TEST_F(TComposeTest, PrintableHeightIsTheA4PageLessItsMargins) {
    // 277 mm at 96 px to the inch is 1046.9 px, and the fraction is dropped. Other tests use 1046
    // as a literal, so this one fails first if the page size or margins change.
    EXPECT_EQ(Report.PrintableHeight(), 1046);  // 277 mm
}

// Two rows and one row keep everything on one page. The tops run 0, 81, 364, 506, 526, 546, 579,
// 628, 648 and 676, and Summary ends at 716, which leaves 100 px free above the page footer at
// 816.
TEST_F(TComposeTest, BandsPrintInBandModelOrderAndStackDownThePage) {
    Rows1 = TRows::Numbered(2);
    Rows2 = TRows::Numbered(1);
    TPageModel model = Compose();
    ASSERT_EQ(model.Pages.size(), 1u);
    const TPage& page = model.Pages[0];
    EXPECT_EQ(page.Number, 1);
    std::vector<std::string> expected{"PageHeader", "Title",   "Header1", "Detail1", "Detail1", "Footer1",
                                      "Header2",    "Detail2", "Footer2", "Summary", "PageFooter"};
    EXPECT_EQ(BandsOf(page), expected);

    int y = 0;
    // Stops before the last entry because the page footer is placed from the bottom of the page
    // and not stacked under Summary; it is checked separately below.
    for (size_t i = 0; i + 1 < expected.size(); ++i) {
        // FillOf returns the first match unless told otherwise. Index 4 is the second Detail1, so
        // it asks for match 1; without that the first row would be compared with the second row's
        // top.
        const TPageItem* fill = FillOf(page, expected[i], expected[i] == "Detail1" && i == 4 ? 1 : 0);
        ASSERT_NE(fill, nullptr) << expected[i];
        EXPECT_EQ(fill->Y, y) << expected[i];
        EXPECT_EQ(fill->X, 0);
        EXPECT_EQ(fill->W, 756);
        EXPECT_EQ(fill->AsFill().Color, 0xFFFFFFu);
        y += fill->H;
    }
    // The page footer's bottom sits on the bottom of the printable area.
    EXPECT_EQ(FillOf(page, "PageFooter")->Y, 1046 - 230);
    EXPECT_EQ(RowTexts(model), (std::vector<std::string>{"row 0", "row 1"}));
}

TEST_F(TComposeTest, ReportBeforePrintRunsFirstThenEachBandBeforeEachPrinting) {
    Rows1 = TRows::Numbered(3);
    std::vector<std::string> log;
    Report.BeforePrint = [&] { log.push_back("report"); };
    // The handler leaves the bool alone, so the band prints as usual. Three rows give three calls,
    // while the header is logged once for the section.
    Detail1->BeforePrint = [&](TBand& band, bool&) { log.push_back(band.Name); };
    Header1->BeforePrint = [&](TBand& band, bool&) { log.push_back(band.Name); };
    Compose();
    EXPECT_EQ(log, (std::vector<std::string>{"report", "Header1", "Detail1", "Detail1", "Detail1"}));
}

TEST_F(TComposeTest, EmptySectionPrintsOnceUnlessTheHandlerClearsTheFlag) {
    // No rows: the row prints once (with empty texts) ...
    TPageModel model = Compose();
    auto bands = BandsOf(model.Pages[0]);
    EXPECT_EQ(std::count(bands.begin(), bands.end(), "Detail1"), 1);
    // TRows::FieldText throws for row 0 of an empty table, so the blank text has to come about
    // without asking the source for that row.
    EXPECT_EQ(RowTexts(model), std::vector<std::string>{""});

    // ... and the empty-table handler leaves the header and footer alone.
    Detail1->BeforePrint = [this](TBand&, bool& print) { print = Rows1.RecordCount() > 0; };
    model = Compose();
    bands = BandsOf(model.Pages[0]);
    EXPECT_EQ(std::count(bands.begin(), bands.end(), "Detail1"), 0);
    auto header = std::find(bands.begin(), bands.end(), "Header1");
    ASSERT_NE(header, bands.end());
    // The entry after the header always exists here, since the page footer comes later in the
    // list. Footer1 standing there shows that the suppressed row left no fill behind.
    EXPECT_EQ(*(header + 1), "Footer1");
    // The footer follows straight below the header.
    EXPECT_EQ(FillOf(model.Pages[0], "Footer1")->Y, FillOf(model.Pages[0], "Header1")->Y + 142);
}

TEST_F(TComposeTest, SubDetailWithoutSourcePrintsOnce) {
    // Only the band loses its source; the cell inside still points at Rows1, which is empty. Later
    // tests use the same setting to get a single Detail1 whose height they can choose.
    Detail1->Source = nullptr;
    auto bands = BandsOf(Compose().Pages[0]);
    EXPECT_EQ(std::count(bands.begin(), bands.end(), "Detail1"), 1);
}

TEST_F(TComposeTest, ManyRowsFlowOntoFurtherPagesWithHeaderAndFooterOnEach) {
    Rows1 = TRows::Numbered(100);
    TPageModel model = Compose();
    // Page 1 takes 15 rows, and a further page has 816 - 81 = 735 px between header and footer, at
    // most 36 rows. Two pages hold no more than 51 of the 100, so at least three are needed.
    ASSERT_GE(model.Pages.size(), 3u);
    for (size_t p = 0; p < model.Pages.size(); ++p) {
        const TPage& page = model.Pages[p];
        EXPECT_EQ(page.Number, static_cast<int>(p) + 1);
        auto bands = BandsOf(page);
        ASSERT_FALSE(bands.empty());
        EXPECT_EQ(bands.front(), "PageHeader") << "page " << page.Number;
        EXPECT_EQ(bands.back(), "PageFooter") << "page " << page.Number;
        EXPECT_EQ(FillOf(page, "PageHeader")->Y, 0);
        EXPECT_EQ(FillOf(page, "PageFooter")->Y, 1046 - 230);
        // Nothing between them overlaps the footer, and bands follow each other without gaps.
        int y = 81;
        for (const auto& item : page.Items) {
            // Only fills mark a band's extent; texts lie inside one and would break the running
            // sum. The page header and footer are left out because y tracks just the space between
            // them.
            if (!item.Is<TBandFill>() || item.Band == "PageHeader" || item.Band == "PageFooter") continue;
            EXPECT_EQ(item.Y, y) << item.Band << " on page " << page.Number;
            y = item.Y + item.H;
            EXPECT_LE(y, 1046 - 230) << item.Band << " on page " << page.Number;
        }
    }
    // Page 1 holds as many rows as fit below the title and the section header.
    auto first = BandsOf(model.Pages[0]);
    // The division drops the remainder on purpose: 310 / 20 gives 15 rows, and the 10 px left over
    // are too little for a sixteenth.
    EXPECT_EQ(std::count(first.begin(), first.end(), "Detail1"), (1046 - 230 - 81 - 283 - 142) / 20);
    // Every row prints once, in order.
    auto texts = RowTexts(model);
    ASSERT_EQ(texts.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(texts[static_cast<size_t>(i)], "row " + std::to_string(i));
    // The title does not repeat.
    int titles = 0;
    // The comparison adds 1 for each page that has a title, so this counts pages, not fills.
    for (const auto& page : model.Pages) titles += FillOf(page, "Title") != nullptr;
    EXPECT_EQ(titles, 1);
}

TEST_F(TComposeTest, GroupHeaderOrFooterThatNoSubDetailNamesIsALayoutError) {
    struct {
        const char* Band;
        TBandKind Kind;
        const char* Message;
    } cases[] = {
        {"LooseHeader", TBandKind::GroupHeader, "报表布局有误：组头带 LooseHeader 不属于任何明细带"},
        {"LooseFooter", TBandKind::GroupFooter, "报表布局有误：组尾带 LooseFooter 不属于任何明细带"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Band);
        TReport report;
        // This header is properly linked, so the band added two lines below is the one thing wrong
        // with the report and the message must name it.
        TBand* header = report.AddBand("Header", TBandKind::GroupHeader, 20);
        report.AddSubDetail("Detail", 20, header, nullptr);
        report.AddBand(c.Band, c.Kind, 20)->Enabled = false;  // disabled or not, it belongs nowhere
        // Caught by hand because the message text is compared as well. ADD_FAILURE is reached only
        // when nothing was thrown, which would otherwise pass silently.
        try {
            ComposePages(report, Measurer());
            ADD_FAILURE() << "composed";
        } catch (const EEngineError& e) {
            EXPECT_STREQ(e.what(), c.Message);
        }
    }
    // Linked as the other end of a section it is still loose: a header is not a footer.
    TReport swapped;
    // A footer band handed over in the header position: being named by a sub-detail is not enough,
    // the kind must match the role.
    TBand* footer = swapped.AddBand("Footer", TBandKind::GroupFooter, 20);
    swapped.AddSubDetail("Detail", 20, footer, nullptr);
    EXPECT_THROW(ComposePages(swapped, Measurer()), EEngineError);
}

TEST_F(TComposeTest, BandThatDoesNotFitMovesToTheNextPageAndOneThatFitsExactlyStays) {
    // Room below the page header, title and Header1: 1046 - 230 - 81 - 283 - 142 = 310 px.
    Detail1->Source = nullptr;
    // At 277 px the row leaves exactly 33 px, the height of Footer1, which must count as fitting.
    // At 278 px it leaves 32, so the footer moves. The pair pins the comparison to the pixel.
    for (int height : {310 - 33, 310 - 33 + 1}) {
        Detail1->Height = height;
        TPageModel model = Compose();
        const TPageItem* footer = nullptr;
        int footerPage = 0;
        // The pointer goes into this round's model, so it may be used only within the loop body.
        // The page number is kept along with it because a fill does not tell its page.
        for (const auto& page : model.Pages)
            if (const TPageItem* f = FillOf(page, "Footer1")) { footer = f; footerPage = page.Number; }
        ASSERT_NE(footer, nullptr);
        if (height == 310 - 33) {
            EXPECT_EQ(footerPage, 1);
            EXPECT_EQ(footer->Y + footer->H, 1046 - 230);
        } else {
            EXPECT_EQ(footerPage, 2);
            EXPECT_EQ(footer->Y, 81);  // first thing below the new page's header
            // The old page still got its footer.
            EXPECT_NE(FillOf(model.Pages[0], "PageFooter"), nullptr);
        }
    }
}

TEST_F(TComposeTest, BandTallerThanAPagePrintsOnceOnAPageOfItsOwn) {
    Detail1->Source = nullptr;
    // Taller than the whole 1046 px, so no page break can make it fit. The composer must print it
    // anyway, and the page limit below catches breaks that keep adding pages around it.
    Detail1->Height = 2000;
    TPageModel model = Compose();
    int printed = 0;
    for (const auto& page : model.Pages) printed += FillOf(page, "Detail1") != nullptr;
    EXPECT_EQ(printed, 1);
    EXPECT_LE(model.Pages.size(), 4u);
}

TEST_F(TComposeTest, ForcedNewPageUnlessThePageIsStillEmpty) {
    Rows1 = TRows::Numbered(1);
    // The report would fit on one page with these rows, so the second page can come only from this
    // flag. Header2 then starts at 81, straight below the repeated page header.
    Header2->StartsOnNewPage = true;
    TPageModel model = Compose();
    ASSERT_EQ(model.Pages.size(), 2u);
    EXPECT_EQ(BandsOf(model.Pages[1]),
              (std::vector<std::string>{"PageHeader", "Header2", "Detail2", "Footer2", "Summary", "PageFooter"}));
    EXPECT_EQ(FillOf(model.Pages[1], "Header2")->Y, 81);

    // A forcing header that is the first band of a page does not leave a blank page behind.
    TReport report;
    // This report has no page header, so the forced break meets a page with nothing on it and the
    // band must land at 0 on page 1.
    auto* header = report.AddBand("Header", TBandKind::GroupHeader, 100);
    header->StartsOnNewPage = true;
    report.AddSubDetail("Detail", 19, header, nullptr);
    TPageModel single = ComposePages(report, Measurer());
    ASSERT_EQ(single.Pages.size(), 1u);
    EXPECT_EQ(FillOf(single.Pages[0], "Header")->Y, 0);
}

TEST_F(TComposeTest, DisabledBandsAndElementsDoNotPrint) {
    Rows1 = TRows::Numbered(1);
    // Still linked to Detail1 as its footer; being disabled takes it out of the printing without
    // making the layout invalid.
    Footer1->Enabled = false;
    auto* hidden = Header1->Make<TLabel>("hidden", 0, 0, 10, 13);
    hidden->Caption = "x";
    hidden->Enabled = false;
    auto* shown = Header1->Make<TLabel>("shown", 0, 0, 10, 13);
    shown->Caption = "y";
    TPageModel model = Compose();
    auto bands = BandsOf(model.Pages[0]);
    EXPECT_EQ(std::count(bands.begin(), bands.end(), "Footer1"), 0);
    int hiddenItems = 0, shownItems = 0;
    for (const auto& item : model.Pages[0].Items) {
        hiddenItems += item.Element == "hidden";
        shownItems += item.Element == "shown";
    }
    EXPECT_EQ(hiddenItems, 0);
    EXPECT_EQ(shownItems, 1);
}

TEST_F(TComposeTest, ElementsFollowTheirBandFillInOrderAndKeepTheirNames) {
    // The top of 206 lies below the band's own 142 px. An element may reach outside its band: its
    // position is simply the band's top plus its own, uncut.
    auto* rect = Header1->Make<TShape>("QRShape1", 90, 206, 162, 33);
    rect->FillColor = ColorSilver;
    // A top of -1 puts the rule one pixel above the footer band, so negative offsets must be kept
    // and not raised to 0.
    auto* line = Footer1->Make<TShape>("lines", 90, -1, 565, 1);
    line->Kind = TShapeKind::HorizontalLine;
    // The middle row is the top plus half the height in whole pixels: 9 / 2 = 4, so the rule lies
    // at footer + 4 + 4. For the 1-px line above, the half is 0 and its top is unchanged.
    auto* thick = Footer1->Make<TShape>("thick", 10, 4, 100, 9);
    thick->Kind = TShapeKind::HorizontalLine;
    TPageModel model = Compose();
    const TPage& page = model.Pages[0];
    int header = FillOf(page, "Header1")->Y, footer = FillOf(page, "Footer1")->Y;

    auto at = std::find_if(page.Items.begin(), page.Items.end(), [](const TPageItem& i) { return i.Element == "QRShape1"; });
    ASSERT_NE(at, page.Items.end());
    // The item just before the first element of a band is that band's fill, so the background
    // comes first in print order and the elements follow it.
    EXPECT_TRUE((at - 1)->Is<TBandFill>());
    EXPECT_EQ((at - 1)->Band, "Header1");
    EXPECT_TRUE(at->Is<TBoxItem>());
    EXPECT_EQ(at->Band, "Header1");
    EXPECT_EQ(at->X, 90);
    EXPECT_EQ(at->Y, header + 206);
    EXPECT_EQ(at->W, 162);
    EXPECT_EQ(at->H, 33);
    EXPECT_EQ(at->AsBox().FillColor, ColorSilver);
    EXPECT_FALSE(at->AsBox().NoFill);

    // A line lies through the middle row of its box.
    const TPageItem* rule = nullptr;
    const TPageItem* thickRule = nullptr;
    for (const auto& item : page.Items) {
        if (item.Element == "lines") rule = &item;
        if (item.Element == "thick") thickRule = &item;
    }
    ASSERT_TRUE(rule && thickRule);
    EXPECT_TRUE(rule->Is<TRuleItem>());
    EXPECT_EQ(rule->Y, footer - 1);
    EXPECT_EQ(rule->X, 90);
    EXPECT_EQ(rule->W, 565);
    EXPECT_EQ(thickRule->Y, footer + 4 + 4);
}

// ---------------------------------------------------------------------------------------------
// Label geometry

struct TAutoSizeCase {
    TAlign Alignment;
    // The box spans 100 to 180. Left keeps 100; Right keeps the right edge, 180 - 48 = 132; Center
    // shares the spare 32 px evenly, 100 + 16 = 116.
    int ExpectedX;  // for a 48-px text in a box at 100, 80 wide
};

class TAutoSizeTest : public ::testing::TestWithParam<TAutoSizeCase> {};

TEST_P(TAutoSizeTest, KeepsTheEdgeOrCentreItsAlignmentNames) {
    TReport report;
    auto* band = report.AddBand("Band", TBandKind::Title, 50);
    auto* label = band->Make<TLabel>("lbl", 100, 7, 80, 5);
    label->Caption = "20140812";  // 8 half-width digits in 宋体 9 pt: 48 px
    label->Alignment = GetParam().Alignment;
    TPageModel model = ComposePages(report, Measurer());
    const TPageItem* item = nullptr;
    for (const auto& i : model.Pages[0].Items)
        if (i.Element == "lbl") item = &i;
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->Is<TTextItem>());
    EXPECT_EQ(item->W, 48);
    EXPECT_EQ(item->X, GetParam().ExpectedX);
    EXPECT_EQ(item->Y, 7);
    EXPECT_EQ(item->H, Measurer().LineHeight(TTextStyle{}));  // raised from 5 to one line
    EXPECT_FALSE(item->AsText().WordWrap);
    EXPECT_FALSE(item->AsText().Clip);
    EXPECT_TRUE(item->AsText().Opaque);
    EXPECT_EQ(item->AsText().Alignment, GetParam().Alignment);
}

INSTANTIATE_TEST_SUITE_P(Alignments, TAutoSizeTest,
                         ::testing::Values(TAutoSizeCase{TAlign::Left, 100},
                                           TAutoSizeCase{TAlign::Right, 132},
                                           TAutoSizeCase{TAlign::Center, 116}));

TEST(TLabelTest, FixedSizeKeepsItsBoxAndClipsAndAnAutoSizedLabelKeepsATallerBox) {
    TReport report;
    auto* band = report.AddBand("Band", TBandKind::Title, 50);
    auto* fixed = band->Make<TLabel>("fixed", 4, 7, 749, 20);
    // Nine full-width characters at 12 px take about 108 px and fit easily in 749, yet the item
    // must still have Clip set: it follows from the fixed size, not from an overflow.
    fixed->Caption = "基金账户余额证明书";
    fixed->AutoSize = false;
    fixed->WordWrap = false;
    fixed->Alignment = TAlign::Center;
    fixed->Color = ColorSilver;
    // One line is lower than 30 px, so the box height is kept. Together with the 5-px label in
    // TAutoSizeTest this shows the rule: auto-sizing raises a height to one line but does not
    // reduce it.
    auto* tall = band->Make<TLabel>("tall", 0, 0, 10, 30);
    tall->Caption = "x";
    auto* clear = band->Make<TLabel>("clear", 0, 0, 10, 13);
    clear->Transparent = true;
    TPageModel model = ComposePages(report, Measurer());
    std::map<std::string, const TPageItem*> items;
    // The map points into the model's items and is valid only while that model lives. Items with
    // the same name overwrite each other, so the labels need distinct names.
    for (const auto& i : model.Pages[0].Items) items[i.Element] = &i;
    const TPageItem& f = *items.at("fixed");
    EXPECT_EQ(f.X, 4);
    EXPECT_EQ(f.Y, 7);
    EXPECT_EQ(f.W, 749);
    EXPECT_EQ(f.H, 20);
    EXPECT_TRUE(f.AsText().Clip);
    EXPECT_FALSE(f.AsText().WordWrap);
    EXPECT_EQ(f.AsText().GroundColor, ColorSilver);
    EXPECT_EQ(items.at("tall")->H, 30);
    EXPECT_FALSE(items.at("clear")->AsText().Opaque);
}

TEST(TLabelTest, FontComesFromTheElementElseTheBandElseTheReport) {
    TReport report;
    report.Font = TFont{"宋体", 9, false, ColorBlack};
    // This band gets no font of its own, so its label has to fall through to the report's. Styled
    // sets one, and the label "own" inside it shows that an element's font wins over the band's.
    auto* plain = report.AddBand("Plain", TBandKind::Title, 20);
    auto* styled = report.AddBand("Styled", TBandKind::Summary, 20);
    styled->Font = TFont{"黑体", 12, false, ColorBlack};
    plain->Make<TLabel>("fromReport", 0, 0, 10, 13)->Caption = "a";
    styled->Make<TLabel>("fromBand", 0, 0, 10, 13)->Caption = "b";
    auto* own = styled->Make<TLabel>("own", 0, 0, 10, 13);
    own->Caption = "c";
    own->Font = TFont{"Arial", 8, true, 0x112233};
    TPageModel model = ComposePages(report, Measurer());
    std::map<std::string, const TPageItem*> items;
    for (const auto& i : model.Pages[0].Items) items[i.Element] = &i;
    EXPECT_EQ(items.at("fromReport")->AsText().FontName, "宋体");
    EXPECT_EQ(items.at("fromReport")->AsText().FontSize, 9);
    EXPECT_EQ(items.at("fromBand")->AsText().FontName, "黑体");
    EXPECT_EQ(items.at("fromBand")->AsText().FontSize, 12);
    EXPECT_EQ(items.at("own")->AsText().FontName, "Arial");
    EXPECT_TRUE(items.at("own")->AsText().Bold);
    EXPECT_EQ(items.at("own")->AsText().TextColor, 0x112233u);
}

// ---------------------------------------------------------------------------------------------
// Layout model

TEST(TLayoutModelTest, FindRemoveAndImages) {
    TReport report;
    auto* band = report.AddBand("QRBand1", TBandKind::Title, 100);
    auto* a = band->Make<TLabel>("a", 0, 0, 1, 1);
    auto* b = band->Make<TShape>("b", 0, 0, 1, 1);
    EXPECT_EQ(band->FindElement("b"), b);
    EXPECT_EQ(a->Parent, band);
    band->Remove(a);
    EXPECT_EQ(band->FindElement("a"), nullptr);
    EXPECT_EQ(band->Elements().size(), 1u);
    band->Remove(a);  // no longer there: nothing happens
    EXPECT_EQ(band->Elements().size(), 1u);

    auto* image = band->Make<TPicture>("img", 5, 6, 7, 3);
    auto bmp = std::make_shared<TBitmap>(7, 3);
    // A new bitmap starts with all pixels at 255, so the single 0 set next can be recognised again
    // in the composed item.
    EXPECT_TRUE(std::all_of(bmp->Pixels.begin(), bmp->Pixels.end(), [](auto p) { return p == 255; }));
    bmp->Set(1, 2, 0);
    image->Bitmap = bmp;
    TPageModel model = ComposePages(report, Measurer());
    const TPageItem* item = nullptr;
    for (const auto& i : model.Pages[0].Items)
        if (i.Element == "img") item = &i;
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->Is<TImageItem>());
    EXPECT_EQ(item->X, 5);
    EXPECT_EQ(item->Y, 6);
    ASSERT_TRUE(item->AsImage().Bitmap);
    EXPECT_EQ(item->AsImage().Bitmap->At(1, 2), 0);

    report.ClearBands();
    EXPECT_TRUE(report.Bands().empty());
}

// A field printed in parts (an address over two lines) is reported once, quoting its whole value
// and naming every character of it that no face has; a field of its own, or another value under
// the same name, has its own message. U+E001 to U+E003 are private-use characters: without the
// company's font no face serves them.
TEST(TComposerMessagesTest, AFieldPrintedInPartsIsReportedOnceWithItsWholeValue) {
    TReport report;
    auto* band = report.AddBand("Band", TBandKind::Title, 200);
    struct TPart {
        const char* Subject;
        // Text is what this label prints, Whole the full value it was taken from. An empty Whole
        // means the label prints its value undivided, and the message then quotes Text.
        std::string Text, Whole;
        int Width;
    };
    // The first two share subject and whole value and give one message naming both characters. The
    // third has the same subject but another value, so it gets its own. The last two are too
    // narrow, 72 px of text in 20 and 24 px in 10, and share one message about cutting.
    const TPart parts[] = {
        {"邮寄地址", "澄江路\uE001号", "澄江路\uE001号东侧\uE002室", 300},
        {"邮寄地址", "东侧\uE002室", "澄江路\uE001号东侧\uE002室", 300},
        {"邮寄地址", "西区\uE001", "", 300},
        {"客户名称", "林\uE003", "", 300},
        {"收件人", "欧阳青岚先生", "欧阳青岚先生收件", 20},  // both parts cut
        {"收件人", "收件", "欧阳青岚先生收件", 10},
    };
    int top = 0;
    for (const TPart& part : parts) {
        // The running top also makes the names unique, lbl0, lbl20 up to lbl100, and keeps the
        // 13-px labels from overlapping. The last ends at 113, inside the 200-px band.
        auto* label = band->Make<TLabel>("lbl" + std::to_string(top), 10, top, part.Width, 13);
        label->Caption = part.Text;
        label->Subject = part.Subject;
        label->WholeValue = part.Whole;
        // Needed for the narrow parts: an auto-sized label would take the width of its text, so
        // nothing would be cut and no message given.
        label->AutoSize = false;
        top += 20;
    }
    const TPageModel model = ComposePages(report, Measurer());
    const std::string boxes = " 没有可用的字体，打印为方框，完整的值是“";
    // The vector is compared in order, so messages must come in the order in which their fields
    // first print.
    EXPECT_EQ(model.Warnings, (std::vector<std::string>{
                                  "邮寄地址：字符 U+E001、U+E002" + boxes + "澄江路\uE001号东侧\uE002室”",
                                  "邮寄地址：字符 U+E001" + boxes + "西区\uE001”",
                                  "客户名称：字符 U+E003" + boxes + "林\uE003”",
                                  "收件人：值在其位置内放不下，打印时已截断，完整的值是“欧阳青岚先生收件”",
                              }));
    // Each part still prints its own text, the character as a box.
    std::vector<std::string> printed;
    for (const auto& item : model.Pages[0].Items)
        if (item.Is<TTextItem>()) printed.push_back(item.AsText().Text);
    // Six labels but four messages: merging concerns the warnings alone, and each label still
    // yields its own text item. Their order follows parts, which is why index 1 is the second
    // address line.
    ASSERT_EQ(printed.size(), std::size(parts));
    EXPECT_EQ(printed[1], "东侧\uE002室");
}

}  // namespace
