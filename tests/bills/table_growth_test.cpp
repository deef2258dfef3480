// Real fund and agency names in every table: a row grows to two or three lines for a long name
// rather than cut it; its frames grow with it, the other cells stay in the middle of the row, the
// rows follow one another and the page breaks between rows. Rows of ordinary data keep their
// design height.
#include <gtest/gtest.h>

#include <glib.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "bills/UBillTypes.h"
#include "bills/untBillPrintQLYFZCZMS.h"
#include "engine/TWrapBox.h"
#include "engine/TTextMeasurer.h"
#include "report/UBillReport.h"

namespace {

// Realistic long names: a fund of 36 characters, an agency of 15.
const std::string FundName = "青岚远帆科技创新主题三年封闭运作灵活配置混合型证券投资基金A类份额联接基";
const std::string Agency = "江澄农村商业银行股份有限公司总行";

std::string Chars(const std::string& text, size_t n) {
    std::string out;
    const char* at = text.c_str();
    for (size_t i = 0; i < n && *at; ++i) {
        const char* next = g_utf8_next_char(at);
        out.append(at, static_cast<size_t>(next - at));
        at = next;
    }
    return out;
}

struct TRun {
    std::unique_ptr<TBillPrintStorage> Store;
    std::unique_ptr<TBillReport> Report;
    TPageModel Model;
};

class TableGrowth : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { TfrmBillPrintQLYFZCZMS::SetToday("20241231"); }
    void TearDown() override { TfrmBillPrintQLYFZCZMS::SetToday(""); }

    // `rows` records of every detail type; each text column holds `text(caption)`, the figures
    // short numbers.
    TRun Run(int rows, const std::map<std::pair<int, int>, std::string>& values) {
        std::vector<std::string> lines{GetParam(), "0", "20240701", "20241231",
                                       testsupport::MasterRecord({{7, "张三"}, {42, "0123456789"}})};
        for (int type = 2; type <= 6; ++type)
            for (int r = 0; r < rows; ++r) {
                std::vector<std::string> fields(40, "1.00");
                fields[0] = std::to_string(type);
                for (const auto& [key, value] : values)
                    if (key.first == type) fields[static_cast<size_t>(key.second - 1)] = value;
                lines.push_back(testsupport::Record(fields));
            }
        TRun run;
        run.Store = testsupport::MakeStore(lines);
        run.Report = FindBillType(GetParam())->Create();
        run.Report->Storage = run.Store.get();
        run.Report->MemoText = &Memo;
        run.Model = run.Report->Generate(Measurer);
        return run;
    }

    // The text columns of the report's tables: names get a 36-character name, the others (the
    // agency, the kind of dividend or business) 15 characters.
    std::map<std::pair<int, int>, std::string> LongTexts(TBillReport& report) {
        std::map<std::pair<int, int>, std::string> values;
        for (const auto& band : report.Bands())
            for (const auto& e : band->Elements()) {
                auto* text = dynamic_cast<const TFieldText*>(e.get());
                if (!text || text->GrowLines <= 1) continue;
                for (int type = 2; type <= 6; ++type)
                    if (text->Source == report.DetailSource(type))
                        values[{type, std::stoi(text->Field.substr(5))}] =
                            text->Subject.find("名称") != std::string::npos || text->Subject == "Name of Fund"
                                ? FundName
                                : Chars(Agency, 15);
            }
        return values;
    }

    TTextMeasurer Measurer;
    TWrapBox Memo{Measurer};
};

// The rows of each sub-detail band: its fills, in page order, with the band's other items.
struct TRow {
    int Page;
    const TPageItem* Fill;
    std::vector<const TPageItem*> Items;
};
std::map<std::string, std::vector<TRow>> Rows(const TPageModel& model, const TBillReport& report) {
    std::map<std::string, std::vector<TRow>> rows;
    for (const auto& band : report.Bands()) {
        if (band->Kind != TBandKind::SubDetail) continue;
        for (const auto& page : model.Pages)
            for (const auto& item : page.Items) {
                if (item.Band != band->Name) continue;
                if (item.Is<TBandFill>()) rows[band->Name].push_back({page.Number, &item, {}});
                else if (!rows[band->Name].empty()) rows[band->Name].back().Items.push_back(&item);
            }
    }
    return rows;
}

