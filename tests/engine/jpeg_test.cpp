#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "JpegFixture.h"
#include "TestSupport.h"
#include "engine/TJpeg.h"
#include "engine/TPageModel.h"

namespace {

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

}  // namespace
