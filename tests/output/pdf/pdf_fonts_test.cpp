#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "../OutputTestSupport.h"
#include "PdfProbe.h"
#include "TestSupport.h"
#include "engine/TEngineError.h"
#include "output/pdf/TPdfWriter.h"

using namespace outputtest;

namespace {

TEST(TPdfWriterTest, TextIsInCidSubsetsMappedToUnicodeBoldIsBolderAndCondensedIsNarrower) {
    const std::string text = "基金账户Fund 123";
    TPageModel model;
    model.Pages.emplace_back();
    auto& items = model.Pages.back().Items;
    items.push_back(FontItem("regular", 20, text, false));
    items.push_back(FontItem("bold", 60, text, true));
    items.push_back(FontItem("condensed", 100, text, false, 0.6));
    std::string path = testsupport::TempDir("pdf-writer-fonts") + "/fonts.pdf";
    WritePdfFile(model, path, Measurer());

    TPdfDoc pdf(path);
    auto fonts = pdf.Fonts();
    ASSERT_FALSE(fonts.empty());
    for (const auto& font : fonts) {
        EXPECT_EQ(font.Type, "CID TrueType") << font.Name;
        EXPECT_TRUE(font.Embedded) << font.Name;
        EXPECT_TRUE(font.Subset) << font.Name;
    }
    // The text reads back whole, three times, where the items put it.
    auto found = pdf.Find(1, "基金账户Fund 123");
    ASSERT_EQ(found.size(), 3u);
    const double natural = Measurer().ExactWidth(text, TTextStyle{"宋体", 9, false}) * MmPerPx;
    EXPECT_NEAR(found[0].X, 5.0 + 20 * MmPerPx, 0.3);
    EXPECT_NEAR(found[0].W, natural, 0.3);
    EXPECT_NEAR(found[2].W, natural * 0.6, 0.3);

    // The emboldened face leaves more ink than the regular one over the same glyphs.
    TPdfRaster r = pdf.Raster(1, 150);
    TPdfBox regular{5.0 + 20 * MmPerPx, 10.0 + 20 * MmPerPx, natural + 1, 16 * MmPerPx};
    TPdfBox bold = regular;
    bold.Y = 10.0 + 60 * MmPerPx;
    EXPECT_GT(r.Ink(bold), r.Ink(regular) * 6 / 5);
    EXPECT_GT(r.Ink(regular), 100);
    if (const int qpdf = testsupport::QpdfCheck(path); qpdf >= 0) {
        EXPECT_EQ(qpdf, 0);
    }
}

// The faces' fonts are written in the order the page first draws with them, not in the order of
// where the process keeps the faces: the same document then makes the same file in every run.
TEST(TPdfWriterTest, FontsAreWrittenInTheOrderThePageFirstUsesThem) {
    const std::string dir = testsupport::TempDir("pdf-writer-order");
    // The faces by their first font dictionary in the file.
    auto faces = [](const std::string& path) {
        std::vector<std::string> out;
        const std::string bytes = testsupport::ReadFile(path), key = "/Subtype /Type0 /BaseFont /";
        for (size_t at = bytes.find(key); at != std::string::npos; at = bytes.find(key, at + 1)) {
            size_t start = bytes.find('+', at) + 1;
            std::string face = bytes.substr(start, bytes.find_first_of(" ,", start) - start);
            if (std::find(out.begin(), out.end(), face) == out.end()) out.push_back(face);
        }
        return out;
    };
    for (const bool songFirst : {true, false}) {
        TPageModel model;
        model.Pages.emplace_back();
        auto& items = model.Pages.back().Items;
        items.push_back(FontItem("song", songFirst ? 20 : 60, "宋体的字", false));
        TPageItem hei = TextItem("hei", 20, songFirst ? 60 : 20, 400, 16, "黑体的字");
        hei.AsText().FontName = "黑体";
        items.insert(songFirst ? items.end() : items.begin(), hei);
        const std::string path = dir + (songFirst ? "/song-first.pdf" : "/hei-first.pdf");
        WritePdfFile(model, path, Measurer());
        const auto order = faces(path);
        ASSERT_EQ(order.size(), 2u) << path;
        EXPECT_EQ(order[0], songFirst ? "UMingCN" : "WenQuanYiZenHeiMono") << path;
    }
}

TEST(TPdfWriterTest, ALaterDocumentOfTheSameKindEmbedsTheKeptSubsetAndReadsTheSame) {
    std::string dir = testsupport::TempDir("pdf-writer-kept");
    // The subsets' names with their tags, as the file's font dictionaries give them.
    auto names = [](const std::string& path) {
        std::set<std::string> out;
        const std::string bytes = testsupport::ReadFile(path), key = "/BaseFont /";
        for (size_t at = bytes.find(key); at != std::string::npos; at = bytes.find(key, at + 1)) {
            size_t start = at + key.size();
            out.insert(bytes.substr(start, bytes.find_first_of(" />\n", start) - start));
        }
        return out;
    };
    WritePdfFile(SmallModel(), dir + "/first.pdf", Measurer());
    // The second document has one character more: its file embeds the first file's subsets as
    // they are (same tags: same glyphs), and one of its own for the new character.
    TPageModel more = SmallModel();
    more.Pages.back().Items.push_back(FontItem("more", 200, "丙", false));
    WritePdfFile(more, dir + "/second.pdf", Measurer());
    const auto first = names(dir + "/first.pdf"), seconds = names(dir + "/second.pdf");
    ASSERT_FALSE(first.empty());
    for (const auto& name : first) EXPECT_EQ(seconds.count(name), 1u) << name;
    EXPECT_GT(seconds.size(), first.size());
    TPdfDoc second(dir + "/second.pdf");
    EXPECT_EQ(second.Find(1, "丙").size(), 1u);
    EXPECT_EQ(second.Find(1, "基金账户余额证明书").size(), 1u);
    EXPECT_EQ(second.Find(1, "2014年08月12日").size(), 1u);
    if (const int qpdf = testsupport::QpdfCheck(dir + "/second.pdf"); qpdf >= 0) {
        EXPECT_EQ(qpdf, 0);
    }

    // A document of another kind, with few of the kept glyphs, gets subsets of its own.
    TPageModel other;
    other.Pages.emplace_back();
    other.Pages.back().Items.push_back(FontItem("other", 20, "甲乙丙丁戊己庚辛壬癸", false));
    WritePdfFile(other, dir + "/other.pdf", Measurer());
    for (const auto& name : names(dir + "/other.pdf")) EXPECT_EQ(names(dir + "/first.pdf").count(name), 0u) << name;
    EXPECT_EQ(TPdfDoc(dir + "/other.pdf").Find(1, "甲乙丙丁戊己庚辛壬癸").size(), 1u);
}

}  // namespace
