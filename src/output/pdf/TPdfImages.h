// The pictures of a PDF file, each embedded once however often its pages draw it: a bitmap as
// deflated grey levels, a JPEG as its own bytes, a picture with transparency as deflated RGB with
// its alpha in a soft mask.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "../../engine/TPageModel.h"

class TPdfObjectWriter;

class TPdfImageSet {
public:
    // In an archival file (sRGB output intent) a CMYK JPEG has no colour space it may use as it
    // is: it is decoded and embedded as deflated RGB.
    bool Archival = false;

    // The picture's image object, written on its first use, and its resource name; 0 for a
    // picture that cannot be embedded (empty, or not a JPEG a PDF can hold).
    int ObjectOf(const TImageItem& image, std::string& resource, TPdfObjectWriter& objects);

private:
    struct TEntry {
        std::shared_ptr<const void> Source;  // keeps the picture, so that its address stays its own
        int Object = 0;
        std::string Resource;
    };
    std::map<const void*, TEntry> Images;
    int Count = 0;
};
