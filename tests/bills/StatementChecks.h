// Checks shared by the tests of the mailed bills that carry two built tables (the fund and the
// product statement, the dividend confirmation): each bill describes its tables as data and the
// checks below compose its pages and look at them.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "PdfProbe.h"
#include "TestSupport.h"
#include "data/UGbk.h"
#include "engine/TTextMeasurer.h"
#include "report/UBillReport.h"

namespace statementchecks {

struct TColumnCase {
    std::string Caption;
    std::string SecondLine;  // empty: none
    int Left = 0;
    int Width = 0;
    int Column = 0;  // c_colN shown in the cell
};

struct TTableCase {
    int RecordType = 0;
    std::string HeaderBand;
    int HeaderBandHeight = 0;
    std::string SubDetail;
    std::string FooterBand;
    int FrameTop = 0;     // header frames, relative to the header band
    int FrameHeight = 0;
    std::vector<TColumnCase> Columns;
};

struct TBillCase {
    std::string Code;
    std::unique_ptr<TBillReport> (*Make)() = nullptr;
    std::string DefaultTitle;
    std::string PageFooter;
    std::vector<TTableCase> Tables;
};

// The value a test job puts into column `column` of row `row` of a table.
inline std::string CellValue(int recordType, int row, int column) {
    return "r" + std::to_string(recordType) + "-" + std::to_string(row + 1) + "-c" + std::to_string(column);
}

// A detail record whose every shown column holds CellValue.
inline std::string DetailRecord(const TTableCase& table, int row) {
    int last = 1;
    for (const auto& c : table.Columns) last = std::max(last, c.Column);
    std::vector<std::string> fields(static_cast<size_t>(last));
    fields[0] = std::to_string(table.RecordType);
    for (const auto& c : table.Columns) fields[static_cast<size_t>(c.Column - 1)] = CellValue(table.RecordType, row, c.Column);
    return testsupport::Record(fields);
}

struct TJob {
    std::string PeriodBegin = "20140701";
    std::string PeriodEnd = "20140812";
    std::vector<std::pair<int, std::string>> Master = {{4, "张三"}, {5, "上海市浦东新区世纪大道100号"},
                                                       {6, "200120"}, {7, "张三"}, {42, "F00012345678"}};
    std::vector<int> RowCounts = {3, 3};  // rows of the bill's first and second table
    // Master fields set on the loaded store, as stored (GBK from UTF-8): values the field cut
    // would trim (blanks around a value, control characters) reach a report only this way.
    std::vector<std::pair<int, std::string>> Stored;
};

inline std::vector<std::string> JobLines(const TBillCase& bill, const TJob& job) {
    std::vector<std::string> lines{bill.Code, "0", job.PeriodBegin, job.PeriodEnd,
                                   testsupport::MasterRecord(job.Master)};
    for (size_t t = 0; t < bill.Tables.size(); ++t)
        for (int r = 0; r < job.RowCounts[t]; ++r) lines.push_back(DetailRecord(bill.Tables[t], r));
    return lines;
}

inline TPageModel Compose(const TBillCase& bill, const std::vector<std::string>& lines,
                          const std::vector<std::pair<int, std::string>>& stored = {}) {
    static TTextMeasurer measurer;
    auto store = testsupport::MakeStore(lines);
    for (const auto& [index, value] : stored) store->MasterFields[static_cast<size_t>(index)] = Utf8ToGbk(value);
    auto report = bill.Make();
    report->Storage = store.get();
    return report->Generate(measurer);
}

inline TPageModel Compose(const TBillCase& bill, const TJob& job) { return Compose(bill, JobLines(bill, job), job.Stored); }

// Tops of every printing of a band on a page, in print order.
inline std::vector<int> BandTops(const TPage& page, const std::string& band) {
    std::vector<int> tops;
    for (const auto* item : testsupport::ItemsOfBand(page, band))
        if (item->Is<TBandFill>()) tops.push_back(item->Y);
    return tops;
}

inline int BandTop(const TPage& page, const std::string& band) {
    auto tops = BandTops(page, band);
    return tops.empty() ? -1 : tops.front();
}

// The items of one element printed by one band, in paint order.
inline std::vector<const TPageItem*> ItemsIn(const TPage& page, const std::string& band, const std::string& element) {
    std::vector<const TPageItem*> found;
    for (const auto* item : testsupport::ItemsOfBand(page, band))
        if (item->Element == element) found.push_back(item);
    return found;
}

inline const TPageItem* ItemIn(const TPage& page, const std::string& band, const std::string& element) {
    auto found = ItemsIn(page, band, element);
    return found.empty() ? nullptr : found.front();
}

// The header row: one frame per column at its left edge, width and height, its caption (and
// second line) inside it; the cells share their borders, the last one ending on `rightBorder`.
inline void ExpectHeaderRow(const TPage& page, const TTableCase& table, int rightBorder) {
    SCOPED_TRACE(table.HeaderBand);
    const int top = BandTop(page, table.HeaderBand);
    ASSERT_GE(top, 0);
    std::vector<std::string> seconds;
    for (size_t i = 0; i < table.Columns.size(); ++i) {
        const auto& c = table.Columns[i];
        SCOPED_TRACE(c.Caption);
        const std::string n = std::to_string(i + 1);
        const TPageItem* frame = ItemIn(page, table.HeaderBand, "hdrFrame" + n);
        ASSERT_NE(frame, nullptr);
        EXPECT_TRUE(frame->Is<TBoxItem>());
        EXPECT_EQ(frame->X, c.Left);
        EXPECT_EQ(frame->Y, top + table.FrameTop);
        EXPECT_EQ(frame->W, c.Width);
        EXPECT_EQ(frame->H, table.FrameHeight);
        const TPageItem* caption = ItemIn(page, table.HeaderBand, "hdrCaption" + n);
        ASSERT_NE(caption, nullptr);
        EXPECT_EQ(caption->AsText().Text, c.Caption);
        EXPECT_EQ(caption->Y, top + table.FrameTop + 5);
        // Centred on the box from the frame's left + 2 to its right edge.
        EXPECT_NEAR(caption->X + caption->W / 2.0, c.Left + 2 + (c.Width - 2) / 2.0, 1.0);
        if (!c.SecondLine.empty()) seconds.push_back(c.SecondLine);
        if (i + 1 < table.Columns.size()) EXPECT_EQ(table.Columns[i + 1].Left, c.Left + c.Width - 1);
        else EXPECT_EQ(c.Left + c.Width - 1, rightBorder);
    }
    for (size_t s = 0; s < seconds.size(); ++s) {
        const TPageItem* second = ItemIn(page, table.HeaderBand, "secondLine" + std::to_string(s + 1));
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second->AsText().Text, seconds[s]);
        EXPECT_EQ(second->Y, top + table.FrameTop + 18);
    }
    EXPECT_EQ(ItemIn(page, table.HeaderBand, "secondLine" + std::to_string(seconds.size() + 1)), nullptr);
}

