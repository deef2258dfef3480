// A document whose table runs over pages, with continuation_headings on: every page the table
// continues on opens with the document's title marked as continued and the table's heading row
// as on the page where it began, then that page's rows, nothing overlapping and nothing reaching
// the notes; every row prints once and in order. Off, the pages are exactly as designed.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "TestSupport.h"
#include "bills/UBillTypes.h"
#include "bills/untBillPrintQLYFZCZMS.h"
#include "data/UGbk.h"
#include "engine/TTextMeasurer.h"
#include "engine/TWrapBox.h"
#include "report/UBillReport.h"

namespace {

// An example job with the records of the given types repeated, each run of them `times` over:
// a table that runs over pages.
std::vector<std::string> LongerExample(const std::string& example, const std::set<std::string>& types, int times) {
    const std::string job = testsupport::ReadFile(std::string(BILLPRINT_SOURCE_DIR) + "/examples/" + example);
    std::vector<std::string> lines, run;
    auto flush = [&] {
        for (int i = 0; i < times; ++i) lines.insert(lines.end(), run.begin(), run.end());
        run.clear();
    };
    for (size_t at = 0; at < job.size();) {
        size_t end = job.find("\r\n", at);
        if (end == std::string::npos) end = job.size();
        const std::string line = GbkToUtf8(job.substr(at, end - at));
        const std::string type = line.substr(0, line.find(','));
        if (types.count(type)) {
            if (!run.empty() && run.back().substr(0, run.back().find(',')) != type) flush();
            run.push_back(line);
        } else {
            flush();
            lines.push_back(line);
        }
        at = end + 2;
    }
    flush();
    return lines;
}

// A page a table continues on: the title it opens with, the table's header and row bands.
struct TContinued {
    int Page;
    std::string Title;
    std::string Header;
    std::string Rows;
};

struct TCase {
    const char* What;
    const char* Code;
    const char* Example;
    std::set<std::string> Types;
    int Times;
    std::vector<TContinued> Pages;  // every page that continues a table
    // The texts of each table's heading row by its header band, in paint order.
    std::map<std::string, std::vector<std::string>> Headings;
};

void PrintTo(const TCase& c, std::ostream* out) { *out << c.What; }

const TCase Cases[] = {
    {"the fund statement: 420 transactions", "1", "1-fund-account-statement.job", {"\"3\""}, 35, [] {
         std::vector<TContinued> pages;
         for (int p = 2; p <= 14; ++p) pages.push_back({p, "公募对账单（续）", "QRBand1", "QRSubDetail2"});
         return pages;
     }(),
     {{"QRBand1",
       {"基金名称", "业务类型", "交易日期", "成交净值(元)", "确认金额(元)", "确认份额(份)", "手续费用(元)", "销售机构"}}}},
    // The Chinese and the English certificate each continue under their own title.
    {"the balance certificate: 42 holdings", "2", "2-fund-balance-certificate.job", {"\"2\""}, 14,
     {{2, "基金账户余额证明书（续）", "QRBand2", "QRSubDetail1"},
      {4, "Certificate of Account Balance (Continued)", "QRBand3", "QRSubDetail2"}},
     {{"QRBand2", {"基金名称", "基金份额（份）", "基金份额净值", "（元）", "持有基金的市值", "（元）"}},
      {"QRBand3", {"Name of Fund", "Units", "Net Asset Value", "Per Unit(RMB)", "Total Value of Fund Units", "(RMB)"}}}},
    // The dividends' heading has two lines.
    {"the dividend confirmation: 60 holdings, 60 dividends", "4", "4-product-dividend-confirmation.job",
     {"\"4\"", "\"5\""}, 30,
     {{2, "专户红利（续）", "qrbndGroupHeaderBand1", "QRSubDetail1"},
      {3, "专户红利（续）", "qrbndGroupHeaderBand1", "QRSubDetail1"},
      {4, "专户红利（续）", "QRBand1", "QRSubDetail2"},
      {5, "专户红利（续）", "QRBand1", "QRSubDetail2"}},
     {{"qrbndGroupHeaderBand1", {"产品名称", "产品代码", "分红方式", "分红后产品份额总额(份)", "销售机构"}},
      {"QRBand1",
       {"产品名称", "分红方式", "份额红利", "参加分红份额", "红利再投日份额净值", "应分红利总额", "再投资所得份额",
        "销售机构", "(元)", "(份)", "(元)", "(元)①", "(份)②"}}}},
};

class Continuation : public ::testing::TestWithParam<TCase> {
protected:
    void SetUp() override {
        TfrmBillPrintQLYFZCZMS::SetToday("20241231");
        Store = testsupport::MakeStore(LongerExample(GetParam().Example, GetParam().Types, GetParam().Times));
    }
    void TearDown() override { TfrmBillPrintQLYFZCZMS::SetToday(""); }

