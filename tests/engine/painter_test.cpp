#include <gtest/gtest.h>

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "EngineTestUtil.h"
#include "PdfProbe.h"
#include "TestSupport.h"
#include "engine/TEngineError.h"
#include "engine/TJpeg.h"
#include "engine/TTextMeasurer.h"
#include "output/cairo/TPainter.h"
#include "output/pdf/TPdfWriter.h"
#include "engine/TComposer.h"
#include "engine/TLayoutModel.h"

using namespace enginetest;

namespace {

TTextMeasurer& Measurer() {
    static TTextMeasurer measurer;
    return measurer;
}

constexpr double MmPerPx = 25.4 / 96;

TPageItem TextItem(const std::string& name, int x, int y, int w, int h, const std::string& text) {
    TPageItem item;
    item.Content = TTextItem{};
    item.Band = "Band";
    item.Element = name;
    item.X = x;
    item.Y = y;
    item.W = w;
    item.H = h;
    item.AsText().Text = text;
    return item;
}

// A report of one page: a silver cell with a centred heading, a left label, a right label.
TPageModel SmallModel() {
    TReport report;
    auto* band = report.AddBand("QRBand2", TBandKind::Title, 300);
    auto* title = band->Make<TLabel>("lblTitle", 4, 7, 749, 20);
    title->Caption = "基金账户余额证明书";
    title->Font = TFont{"宋体", 14, true, ColorBlack};
    title->Alignment = TAlign::Center;
    title->AutoSize = false;
    band->Make<TLabel>("lblLeft", 98, 85, 49, 13)->Caption = "敬启者：";
    auto* right = band->Make<TLabel>("lblDate", 392, 219, 251, 13);
    right->Caption = "2014年08月12日";
    right->Alignment = TAlign::Right;
    right->AutoSize = false;
    auto* cell = band->Make<TShape>("QRShape1", 90, 120, 162, 33);
    cell->FillColor = ColorSilver;
    return ComposePages(report, Measurer());
}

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

TEST(TPainterTest, StreamWriteFailureIsAnError) {
    auto refuse = [](void*, const unsigned char*, unsigned int) { return false; };
    EXPECT_THROW(WritePdfStream(SmallModel(), refuse, nullptr, Measurer()), EEngineError);

    std::string bytes;
    auto keep = [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return true;
    };
    WritePdfStream(SmallModel(), keep, &bytes, Measurer());
    EXPECT_EQ(bytes.rfind("%PDF-", 0), 0u);
}

// Paints a page onto an image whose pixels are report pixels of the printable area, so the
// pixel conventions can be read off exactly.
class TPixelTest : public ::testing::Test {
protected:
    static constexpr int W = 200, H = 120;
    TPageModel Model;
    std::vector<std::uint8_t> Grey;

    void Paint(const std::vector<TPageItem>& items) {
        TPage page;
        page.Items = items;
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H);
        cairo_t* cr = cairo_create(surface);
        cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);  // grey: shows what the page leaves unpainted
        cairo_paint(cr);
        // Undo the painter's margin and scale: one device pixel per report pixel.
        cairo_scale(cr, 96.0 / 72.0, 96.0 / 72.0);
        cairo_translate(cr, -Model.LeftMargin * 72.0 / 254.0, -Model.TopMargin * 72.0 / 254.0);
        PaintPage(cr, Model, page, Measurer());
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        Grey.assign(static_cast<size_t>(W * H), 0);
        unsigned char* data = cairo_image_surface_get_data(surface);
        int stride = cairo_image_surface_get_stride(surface);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                std::uint32_t px = reinterpret_cast<std::uint32_t*>(data + y * stride)[x];
                Grey[static_cast<size_t>(y * W + x)] = static_cast<std::uint8_t>((px >> 8) & 0xFF);
            }
        cairo_surface_destroy(surface);
    }
    int At(int x, int y) const { return Grey[static_cast<size_t>(y * W + x)]; }
};

