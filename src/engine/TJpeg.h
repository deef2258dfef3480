// JPEG pictures as the page model carries them: the file's bytes and the picture's size.
#pragma once

#include <memory>
#include <string>

#include "TPageModel.h"

// Reads a JPEG file; nullptr when it cannot be read or is not a JPEG picture.
std::shared_ptr<TJpegData> ReadJpegFile(const std::string& path);