    // The document composed with the setting on, off, or as the profile leaves it (off).
    TPageModel Compose(std::optional<bool> continued) {
        Report = FindBillType(GetParam().Code)->Create();
        Report->Storage = Store.get();
        Report->MemoText = &Memo;
        Report->ContinuationHeadings = continued;
        return Report->Generate(Measurer);
    }

    TBandKind KindOf(const std::string& name) const { return Band(name).Kind; }
    const TBand& Band(const std::string& name) const {
        for (const auto& band : Report->Bands())
            if (band->Name == name) return *band;
        throw std::runtime_error("no band " + name);
    }
    const TSubDetailBand& Detail(const std::string& name) const {
        for (const auto& band : Report->Bands())
            if (band->Name == name) return static_cast<const TSubDetailBand&>(*band);
        throw std::runtime_error("no band " + name);
    }

    // The cells of every row of the document's tables, in print order.
    static std::vector<std::string> RowTexts(const TPageModel& model, const TBillReport& report) {
        std::set<std::string> rows;
        for (const auto& band : report.Bands())
            if (band->Kind == TBandKind::SubDetail) rows.insert(band->Name);
        std::vector<std::string> texts;
        for (const auto& page : model.Pages)
            for (const auto& item : page.Items)
                if (rows.count(item.Band) && item.Is<TTextItem>()) texts.push_back(item.Band + ":" + item.AsText().Text);
        return texts;
    }

