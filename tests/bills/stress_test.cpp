// Every document with values far longer than the layouts were drawn for: each value prints whole
// (condensed if need be), inside the printable area, no narrower than the legibility floor and
// over no other text; only a value too long even for the floor is cut, visibly and reported.
// The PDFs are read back to find the values whole in their text.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "PdfProbe.h"
#include "TestSupport.h"
#include "bills/UBillTypes.h"
#include "bills/untBillPrintQLYFZCZMS.h"
#include "engine/TEngineError.h"
#include "engine/TWrapBox.h"
#include "output/pdf/TPdfWriter.h"
#include "engine/TTextMeasurer.h"

namespace {

// Fillers of the three kinds of value: Chinese text, amounts and numbers, product codes.
const std::string ChineseFill = "青岚远帆稳健增利债券型证券投资基金浙江省杭州市西湖区文三路澄远时代广场";
const std::string DigitFill = "123456789012345678";
const std::string CodeFill = "SXG123456AQL0105ABCDEF";

// The n-th character of a filler, cycling (the Chinese one has three bytes a character).
std::string Take(const std::string& fill, size_t chars) {
    const size_t unit = fill == ChineseFill ? 3 : 1;
    const size_t count = fill.size() / unit;
    std::string out;
    for (size_t i = 0; i < chars; ++i) out += fill.substr((i % count) * unit, unit);
    return out;
}

// A master field's marker, which makes its value findable: "F07x".
std::string MasterMarker(int field) { return "F" + std::string(field < 10 ? "0" : "") + std::to_string(field) + "x"; }
std::string DetailMarker(int type, int column) {
    return "D" + std::to_string(type) + std::string(column < 10 ? "0" : "") + std::to_string(column) + "x";
}

bool IsDate(int field) { return field == 27; }  // cut by position into a date, as laid out
// Names and addresses: 60 characters in every case, but for the customer's name, which the card
// holds on two lines, the second under the first: 40.
bool IsNameOrAddress(int field) { return field == 4 || field == 5 || field == 7 || field == 43; }
size_t NameLength(int field) { return field == 7 ? 40 : 60; }

struct TStressJob {
    std::map<int, std::string> Master;                 // field -> value
    std::map<std::pair<int, int>, std::string> Detail;  // (record type, column) -> value
};

std::vector<std::string> JobLines(const std::string& code, const TStressJob& job) {
    std::vector<std::pair<int, std::string>> master;
    for (const auto& [n, v] : job.Master) master.push_back({n, v});
    std::vector<std::string> lines{code, "0", "20240701", "20241231", testsupport::MasterRecord(master)};
    for (int type = 2; type <= 6; ++type)
        for (int row = 0; row < 2; ++row) {
            std::vector<std::string> fields(40);
            fields[0] = std::to_string(type);
            for (int c = 2; c <= 40; ++c) {
                auto it = job.Detail.find({type, c});
                fields[static_cast<size_t>(c - 1)] = it == job.Detail.end() ? "" : it->second;
            }
            lines.push_back(testsupport::Record(fields));
        }
    return lines;
}

// The marked base job: every value is its short marker, the date a date.
TStressJob BaseJob() {
    TStressJob job;
    for (int n = 2; n <= 46; ++n) job.Master[n] = IsDate(n) ? "20240918" : MasterMarker(n);
    for (int type = 2; type <= 6; ++type)
        for (int c = 2; c <= 40; ++c) job.Detail[{type, c}] = DetailMarker(type, c);
    return job;
}

struct TRun {
    std::unique_ptr<TBillPrintStorage> Store;
    std::unique_ptr<TBillReport> Report;
    TPageModel Model;
};

class StressTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { TfrmBillPrintQLYFZCZMS::SetToday("20241231"); }
    void TearDown() override { TfrmBillPrintQLYFZCZMS::SetToday(""); }

    TRun Run(const TStressJob& job) {
        TRun run;
        run.Store = testsupport::MakeStore(JobLines(GetParam(), job));
        run.Report = FindBillType(GetParam())->Create();
        run.Report->Storage = run.Store.get();
        run.Report->MemoText = &Memo;
        run.Model = run.Report->Generate(Measurer);
        return run;
    }

