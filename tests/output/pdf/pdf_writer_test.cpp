#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "../OutputTestSupport.h"
#include "PdfProbe.h"
#include "TestSupport.h"
#include "engine/TEngineError.h"
#include "output/pdf/TPdfWriter.h"

using namespace outputtest;

namespace {

TEST(TPainterTest, PdfIsOneA4PageWithEmbeddedFontsAndTextWhereItsBoxSays) {
    std::string dir = testsupport::TempDir("painter-pdf");
    std::string path = dir + "/small.pdf";
    TPageModel model = SmallModel();
    WritePdfFile(model, path, Measurer());

    TPdfDoc pdf(path);
    ASSERT_EQ(pdf.PageCount(), 1);
    EXPECT_NEAR(pdf.PageWidthMm(1), 210.0, 0.1);
    EXPECT_NEAR(pdf.PageHeightMm(1), 297.0, 0.1);
    auto fonts = pdf.Fonts();
    EXPECT_FALSE(fonts.empty());
    EXPECT_TRUE(pdf.AllFontsEmbedded());

    // Left-aligned: the text starts at the box's left edge, its top at the box's top.
    const TPageItem* left = testsupport::FindItem(model, "lblLeft");
    ASSERT_NE(left, nullptr);
    auto found = pdf.Find(1, "敬启者：");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(found[0].X, 5.0 + left->X * MmPerPx, 0.3);
    EXPECT_NEAR(found[0].Y, 10.0 + left->Y * MmPerPx, 0.3);
    EXPECT_NEAR(found[0].W, 48 * MmPerPx, 0.3);  // four full-width characters at 12 px

    // Right-aligned in a fixed box: the text ends at the box's right edge.
    const TPageItem* date = testsupport::FindItem(model, "lblDate");
    found = pdf.Find(1, "2014年08月12日");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(found[0].Right(), 5.0 + (date->X + date->W) * MmPerPx, 0.3);
    EXPECT_NEAR(found[0].Y, 10.0 + date->Y * MmPerPx, 0.3);

    // Centred in 749 px from 4: the middle of the text at the middle of the box.
    found = pdf.Find(1, "基金账户余额证明书");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(found[0].X + found[0].W / 2, 5.0 + (4 + 749 / 2.0) * MmPerPx, 0.3);
    // 14 pt prints 19 px high, a whole pixel size: nine full-width characters of 19 px.
    EXPECT_NEAR(found[0].W, 9 * 19 * MmPerPx, 0.1);
}

TEST(TPainterTest, PdfFileIsPrivateAndReplacesAnOlderFile) {
    std::string dir = testsupport::TempDir("painter-mode");
    std::string path = dir + "/out.pdf";
    {
        std::ofstream old(path);
        old << std::string(100000, 'x');
    }
    ::chmod(path.c_str(), 0644);
    WritePdfFile(SmallModel(), path, Measurer());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(testsupport::ReadFile(path).rfind("%PDF-", 0), 0u);
    EXPECT_EQ(TPdfDoc(path).PageCount(), 1);
}

TEST(TPainterTest, UnwritablePathIsAClearError) {
    std::string dir = testsupport::TempDir("painter-error");
    std::string path = dir + "/no/such/dir/out.pdf";
    try {
        WritePdfFile(SmallModel(), path, Measurer());
        FAIL() << "no error";
    } catch (const EEngineError& e) {
        std::string message = e.what();
        EXPECT_NE(message.find("无法写入文件"), std::string::npos) << message;
        EXPECT_NE(message.find(path), std::string::npos) << message;
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(TPdfWriterTest, OneFileOfManyDocumentsHoldsAPictureOnceAndEveryPageNamesItOnce) {
    auto jpeg = MakeJpeg(40, 20);
    ASSERT_TRUE(jpeg);
    TPageModel model;
    for (int p = 0; p < 2; ++p) {
        model.Pages.emplace_back();
        TPageItem image;
        image.Content = TImageItem{};
        image.X = 10, image.Y = 10, image.W = 40, image.H = 20;
        image.AsImage().Jpeg = jpeg;
        model.Pages.back().Items.push_back(image);
        model.Pages.back().Items.push_back(TextItem("t", 10, 40, 200, 13, "第" + std::to_string(p + 1) + "页"));
    }
    std::string bytes;
    auto keep = [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return true;
    };
    TPdfWriter writer(keep, &bytes, Measurer());
    for (int d = 0; d < 3; ++d) writer.AddDocument(model);
    writer.Finish();
    EXPECT_THROW(writer.AddDocument(model), EEngineError);

    size_t pictures = 0;
    for (size_t at = bytes.find("/DCTDecode"); at != std::string::npos; at = bytes.find("/DCTDecode", at + 1)) ++pictures;
    EXPECT_EQ(pictures, 1u);
    std::string path = testsupport::TempDir("pdf-writer-many") + "/many.pdf";
    {
        std::ofstream out(path, std::ios::binary);
        out << bytes;
    }
    TPdfDoc pdf(path);
    ASSERT_EQ(pdf.PageCount(), 6);
    EXPECT_EQ(pdf.Find(6, "第2页").size(), 1u);
    const int qpdf = testsupport::QpdfCheck(path);
    if (qpdf < 0) GTEST_SKIP() << "qpdf is not installed";
    EXPECT_EQ(qpdf, 0);
}

// A combined file writes a text drawn before again as it was drawn; the colour it was drawn in
// must still be set when the page before it left another one (here a red rule).
TEST(TPdfWriterTest, ATextDrawnAgainInOneFileKeepsItsOwnColour) {
    auto document = [](TColor rule) {
        TPageModel model;
        model.Pages.emplace_back();
        TPageItem line;
        line.Content = TRuleItem{rule, 2};
        line.X = 10, line.Y = 5, line.W = 300, line.H = 2;
        model.Pages.back().Items.push_back(line);
        TPageItem text = TextItem("t", 10, 20, 300, 60, "永永");
        text.AsText().FontSize = 40;
        text.AsText().Opaque = false;
        model.Pages.back().Items.push_back(text);
        return model;
    };
    std::string bytes;
    auto keep = [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return true;
    };
    TPdfWriter writer(keep, &bytes, Measurer());
    for (TColor rule : {ColorBlack, TColor{0xFF0000}, ColorBlack}) writer.AddDocument(document(rule));
    writer.Finish();
    std::string path = testsupport::TempDir("pdf-writer-again") + "/again.pdf";
    {
        std::ofstream out(path, std::ios::binary);
        out << bytes;
    }
    TPdfDoc pdf(path);
    ASSERT_EQ(pdf.PageCount(), 3);
    // The glyphs' strokes, in the box's printable-area place (5 mm, 10 mm from the paper's edges):
    // black is darker than 50, red (a grey of 76) is not.
    const TPdfBox glyphs{5.0 + 10 * MmPerPx, 10.0 + 20 * MmPerPx, 120 * MmPerPx, 60 * MmPerPx};
    for (int page = 1; page <= 3; ++page) EXPECT_GT(pdf.Raster(page, 150).Ink(glyphs, 50), 200) << "page " << page;
}

}  // namespace
