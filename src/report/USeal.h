// The company's seal on a signed document: its picture read from the profile's PNG and stamped
// over the company's name on the page, on top of what is there, nothing else moved.
#pragma once

#include <memory>
#include <string>

#include "../engine/TPageModel.h"

// The PNG at path as RGBA pixels (its own transparency kept); throws std::runtime_error with a
// message naming the file when it cannot be read or is not a PNG.
std::shared_ptr<const TRgbaImage> ReadSealImage(const std::string& path);

// The pages with the seal drawn over each line of the company's name that a certificate prints
// ("青岚远帆基金管理有限公司" and the "Issued by" line's name), widthMm wide and as tall as
// its picture's proportions make it, centred on the line. A document without such a line is
// returned as it is.
TPageModel SealedPages(const TPageModel& pages, const std::shared_ptr<const TRgbaImage>& seal, int widthMm);
