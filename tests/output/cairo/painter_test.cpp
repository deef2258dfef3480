#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdint>
#include <vector>

#include "../OutputTestSupport.h"
#include "output/cairo/TPainter.h"

using namespace outputtest;

namespace {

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

}  // namespace