    // The narrowest box of every data-bound column, from the report's elements.
    std::map<std::pair<int, int>, const TFieldText*> ColumnBoxes(TBillReport& report) {
        std::map<std::pair<int, int>, const TFieldText*> boxes;
        for (const auto& band : report.Bands())
            for (const auto& e : band->Elements()) {
                auto* text = dynamic_cast<const TFieldText*>(e.get());
                if (!text || text->Field.rfind("c_col", 0) != 0) continue;
                for (int type = 2; type <= 6; ++type) {
                    if (text->Source != report.DetailSource(type)) continue;
                    const std::pair<int, int> key{type, std::stoi(text->Field.substr(5))};
                    auto it = boxes.find(key);
                    if (it == boxes.end() || text->Width < it->second->Width) boxes[key] = text;
                }
            }
        return boxes;
    }

    // A value `factor` times as wide as a box of `width` pixels: marker and filler.
    std::string ValueFor(const std::string& marker, const std::string& fill, const TTextStyle& style, int width,
                         double factor) {
        std::string value = marker;
        for (size_t n = 1;; ++n) {
            std::string longer = marker + Take(fill, n);
            const double w = Measurer.ExactWidth(longer, style);
            if (factor == 1 ? w > width : w >= factor * width) return factor == 1 ? value : longer;
            value = longer;
        }
    }

    // The master fields that print as figures (never cut: the document fails instead).
    std::set<int> FigureFields(TBillReport& report) {
        std::set<int> fields;
        for (const auto& band : report.Bands())
            for (const auto& e : band->Elements()) {
                auto* label = dynamic_cast<const TLabel*>(e.get());
                if (!label || !label->Figure || dynamic_cast<const TFieldText*>(e.get())) continue;
                for (int n = 2; n <= 46; ++n)
                    if (label->Caption.find(MasterMarker(n)) != std::string::npos) fields.insert(n);
            }
        return fields;
    }

    // Every value `factor` times as long as its room; figures only `figureFactor` times (none
    // when 0: as long as the texts).
    TStressJob StressJob(TBillReport& report, double factor, double figureFactor = 0) {
        if (figureFactor == 0) figureFactor = factor;
        TStressJob job = BaseJob();
        const std::set<int> figures = FigureFields(report);
        auto lengthFor = [](double f) -> size_t { return f == 1 ? 20 : f == 1.5 ? 30 : 50; };
        const std::string fills[] = {CodeFill, DigitFill, CodeFill};
        for (int n = 2; n <= 46; ++n) {
            if (IsDate(n)) continue;
            const size_t length = lengthFor(figures.count(n) ? figureFactor : factor);
            job.Master[n] = IsNameOrAddress(n) ? MasterMarker(n) + Take(ChineseFill, NameLength(n) - 4)
                                               : MasterMarker(n) + Take(fills[n % 3], length - 4);
        }
        const std::string detailFills[] = {DigitFill, CodeFill, ChineseFill};
        for (const auto& [key, text] : ColumnBoxes(report)) {
            const TFont font = text->Font.value_or(TFont{});
            job.Detail[key] = ValueFor(DetailMarker(key.first, key.second), detailFills[key.second % 3],
                                       {font.Name, font.Size, font.Bold}, text->Width - 1,
                                       text->Figure ? figureFactor : factor);
        }
        return job;
    }

    TTextMeasurer Measurer;
    TWrapBox Memo{Measurer};
};

// The names of every element of a report's layout, long enough not to be found in a value.
std::set<std::string> ElementNames(const TBillReport& report) {
    std::set<std::string> names;
    for (const auto& band : report.Bands())
        for (const auto& e : band->Elements())
            if (e->Name.size() >= 4) names.insert(e->Name);
    return names;
}

bool Overlap(const TPageItem& a, const TPageItem& b) {
    return a.X < b.X + b.W && b.X < a.X + a.W && a.Y < b.Y + b.H && b.Y < a.Y + a.H;
}

// Pairs of differently named text items that overlap, on every page.
std::set<std::pair<std::string, std::string>> OverlappingTexts(const TPageModel& model) {
    std::set<std::pair<std::string, std::string>> pairs;
    for (const auto& page : model.Pages) {
        std::vector<const TPageItem*> texts;
        for (const auto& item : page.Items)
            if (item.Is<TTextItem>() && !item.AsText().Text.empty() && item.W > 0) texts.push_back(&item);
        for (size_t i = 0; i < texts.size(); ++i)
            for (size_t j = i + 1; j < texts.size(); ++j)
                if (texts[i]->Element != texts[j]->Element && Overlap(*texts[i], *texts[j]))
                    pairs.insert(std::minmax(texts[i]->Element, texts[j]->Element));
    }
    return pairs;
}