    TTextMeasurer Measurer;
    TWrapBox Memo{Measurer};
    std::unique_ptr<TBillPrintStorage> Store;
    std::unique_ptr<TBillReport> Report;
};

// An item as it lies relative to its band's top.
struct TPlaced {
    std::string Element;
    int X, Y, W, H;
    TPageItemContent Content;
    bool operator==(const TPlaced&) const = default;
};

// The items a band printed on a page from `from` below the top of its first printing there.
std::vector<TPlaced> Placed(const TPage& page, const std::string& band, int from) {
    std::vector<TPlaced> placed;
    const TPageItem* fill = nullptr;
    for (const auto& item : page.Items) {
        if (item.Band != band) continue;
        if (item.Is<TBandFill>()) {
            if (fill) break;
            fill = &item;
        } else if (item.Y - fill->Y >= from) {
            placed.push_back({item.Element, item.X, item.Y - fill->Y - from, item.W, item.H, item.Content});
        }
    }
    return placed;
}

// Where two page models differ, item by item (pictures by their pixels or bytes); empty when
// they do not.
std::string FirstDifference(const TPageModel& a, const TPageModel& b) {
    if (a.Pages.size() != b.Pages.size())
        return std::to_string(a.Pages.size()) + " pages against " + std::to_string(b.Pages.size());
    for (size_t p = 0; p < a.Pages.size(); ++p) {
        const auto &x = a.Pages[p].Items, &y = b.Pages[p].Items;
        const std::string page = "page " + std::to_string(p + 1) + ": ";
        if (x.size() != y.size()) return page + std::to_string(x.size()) + " items against " + std::to_string(y.size());
        for (size_t i = 0; i < x.size(); ++i) {
            bool same = x[i].Band == y[i].Band && x[i].Element == y[i].Element && x[i].X == y[i].X &&
                        x[i].Y == y[i].Y && x[i].W == y[i].W && x[i].H == y[i].H;
            if (same && x[i].Is<TImageItem>() && y[i].Is<TImageItem>()) {
                const TImageItem &u = x[i].AsImage(), &v = y[i].AsImage();
                same = !u.Bitmap == !v.Bitmap && !u.Jpeg == !v.Jpeg &&
                       (!u.Bitmap || (u.Bitmap->Width == v.Bitmap->Width && u.Bitmap->Pixels == v.Bitmap->Pixels)) &&
                       (!u.Jpeg || u.Jpeg->Bytes == v.Jpeg->Bytes);
            } else {
                same = same && x[i].Content == y[i].Content;
            }
            if (!same) return page + "item " + std::to_string(i) + " " + x[i].Band + "/" + x[i].Element;
        }
    }
    return "";
}

TEST_P(Continuation, EachPageATableContinuesOnOpensWithTheTitleAndTheHeadingRow) {
    const TPageModel off = Compose(false);
    const std::vector<std::string> rowsOff = RowTexts(off, *Report);
    const TPageModel on = Compose(true);
    ASSERT_EQ(on.Pages.size(), static_cast<size_t>(GetParam().Pages.back().Page));
    std::set<int> continued;
    for (const TContinued& c : GetParam().Pages) {
        SCOPED_TRACE("page " + std::to_string(c.Page));
        continued.insert(c.Page);
        const TPage& page = on.Pages[static_cast<size_t>(c.Page - 1)];
        // Under the page header (when the document has one): the title, the heading, the rows.
        int top = 0, bottom = Report->PrintableHeight();
        std::vector<const TPageItem*> body;
        for (const auto& item : page.Items) {
            if (!item.Is<TBandFill>()) continue;
            switch (KindOf(item.Band)) {
                case TBandKind::PageHeader: top = item.Y + item.H; break;
                case TBandKind::PageFooter: bottom = item.Y; break;
                default: body.push_back(&item);
            }
        }
        ASSERT_GE(body.size(), 3u);
        EXPECT_EQ(KindOf(body[0]->Band), TBandKind::Continuation);
        EXPECT_EQ(body[0]->Y, top);
        ASSERT_EQ(testsupport::FindItems(page, "lblContinuedTitle").size(), 1u);
        EXPECT_EQ(testsupport::FindItems(page, "lblContinuedTitle")[0]->AsText().Text, c.Title);
        EXPECT_EQ(body[1]->Band, c.Header);
        EXPECT_EQ(body[2]->Band, c.Rows);
        // The heading row is the one the table began under, and nothing of the header above it.
        const TSubDetailBand& rows = Detail(c.Rows);
        ASSERT_TRUE(rows.RepeatedHeaderTop);
        const TPage* began = nullptr;
        for (const auto& p : on.Pages)
            if (!began && !testsupport::ItemsOfBand(p, c.Header).empty()) began = &p;
        const auto heading = Placed(page, c.Header, 0);
        EXPECT_EQ(heading, Placed(*began, c.Header, *rows.RepeatedHeaderTop));
        std::vector<std::string> texts;
        for (const TPlaced& item : heading)
            if (std::holds_alternative<TTextItem>(item.Content)) texts.push_back(std::get<TTextItem>(item.Content).Text);
        EXPECT_EQ(texts, GetParam().Headings.at(c.Header));
        // Band after band down the page, each item of the title and heading inside its band, and
        // nothing reaching the notes.
        for (size_t i = 0; i < body.size(); ++i) {
            if (i > 0) {
                EXPECT_GE(body[i]->Y, body[i - 1]->Y + body[i - 1]->H) << body[i]->Band;
            }
            EXPECT_LE(body[i]->Y + body[i]->H, bottom) << body[i]->Band;
        }
        for (size_t i = 0; i < 2; ++i)
            for (const TPageItem* item : testsupport::ItemsOfBand(page, body[i]->Band)) {
                EXPECT_GE(item->Y, body[i]->Y) << item->Element;
                EXPECT_LE(item->Y + item->H, body[i]->Y + body[i]->H) << item->Element;
            }
    }
    // No other page opens as a continuation, and no row is lost, doubled or out of order.
    for (const auto& page : on.Pages)
        EXPECT_EQ(testsupport::FindItems(page, "lblContinuedTitle").size(), continued.count(page.Number))
            << "page " << page.Number;
    EXPECT_EQ(RowTexts(on, *Report), rowsOff);
}

TEST_P(Continuation, OffPrintsTheLayoutAsDesigned) {
    const TPageModel unset = Compose(std::nullopt);
    const TPageModel off = Compose(false);
    for (const auto& band : Report->Bands()) {
        EXPECT_NE(band->Kind, TBandKind::Continuation) << band->Name;
        if (band->Kind != TBandKind::SubDetail) continue;
        EXPECT_EQ(static_cast<const TSubDetailBand&>(*band).ContinuationBand, nullptr);
        EXPECT_FALSE(static_cast<const TSubDetailBand&>(*band).RepeatedHeaderTop);
    }
    EXPECT_EQ(FirstDifference(off, unset), "");
    // The fund statement of 420 transactions keeps the thirteen pages it had.
    if (std::string(GetParam().Code) == "1") {
        EXPECT_EQ(off.Pages.size(), 13u);
    }
}

// A document whose tables all end on the page they began on prints the same pages either way
// (the certificates' English version starts a page of its own, as designed).
TEST(ContinuationOfExamples, OnChangesNothingWhereNoTableRunsOver) {
    TfrmBillPrintQLYFZCZMS::SetToday("20241231");
    TTextMeasurer measurer;
    TWrapBox memo{measurer};
    for (const char* example : {"0-fund-account-opening.job", "2-fund-balance-certificate.job",
                                "3-product-account-statement.job", "4-product-dividend-confirmation.job",
                                "5-product-account-opening.job", "6-product-subscription-confirmation.job",
                                "7-fund-subscription-confirmation.job", "8-product-balance-certificate.job"}) {
        SCOPED_TRACE(example);
        const auto store = testsupport::MakeStore(LongerExample(example, {}, 1));
        TPageModel models[2];
        for (bool on : {false, true}) {
            auto report = FindBillType(std::string(1, example[0]))->Create();
            report->Storage = store.get();
            report->MemoText = &memo;
            report->ContinuationHeadings = on;
            models[on] = report->Generate(measurer);
        }
        EXPECT_EQ(FirstDifference(models[true], models[false]), "");
    }
    TfrmBillPrintQLYFZCZMS::SetToday("");
}

INSTANTIATE_TEST_SUITE_P(Bills, Continuation, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string("code") + info.param.Code; });

}  // namespace