TEST_F(TPixelTest, NeighbouringCellsShareOneBorderAndRulesAreOnePixel) {
    TPageItem fill;
    fill.Content = TBandFill{};
    fill.X = 0, fill.Y = 0, fill.W = 180, fill.H = 100;
    TPageItem a;
    a.Content = TBoxItem{};
    a.X = 10, a.Y = 20, a.W = 30, a.H = 21;
    a.AsBox().FillColor = ColorSilver;
    TPageItem b = a;
    b.X = 39;  // begins on the last column of a
    b.AsBox().FillColor = ColorWhite;
    TPageItem rule;
    rule.Content = TRuleItem{};
    rule.X = 10, rule.Y = 60, rule.W = 59, rule.H = 1;
    Paint({fill, a, b, rule});

    // Outline of a: columns 10..39, rows 20..40.
    for (int y = 20; y <= 40; ++y) {
        EXPECT_EQ(At(10, y), 0) << y;
        EXPECT_EQ(At(39, y), 0) << y;  // shared with b's left border
        EXPECT_EQ(At(68, y), 0) << y;  // b's right border
        EXPECT_EQ(At(9, y), 255) << y;
        EXPECT_EQ(At(69, y), 255) << y;
    }
    for (int x = 10; x <= 68; ++x) {
        EXPECT_EQ(At(x, 20), 0) << x;
        EXPECT_EQ(At(x, 40), 0) << x;
        EXPECT_EQ(At(x, 19), 255) << x;
        EXPECT_EQ(At(x, 41), 255) << x;
    }
    EXPECT_EQ(At(20, 30), 0xC0);  // a's silver inside
    EXPECT_EQ(At(50, 30), 0xFF);  // b's white inside
    // The rule: row 60 only, columns 10..68.
    for (int x = 10; x <= 68; ++x) {
        EXPECT_EQ(At(x, 60), 0) << x;
        EXPECT_EQ(At(x, 59), 255) << x;
        EXPECT_EQ(At(x, 61), 255) << x;
    }
    EXPECT_EQ(At(69, 60), 255);
    // The band fill is white and nothing outside it is painted.
    EXPECT_EQ(At(179, 99), 255);
    EXPECT_EQ(At(180, 50), 0x80);
    EXPECT_EQ(At(50, 100), 0x80);
}

TEST_F(TPixelTest, BitmapsPrintPixelForPixelAndLabelsPaintTheirGround) {
    auto bmp = std::make_shared<TBitmap>(6, 4);
    bmp->Set(0, 0, 0);
    bmp->Set(5, 3, 0);
    bmp->Set(2, 1, 0x80);
    TPageItem image;
    image.Content = TImageItem{};
    image.X = 100, image.Y = 50, image.W = 6, image.H = 4;
    image.AsImage().Bitmap = bmp;
    TPageItem ground = TextItem("ground", 20, 80, 40, 13, "");
    ground.AsText().GroundColor = ColorSilver;
    TPageItem clear = TextItem("clear", 70, 80, 40, 13, "");
    clear.AsText().Opaque = false;
    Paint({image, ground, clear});

    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(At(100 + x, 50 + y), bmp->At(x, y)) << x << "," << y;
    EXPECT_EQ(At(99, 50), 0x80);   // untouched around it
    EXPECT_EQ(At(106, 53), 0x80);
    EXPECT_EQ(At(20, 80), 0xC0);
    EXPECT_EQ(At(59, 92), 0xC0);
    EXPECT_EQ(At(60, 92), 0x80);
    EXPECT_EQ(At(80, 85), 0x80);   // a transparent label leaves its ground alone
}