// Every marked value that printed in the base run, with the value the stress run gave it.
std::map<std::string, std::string> PrintedValues(const TPageModel& base, const TStressJob& stress) {
    std::string all;
    for (const auto& page : base.Pages)
        for (const auto& text : testsupport::Texts(page)) all += text + "\n";
    std::map<std::string, std::string> printed;
    for (const auto& [n, value] : stress.Master)
        if (!IsDate(n) && all.find(MasterMarker(n)) != std::string::npos) printed[MasterMarker(n)] = value;
    for (const auto& [key, value] : stress.Detail)
        if (all.find(DetailMarker(key.first, key.second)) != std::string::npos)
            printed[DetailMarker(key.first, key.second)] = value;
    return printed;
}

const std::string Ellipsis = "…";

bool EndsWithEllipsis(const std::string& s) {
    return s.size() >= Ellipsis.size() && s.compare(s.size() - Ellipsis.size(), Ellipsis.size(), Ellipsis) == 0;
}

TEST_P(StressTest, EveryValuePrintsWholeInItsRoomAtOrAboveTheFloorOverNoOtherText) {
    TRun base = Run(BaseJob());
    const auto designOverlaps = OverlappingTexts(base.Model);
    const std::set<std::string> elementNames = ElementNames(*base.Report);
    for (double factor : {1.0, 1.5, 2.5}) {
        SCOPED_TRACE(factor);
        // Figures are never cut: past 1.5 times their room they fail the document (below).
        const TStressJob job = StressJob(*base.Report, factor, std::min(factor, 1.5));
        TRun run = Run(job);
        const TPageModel& model = run.Model;
        const int pageHeight = run.Report->PrintableHeight();
        const auto values = PrintedValues(base.Model, job);
        ASSERT_FALSE(values.empty());

        std::set<std::string> cutElements;
        for (const auto& page : model.Pages) {
            std::string joined;  // the page's texts in paint order: lines split by the layout join up
            for (const auto& text : testsupport::Texts(page)) joined += text;
            for (const auto& item : page.Items) {
                if (!item.Is<TTextItem>() || item.AsText().Text.empty()) continue;
                const TTextItem& text = item.AsText();
                SCOPED_TRACE(item.Element + ": " + text.Text);
                // Inside the printable area, at or above the floor.
                EXPECT_GE(item.X, 0);
                EXPECT_LE(item.X + item.W, 756);
                EXPECT_GE(item.Y, 0);
                EXPECT_LE(item.Y + item.H, pageHeight);
                EXPECT_GE(text.Scale, MinTextScale);
                EXPECT_LE(text.Scale, 1);
                // Only a value that no condensing fits is cut, visibly, and the run names it whole.
                if (EndsWithEllipsis(text.Text)) {
                    cutElements.insert(item.Element);
                    EXPECT_EQ(text.Scale, MinTextScale);
                    EXPECT_GT(factor, 1 / MinTextScale) << "cut although condensing would have fitted";
                    bool reported = false;
                    for (const auto& w : model.Warnings)
                        for (const auto& [marker, value] : values)
                            if (text.Text.find(marker) != std::string::npos && w.find(value) != std::string::npos)
                                reported = true;
                    EXPECT_TRUE(reported);
                    continue;
                }
                // A marked value is whole in its item, or runs on over the next items of the layout.
                for (const auto& [marker, value] : values) {
                    if (text.Text.find(marker) != std::string::npos && text.Text.find(value) == std::string::npos) {
                        EXPECT_NE(joined.find(value), std::string::npos) << value;
                    }
                }
            }
        }
        // Every printed value is somewhere on the pages, whole or reported.
        for (const auto& [marker, value] : values) {
            bool found = false;
            for (const auto& page : model.Pages) {
                std::string joined;
                for (const auto& text : testsupport::Texts(page)) joined += text;
                found = found || joined.find(value) != std::string::npos;
            }
            for (const auto& w : model.Warnings) found = found || w.find(value) != std::string::npos;
            EXPECT_TRUE(found) << value;
        }
        EXPECT_EQ(model.Warnings.size() > 0, !cutElements.empty());
        // Warnings name what the reader sees, never an element of the layout.
        for (const auto& w : model.Warnings)
            for (const auto& name : elementNames) EXPECT_EQ(w.find(name), std::string::npos) << w;
        if (factor <= 1.5) {
            EXPECT_TRUE(model.Warnings.empty());
        }
        // No text paints over another that it did not already touch as laid out.
        for (const auto& pair : OverlappingTexts(model))
            EXPECT_TRUE(designOverlaps.count(pair)) << pair.first << " over " << pair.second;
    }
}

