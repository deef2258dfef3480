// JPEG pictures as the page model carries them: the file's bytes and the picture's size.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "TPageModel.h"

// Reads a JPEG file; nullptr when it cannot be read or is not a JPEG picture that decodes.
std::shared_ptr<TJpegData> ReadJpegFile(const std::string& path);

// A decoded picture: Width x Height pixels of 0x00RRGGBB, row after row.
struct TJpegPixels {
    int Width = 0, Height = 0;
    std::vector<std::uint32_t> Pixels;
};

// Decodes JPEG bytes to RGB pixels (grey and CMYK pictures too); false when they do not decode.
bool DecodeJpeg(const std::string& bytes, TJpegPixels& pixels);
