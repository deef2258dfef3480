#include "USeal.h"

#include <png.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace {

// The labels that carry the company's name on the certificates.
bool IsCompanyName(const std::string& element) { return element == "QRLabel18" || element == "QRLabel38"; }

}  // namespace

std::shared_ptr<const TRgbaImage> ReadSealImage(const std::string& path) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str()))
        throw std::runtime_error("无法读取印章图片 " + path + "：" + png.message);
    png.format = PNG_FORMAT_RGBA;
    if (png.width == 0 || png.height == 0 || png.width > 8000 || png.height > 8000) {
        png_image_free(&png);
        throw std::runtime_error("印章图片 " + path + " 的尺寸不可用");
    }
    auto image = std::make_shared<TRgbaImage>();
    image->Width = static_cast<int>(png.width);
    image->Height = static_cast<int>(png.height);
    image->Pixels.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image->Pixels.data(), 0, nullptr)) {
        std::string message = png.message;
        png_image_free(&png);
        throw std::runtime_error("无法读取印章图片 " + path + "：" + message);
    }
    return image;
}

TPageModel SealedPages(const TPageModel& pages, const std::shared_ptr<const TRgbaImage>& seal, int widthMm) {
    TPageModel sealed = pages;
    if (!seal || seal->Width <= 0 || seal->Height <= 0 || widthMm <= 0) return sealed;
    const int w = static_cast<int>(std::lround(widthMm * 96.0 / 25.4));
    const int h = static_cast<int>(std::lround(static_cast<double>(w) * seal->Height / seal->Width));
    for (TPage& page : sealed.Pages) {
        std::vector<TPageItem> stamps;
        for (const TPageItem& item : page.Items) {
            if (!item.Is<TTextItem>() || !IsCompanyName(item.Element)) continue;
            TPageItem stamp;
            stamp.Band = item.Band;
            stamp.Element = "Seal";
            stamp.W = w;
            stamp.H = h;
            stamp.X = item.X + item.W / 2 - w / 2;
            stamp.Y = item.Y + item.H / 2 - h / 2;
            TImageItem picture;
            picture.Rgba = seal;
            stamp.Content = std::move(picture);
            stamps.push_back(std::move(stamp));
        }
        // Painted last, so the seal lies over the text as a stamp does.
        for (TPageItem& stamp : stamps) page.Items.push_back(std::move(stamp));
    }
    return sealed;
}