// Every row of every table prints, in job order, each cell showing its own column, the rows
// 20 px apart from the foot of the header band, each frame overlapping the one above by a pixel.
inline void ExpectRowsInJobOrder(const TBillCase& bill) {
    TJob job;
    job.RowCounts = {3, 4};
    TPageModel model = Compose(bill, job);
    ASSERT_EQ(model.Pages.size(), 1u);
    const TPage& page = model.Pages[0];
    for (size_t t = 0; t < bill.Tables.size(); ++t) {
        const TTableCase& table = bill.Tables[t];
        SCOPED_TRACE(table.SubDetail);
        const int headerTop = BandTop(page, table.HeaderBand);
        auto rows = BandTops(page, table.SubDetail);
        ASSERT_EQ(static_cast<int>(rows.size()), job.RowCounts[t]);
        for (size_t r = 0; r < rows.size(); ++r) EXPECT_EQ(rows[r], headerTop + table.HeaderBandHeight + 20 * static_cast<int>(r));
        for (size_t i = 0; i < table.Columns.size(); ++i) {
            const std::string n = std::to_string(i + 1);
            auto texts = ItemsIn(page, table.SubDetail, "dataText" + n);
            auto frames = ItemsIn(page, table.SubDetail, "dataFrame" + n);
            ASSERT_EQ(texts.size(), rows.size());
            ASSERT_EQ(frames.size(), rows.size());
            for (size_t r = 0; r < rows.size(); ++r) {
                EXPECT_EQ(texts[r]->AsText().Text, CellValue(table.RecordType, static_cast<int>(r), table.Columns[i].Column));
                EXPECT_EQ(texts[r]->AsText().Alignment, TAlign::Center);  // centred
                EXPECT_EQ(texts[r]->X, table.Columns[i].Left + 2);
                EXPECT_EQ(texts[r]->Y, rows[r] + 3);
                EXPECT_EQ(frames[r]->X, table.Columns[i].Left);
                EXPECT_EQ(frames[r]->Y, rows[r] - 2);
                EXPECT_EQ(frames[r]->H, 21);
            }
        }
        // The footer follows the last row.
        EXPECT_EQ(BandTop(page, table.FooterBand), rows.back() + 20);
    }
}

// A table without records prints its header band and footer band and nothing between them.
inline void ExpectEmptySectionsPrintHeaderAndFooterOnly(const TBillCase& bill) {
    for (size_t t = 0; t < bill.Tables.size(); ++t) {
        const TTableCase& table = bill.Tables[t];
        SCOPED_TRACE(table.SubDetail);
        TJob job;
        job.RowCounts = {2, 2};
        job.RowCounts[t] = 0;
        TPageModel model = Compose(bill, job);
        ASSERT_EQ(model.Pages.size(), 1u);
        const TPage& page = model.Pages[0];
        EXPECT_TRUE(BandTops(page, table.SubDetail).empty());
        const int headerTop = BandTop(page, table.HeaderBand);
        ASSERT_GE(headerTop, 0);
        EXPECT_EQ(BandTop(page, table.FooterBand), headerTop + table.HeaderBandHeight);
        EXPECT_NE(ItemIn(page, table.HeaderBand, "hdrFrame1"), nullptr);
        // The other table's rows still print.
        const TTableCase& other = bill.Tables[1 - t];
        EXPECT_EQ(BandTops(page, other.SubDetail).size(), 2u);
    }
}