TEST_P(TableGrowth, LongNamesGrowTheirRowAndPrintWhole) {
    TRun base = Run(2, {});
    const auto texts = LongTexts(*base.Report);
    if (texts.empty()) GTEST_SKIP() << "no table";
    // Enough rows for a page break inside a table.
    TRun run = Run(14, texts);
    EXPECT_TRUE(run.Model.Warnings.empty()) << run.Model.Warnings.front();
    const int pageHeight = run.Report->PrintableHeight();
    int grown = 0;
    for (const auto& [band, rows] : Rows(run.Model, *run.Report)) {
        SCOPED_TRACE(band);
        for (size_t i = 0; i < rows.size(); ++i) {
            const TRow& row = rows[i];
            const TPageItem& fill = *row.Fill;
            // Inside the page: a row never splits.
            EXPECT_LE(fill.Y + fill.H, pageHeight);
            // The next row on the same page starts where this one ends.
            if (i + 1 < rows.size() && rows[i + 1].Page == row.Page) {
                EXPECT_EQ(rows[i + 1].Fill->Y, fill.Y + fill.H);
            }
            int frameHeight = -1;
            for (const TPageItem* item : row.Items) {
                if (item->Is<TBoxItem>()) {
                    // Every frame of the row grows with it, all to one height.
                    if (frameHeight < 0) frameHeight = item->H;
                    EXPECT_EQ(item->H, frameHeight) << item->Element;
                    EXPECT_GE(item->Y + item->H, fill.Y + fill.H - 1);  // on the next row's top border
                }
                if (!item->Is<TTextItem>()) continue;
                const TTextItem& t = item->AsText();
                EXPECT_EQ(t.Text.find("…"), std::string::npos) << t.Text;
                EXPECT_GE(item->Y, fill.Y);
                EXPECT_LE(item->Y + item->H, fill.Y + fill.H + 2) << item->Element;
                if (t.Text == FundName || t.Text == Chars(Agency, 15)) {
                    EXPECT_TRUE(t.WordWrap);
                    EXPECT_GE(t.Scale, MinTextScale);
                    ++grown;
                } else if (!t.Text.empty()) {
                    // A one-line cell sits in the middle of the grown row.
                    const int middle = item->Y + item->H / 2 - fill.Y;
                    EXPECT_NEAR(middle, fill.H / 2, 3) << item->Element;
                }
            }
        }
    }
    EXPECT_GT(grown, 0);
    EXPECT_GT(run.Model.Pages.size(), base.Model.Pages.size());
}

TEST_P(TableGrowth, OrdinaryRowsKeepTheirDesignHeight) {
    TRun run = Run(3, {});
    for (const auto& [band, rows] : Rows(run.Model, *run.Report)) {
        const TBand* design = nullptr;
        for (const auto& b : run.Report->Bands())
            if (b->Name == band) design = b.get();
        ASSERT_NE(design, nullptr);
        for (const auto& row : rows) EXPECT_EQ(row.Fill->H, design->Height) << band;
    }
}

INSTANTIATE_TEST_SUITE_P(Documents, TableGrowth, ::testing::Values("1", "2", "3", "4", "6", "7", "8"),
                         [](const auto& info) { return std::string("Code") + info.param; });

}  // namespace

namespace {

// A 30-digit amount: the run fails with status 1, keeps the job and writes nothing; in a mass run
// the job goes to failed/ with the message, and the others print.
TEST(FigureTooWide, FailsTheDocumentAloneAndKeepsTheJob) {
    const std::string dir = testsupport::TempDir("figure-too-wide");
    const std::string amount(30, '1');
    const std::vector<std::string> bad = {
        "7", "0", "20240701", "20241231", testsupport::MasterRecord({{7, "张三"}}),
        testsupport::Record({"6", "", "000001", "青岚远帆稳健增利债券型证券投资基金", amount, "8000.00", "10.00",
                             "1.0000", "江澄银行", "", "", "", "红利再投资"})};
    const std::string job = dir + "/bad.job";
    testsupport::WriteJobFile(job, bad);
    auto run = testsupport::RunBillPrint({job, "x", "x", "--pdf", dir + "/out.pdf", "--no-gui"});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Stderr.find("认购确认明细 第1行 确认金额(元)"), std::string::npos) << run.Stderr;
    EXPECT_NE(run.Stderr.find("“" + amount + "”"), std::string::npos) << run.Stderr;
    EXPECT_TRUE(testsupport::FileExists(job));
    EXPECT_FALSE(testsupport::FileExists(dir + "/out.pdf"));

    const std::string folder = dir + "/jobs", out = dir + "/pdf";
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(out);
    testsupport::WriteJobFile(folder + "/a-bad.job", bad);
    testsupport::CopyExample("7-fund-subscription-confirmation.job", folder);
    auto batch = testsupport::RunBillPrint({"--batch", folder, "x", "x", "--pdf-dir", out, "--workers", "1"});
    EXPECT_EQ(batch.ExitCode, 1) << batch.Stderr;
    EXPECT_TRUE(testsupport::FileExists(folder + "/failed/a-bad.job"));
    EXPECT_NE(testsupport::ReadFile(folder + "/failed/a-bad.job.err").find("“" + amount + "”"), std::string::npos);
    EXPECT_TRUE(testsupport::FileExists(out + "/7-fund-subscription-confirmation.job.pdf"));
    EXPECT_FALSE(testsupport::FileExists(out + "/a-bad.job.pdf"));
}

}  // namespace
