#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../OutputTestSupport.h"
#include "PdfProbe.h"
#include "TestSupport.h"
#include "engine/TEngineError.h"
#include "output/pdf/TPdfWriter.h"

using namespace outputtest;

namespace {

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

// The process keeps the stored form of the pictures it wrote; a later picture of the same size
// but other pixels must still show its own, and one of the same pixels in another object the same.
TEST(TPainterTest, EachFileShowsItsOwnBitmap) {
    auto half = [](bool left) {
        auto bitmap = std::make_shared<TBitmap>(40, 20);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) bitmap->Set(left ? x : x + 20, y, 0);
        return bitmap;
    };
    const std::string dir = testsupport::TempDir("painter-bitmaps");
    int n = 0;
    for (bool left : {true, false, true, false}) {
        TPageModel model;
        TPage page;
        TPageItem image;
        image.Content = TImageItem{};
        image.X = 0, image.Y = 0, image.W = 400, image.H = 200;
        image.AsImage().Bitmap = half(left);
        page.Items.push_back(image);
        model.Pages.push_back(page);
        const std::string path = dir + "/bitmap" + std::to_string(++n) + ".pdf";
        WritePdfFile(model, path, Measurer());
        TPdfRaster r = TPdfDoc(path).Raster(1, 96);
        // The page's printable area starts 5 mm from the left edge and 10 mm from the top.
        const TPdfBox leftHalf{5.0 + 20 * MmPerPx, 10.0 + 50 * MmPerPx, 150 * MmPerPx, 100 * MmPerPx};
        const TPdfBox rightHalf{5.0 + 220 * MmPerPx, 10.0 + 50 * MmPerPx, 150 * MmPerPx, 100 * MmPerPx};
        EXPECT_GT(r.Ink(left ? leftHalf : rightHalf), 1000) << "file " << n;
        EXPECT_EQ(r.Ink(left ? rightHalf : leftHalf), 0) << "file " << n;
    }
}

}  // namespace