TEST_F(TPixelTest, AnOpaqueGroundCoversWhatLiesUnderIt) {
    TPageItem fill;
    fill.Content = TBandFill{};
    fill.X = 0, fill.Y = 0, fill.W = 200, fill.H = 120;
    TPageItem cell;
    cell.Content = TBoxItem{};
    cell.X = 10, cell.Y = 10, cell.W = 60, cell.H = 30;
    cell.AsBox().FillColor = ColorSilver;
    TPageItem rule;
    rule.Content = TRuleItem{};
    rule.X = 100, rule.Y = 60, rule.W = 80, rule.H = 1;
    TPageItem silverOnSilver = TextItem("a", 14, 14, 20, 13, "");
    silverOnSilver.AsText().GroundColor = ColorSilver;
    TPageItem whiteOnSilver = TextItem("b", 40, 14, 20, 13, "");
    TPageItem overBorder = TextItem("c", 5, 35, 20, 13, "");   // straddles the cell's bottom-left
    TPageItem overRule = TextItem("d", 120, 55, 20, 13, "");
    TPageItem whiteOnWhite = TextItem("e", 100, 90, 20, 13, "");
    Paint({fill, cell, rule, silverOnSilver, whiteOnSilver, overBorder, overRule, whiteOnWhite});
    EXPECT_EQ(At(20, 20), 0xC0);
    EXPECT_EQ(At(45, 20), 0xFF);
    EXPECT_EQ(At(10, 37), 0xFF);   // the border under the ground is gone
    EXPECT_EQ(At(10, 30), 0);      // above the ground it stays
    EXPECT_EQ(At(130, 60), 0xFF);  // so is the rule under the label
    EXPECT_EQ(At(110, 60), 0);
    EXPECT_EQ(At(105, 95), 0xFF);
}

TEST_F(TPixelTest, ClippedTextStaysInItsBoxAndUnclippedTextDoesNot) {
    std::string wide = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    TPageItem clipped = TextItem("clipped", 10, 10, 30, 13, wide);
    clipped.AsText().Clip = true;
    TPageItem free = TextItem("free", 10, 40, 30, 13, wide);
    free.AsText().Opaque = false;
    Paint({clipped, free});
    auto inkInColumns = [&](int y0, int x0, int x1) {
        int ink = 0;
        for (int y = y0; y < y0 + 13; ++y)
            for (int x = x0; x < x1; ++x) ink += At(x, y) < 0x60;
        return ink;
    };
    EXPECT_GT(inkInColumns(10, 10, 40), 0);
    EXPECT_EQ(inkInColumns(10, 40, 190), 0);
    EXPECT_GT(inkInColumns(40, 40, 190), 0);
}

// A tiny JPEG made on the spot.
std::shared_ptr<TJpegData> MakeJpeg(int w, int h) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
    gdk_pixbuf_fill(pixbuf, 0x204080ff);
    gchar* buffer = nullptr;
    gsize size = 0;
    gboolean ok = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", nullptr, "quality", "90", nullptr);
    g_object_unref(pixbuf);
    if (!ok) return nullptr;
    auto jpeg = std::make_shared<TJpegData>();
    jpeg->Bytes.assign(buffer, size);
    jpeg->Width = w;
    jpeg->Height = h;
    g_free(buffer);
    return jpeg;
}

