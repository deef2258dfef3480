// The page model as bytes, so that a document composed in one process can be painted in another.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <string_view>

#include "TPageModel.h"

std::string EncodePageModel(const TPageModel& model);

// Pictures met again while decoding many documents: one object per distinct picture, so that a
// PDF of those documents embeds each picture once. Keeps the last few distinct pictures.
class TPictureCache {
public:
    std::shared_ptr<const TBitmap> Bitmap(int width, int height, std::string_view pixels);
    std::shared_ptr<const TJpegData> Jpeg(TJpegData jpeg);

private:
    static constexpr size_t Capacity = 32;
    std::list<std::shared_ptr<const TBitmap>> Bitmaps;  // most recently used first
    std::list<std::shared_ptr<const TJpegData>> Jpegs;
};

// Throws EEngineError when the bytes are not a page model that EncodePageModel wrote.
TPageModel DecodePageModel(std::string_view bytes, TPictureCache* pictures = nullptr);