// Rows that overflow the page continue on the next one, under the page header, with the page
// footer at the foot of every page; the title band prints on the first page only.
inline void ExpectRowsFlowOntoFurtherPages(const TBillCase& bill, const std::string& pageHeader) {
    TJob job;
    job.RowCounts = {3, 60};
    TPageModel model = Compose(bill, job);
    ASSERT_GE(model.Pages.size(), 2u);
    const TTableCase& table = bill.Tables[1];
    const std::string firstColumn = "dataText1";
    std::vector<std::string> printed;
    const int printable = 2770 * 96 / 254;
    for (const TPage& page : model.Pages) {
        SCOPED_TRACE("page " + std::to_string(page.Number));
        EXPECT_EQ(BandTops(page, pageHeader), std::vector<int>{0});
        auto footer = BandTops(page, bill.PageFooter);
        ASSERT_EQ(footer.size(), 1u);
        EXPECT_EQ(footer[0] + 230, printable);
        EXPECT_EQ(BandTops(page, "TitleBand1").size(), page.Number == 1 ? 1u : 0u);
        for (int top : BandTops(page, table.SubDetail)) {
            EXPECT_GE(top, 81);
            EXPECT_LE(top + 20, footer[0]);
        }
        for (const auto* text : ItemsIn(page, table.SubDetail, firstColumn)) printed.push_back(text->AsText().Text);
        // The page footer's items print on every page.
        EXPECT_NE(ItemIn(page, bill.PageFooter, "img1"), nullptr);
    }
    ASSERT_EQ(printed.size(), 60u);
    for (int r = 0; r < 60; ++r) EXPECT_EQ(printed[static_cast<size_t>(r)], CellValue(table.RecordType, r, table.Columns[0].Column));
    // The second table's footer closes the document on the last page.
    EXPECT_EQ(BandTops(model.Pages.back(), table.FooterBand).size(), 1u);
}

// The document title: the design text, or master field 34 when that is not blank (as stored).
inline void ExpectTitleOverride(const TBillCase& bill) {
    struct TCase {
        std::string Field34;
        std::string Title;
    };
    const std::vector<TCase> cases = {
        {"", bill.DefaultTitle},
        {"   ", bill.DefaultTitle},
        {"\t \x01", bill.DefaultTitle},
        {"2014年度对账单", "2014年度对账单"},
        {"  年度 报告 ", "  年度 报告 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("field 34 [" + c.Field34 + "]");
        TJob job;
        job.Stored = {{34, c.Field34}};
        TPageModel model = Compose(bill, job);
        const TPageItem* title = testsupport::FindItem(model, "QRLabel30");
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->AsText().Text, c.Title);
        // A fixed box across the page, the text centred in it.
        EXPECT_EQ(title->X, 5);
        EXPECT_EQ(title->W, 747);
        EXPECT_EQ(title->AsText().Alignment, TAlign::Center);
        EXPECT_EQ(title->AsText().FontSize, 14);
        EXPECT_TRUE(title->AsText().Bold);
    }
}

// Runs the program on a copy of an example job and returns the PDF it wrote.
inline std::string PrintExample(const std::string& example) {
    const std::string dir = testsupport::TempDir(example.substr(0, example.find('.')));
    const std::string job = testsupport::CopyExample(example, dir);
    const std::string out = dir + "/out.pdf";
    auto run = testsupport::RunBillPrint({job, "x", "x", "--pdf", out, "--no-gui"});
    EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
    EXPECT_FALSE(testsupport::FileExists(job));
    return out;
}

// Millimetres from the paper's left and top edges of a point of the printable area in pixels.
inline double PaperX(double px) { return 5.0 + px * 25.4 / 96; }
inline double PaperY(double px) { return 10.0 + px * 25.4 / 96; }

// One text of a page and where its box lies, in pixels of the printable area.
struct TPrintedText {
    std::string Text;
    double X;    // left edge, or the centre for centred text
    double Top;
    bool Centred = false;
};

// Each text is printed at its place (within 0.3 mm); other occurrences elsewhere do not count.
inline void ExpectPrintedAt(const TPdfDoc& pdf, int page, const std::vector<TPrintedText>& texts) {
    for (const auto& t : texts) {
        SCOPED_TRACE(t.Text);
        auto boxes = pdf.Find(page, t.Text);
        ASSERT_FALSE(boxes.empty());
        const TPdfBox* nearest = nullptr;
        double best = 1e9;
        for (const auto& b : boxes) {
            double d = std::abs((t.Centred ? b.X + b.W / 2 : b.X) - PaperX(t.X)) + std::abs(b.Y - PaperY(t.Top));
            if (d < best) best = d, nearest = &b;
        }
        EXPECT_NEAR(t.Centred ? nearest->X + nearest->W / 2 : nearest->X, PaperX(t.X), 0.3);
        EXPECT_NEAR(nearest->Y, PaperY(t.Top), 0.3);
    }
}

}  // namespace statementchecks