// The picture is read with its size and decoded whole, so that a damaged file is found when it is
// read, and the preview paints its colours.
TEST(TPainterTest, JpegFilesAreReadWholeOrRefused) {
    auto jpeg = MakeJpeg(37, 11);
    ASSERT_TRUE(jpeg);
    const std::string dir = testsupport::TempDir("painter-jpeg-read");
    struct TCase {
        const char* Name;
        std::string Bytes;
        bool Reads;
    } cases[] = {
        {"whole", jpeg->Bytes, true},
        {"cut short in its tables", jpeg->Bytes.substr(0, jpeg->Bytes.size() / 3), false},
        {"not a picture", "GIF89a not a jpeg at all", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = dir + "/picture.jpg";
        std::ofstream(path, std::ios::binary) << c.Bytes;
        auto read = ReadJpegFile(path);
        ASSERT_EQ(read != nullptr, c.Reads);
        if (!read) continue;
        EXPECT_EQ(read->Width, 37);
        EXPECT_EQ(read->Height, 11);
        TJpegPixels pixels;
        ASSERT_TRUE(DecodeJpeg(read->Bytes, pixels));
        ASSERT_EQ(pixels.Pixels.size(), 37u * 11u);
        const std::uint32_t middle = pixels.Pixels[5 * 37 + 18];  // 0x204080, within JPEG's error
        EXPECT_NEAR(static_cast<int>((middle >> 16) & 0xFF), 0x20, 8);
        EXPECT_NEAR(static_cast<int>((middle >> 8) & 0xFF), 0x40, 8);
        EXPECT_NEAR(static_cast<int>(middle & 0xFF), 0x80, 8);
    }
    EXPECT_EQ(ReadJpegFile(dir + "/missing.jpg"), nullptr);
}

TEST(TPainterTest, JpegIsEmbeddedAsItIs) {
    auto jpeg = MakeJpeg(73, 24);
    ASSERT_TRUE(jpeg);
    TPageModel model;
    TPage page;
    TPageItem image;
    image.Content = TImageItem{};
    image.X = 10, image.Y = 10, image.W = 73, image.H = 24;
    image.AsImage().Jpeg = jpeg;
    page.Items.push_back(image);
    model.Pages.push_back(page);
    std::string path = testsupport::TempDir("painter-jpeg") + "/jpeg.pdf";
    WritePdfFile(model, path, Measurer());
    std::string bytes = testsupport::ReadFile(path);
    EXPECT_NE(bytes.find("/DCTDecode"), std::string::npos);
    EXPECT_NE(bytes.find(jpeg->Bytes.substr(0, 64)), std::string::npos);

    // And it shows: the picture's blue-grey where it lies.
    TPdfDoc pdf(path);
    TPdfRaster r = pdf.Raster(1, 96);
    TPdfBox box{5.0 + 20 * MmPerPx, 10.0 + 15 * MmPerPx, 40 * MmPerPx, 10 * MmPerPx};
    EXPECT_GT(r.Ink(box, 200), 300);
}

// A text item of the given face and boldness, one line, left-aligned in a fixed box.
TPageItem FontItem(const std::string& name, int y, const std::string& text, bool bold, double scale = 1) {
    TPageItem item = TextItem(name, 20, y, 400, 16, text);
    item.AsText().FontName = "宋体";
    item.AsText().Bold = bold;
    item.AsText().Scale = scale;
    return item;
}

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

// A name in Arabic script (Uyghur) reads back in the order it was written: each glyph stands for
// its own letter, though the glyphs of a right-to-left run are written from its left end.
TEST(TPdfWriterTest, RightToLeftTextReadsBackInItsOrder) {
    const std::string name = "ئابدۇرېشىت";
    TPageModel model;
    model.Pages.emplace_back();
    model.Pages.back().Items.push_back(FontItem("alone", 20, name, false));
    model.Pages.back().Items.push_back(FontItem("in Chinese", 60, "客户" + name + "收", false));
    // The reader lays a page out as a whole in the direction most of its text runs: a page
    // mostly from right to left reads back as nothing.
    model.Pages.back().Items.push_back(FontItem("left to right", 100, "本页其余的文字都是从左到右排列的中文", false));
    const std::string path = testsupport::TempDir("pdf-writer-rtl") + "/rtl.pdf";
    WritePdfFile(model, path, Measurer());

    TPdfDoc pdf(path);
    std::string text;
    for (const TPdfChar& c : pdf.Chars(1))
        if (c.Text < "\u202A" || c.Text > "\u202E") text += c.Text;  // without the reader's direction marks
    EXPECT_NE(text.find(name), std::string::npos) << text;
    EXPECT_NE(text.find(name + "收"), std::string::npos) << text;
    bool arabic = false;
    for (const auto& font : pdf.Fonts()) arabic = arabic || font.Name.find("NotoNaskhArabic") != std::string::npos;
    EXPECT_TRUE(arabic);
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
