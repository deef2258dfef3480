// The pictures of a PDF file, each embedded once however often its pages draw it: a bitmap as
// deflated grey levels, a JPEG as its own bytes, a picture with transparency as deflated RGB with
// its alpha in a soft mask. What a picture's objects hold is made once per process and kept for
// the pictures every document draws (a mass run's card and cut lines, the heading picture): a
// later picture of the same pixels or bytes, whichever object holds them, is written from it.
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

    // The stored form of a picture: the entries of its image dictionary (without its Length and
    // soft mask) and its data as stored; a picture with transparency has its mask's as well.
    struct TStream {
        std::string Entries, Data;
        bool Masked = false;
        std::string MaskEntries, MaskData;
    };

private:
    struct TEntry {
        std::shared_ptr<const void> Source;  // keeps the picture, so that its address stays its own
        int Object = 0;
        std::string Resource;
    };
    std::map<const void*, TEntry> Images;
    int Count = 0;
};
