#include <gtest/gtest.h>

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

}  // namespace