// A figure far wider than its room fails the document, with a message that quotes the whole
// value and names it as the reader knows it.
TEST_P(StressTest, AFigureThatNoCondensingFitsFailsTheDocument) {
    TRun base = Run(BaseJob());
    const TStressJob job = StressJob(*base.Report, 1.5, 2.5);
    const std::set<std::string> elementNames = ElementNames(*base.Report);
    try {
        Run(job);
        FAIL() << "the document printed";
    } catch (const EValueDoesNotFit& e) {
        const std::string message = e.what();
        bool quoted = false;
        for (const auto& [key, value] : job.Detail) quoted = quoted || message.find("“" + value + "”") != std::string::npos;
        for (const auto& [n, value] : job.Master) quoted = quoted || message.find("“" + value + "”") != std::string::npos;
        EXPECT_TRUE(quoted) << message;
        for (const auto& name : elementNames) EXPECT_EQ(message.find(name), std::string::npos) << message;
    }
}

// The PDF of a 1.5x job: every value that the layout prints is found whole in the page text
// (blanks and line ends aside); a value that the layout splits over lines, such as the mailing
// block's, is found line by line.
TEST_P(StressTest, PdfHoldsEveryValueWhole) {
    TRun base = Run(BaseJob());
    const TStressJob job = StressJob(*base.Report, 1.5);
    TRun run = Run(job);
    ASSERT_TRUE(run.Model.Warnings.empty());
    const std::string path = testsupport::TempDir(std::string("stress-") + GetParam()) + "/out.pdf";
    WritePdfFile(run.Model, path, Measurer);
    TPdfDoc pdf(path);
    auto withoutBlanks = [](std::string t) {
        for (size_t at; (at = t.find("　")) != std::string::npos;) t.erase(at, std::string("　").size());
        t.erase(std::remove_if(t.begin(), t.end(), [](char c) { return c == ' ' || c == '\n'; }), t.end());
        return t;
    };
    std::string text;
    for (int p = 1; p <= pdf.PageCount(); ++p) text += withoutBlanks(pdf.Text(p));
    // A cell's text wrapped over lines reads line by line, between the other cells of its row:
    // its characters are gathered from its box, in order.
    for (const auto& page : run.Model.Pages) {
        const std::vector<TPdfChar> chars = pdf.Chars(page.Number);
        for (const auto& item : page.Items) {
            if (!item.Is<TTextItem>() || !item.AsText().WordWrap) continue;
            const double mm = 25.4 / 96, left = run.Model.LeftMargin / 10.0, top = run.Model.TopMargin / 10.0;
            std::string inBox;
            for (const auto& c : chars) {
                const double x = c.Box.X + c.Box.W / 2, y = c.Box.Y + c.Box.H / 2;
                if (x > left + item.X * mm && x < left + (item.X + item.W) * mm && y > top + item.Y * mm &&
                    y < top + (item.Y + item.H) * mm)
                    inBox += c.Text;
            }
            text += "\n" + withoutBlanks(inBox);
        }
    }
    std::vector<std::string> printed;
    for (const auto& page : run.Model.Pages)
        for (const auto& t : testsupport::Texts(page)) printed.push_back(t);
    for (const auto& [marker, value] : PrintedValues(base.Model, job)) {
        SCOPED_TRACE(value);
        bool whole = false;
        for (const auto& t : printed) whole = whole || t.find(value) != std::string::npos;
        if (whole) {
            EXPECT_NE(text.find(withoutBlanks(value)), std::string::npos);
            continue;
        }
        // Split: the items from the one that begins it until the value is complete, each whole.
        bool complete = false;
        for (size_t i = 0; i < printed.size() && !complete; ++i) {
            if (printed[i].find(marker) == std::string::npos) continue;
            std::string joined;
            for (size_t k = i; k < printed.size() && !complete; ++k) {
                joined += printed[k];
                EXPECT_NE(text.find(withoutBlanks(printed[k])), std::string::npos) << printed[k];
                complete = joined.find(value) != std::string::npos;
            }
        }
        EXPECT_TRUE(complete);
    }
}

// Every document, for the page model and the read-back alike.
INSTANTIATE_TEST_SUITE_P(Documents, StressTest, ::testing::Values("0", "1", "2", "3", "4", "5", "6", "7", "8"),
                         [](const auto& info) { return std::string("Code") + info.param; });

}  // namespace
