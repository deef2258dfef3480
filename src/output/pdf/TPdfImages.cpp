/*
 * Turns the pictures of a page model into image objects of a PDF while reading and deflating each
 * as seldom as it can. ObjectOf looks a picture up by address in the file's own map; a miss goes
 * to the process-wide TStreamCache, which compares addresses, then contents, and calls MakeStream
 * only when both fail. ObjectOf then writes the stored form under object numbers of this file. The
 * cache hands out a pointer into its own vector, to be used before the next call of For.
 */
#include "TPdfImages.h"

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "../../engine/TJpeg.h"
#include "TPdfObjects.h"

using namespace pdf;

namespace {

// JPEG numbers are big-endian. The casts keep a byte of 0x80 or more from being sign-extended:
// 0x01 0x2C gives 1 * 256 + 44 = 300.
std::uint16_t Be16(const char* p) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(p[0]) << 8) | static_cast<unsigned char>(p[1]));
}

// The JPEG's frame: size and colour components. False when it has none.
struct TJpegFrame {
    int Width = 0, Height = 0, Components = 0;
    bool Adobe = false;  // an Adobe marker: CMYK is stored inverted
};

// Steps from segment to segment, starting past the two-byte start marker, until a frame header
// gives the size, so nothing is decoded. On false, frame may be partly filled.
bool ReadJpegFrame(const std::string& bytes, TJpegFrame& frame) {
    size_t i = 2;
    if (bytes.size() < 4 || static_cast<unsigned char>(bytes[0]) != 0xFF || static_cast<unsigned char>(bytes[1]) != 0xD8)
        return false;
    while (i + 4 <= bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) != 0xFF) return false;
        unsigned marker = static_cast<unsigned char>(bytes[i + 1]);
        // Fill bytes of FF may stand before a marker code, so one byte is skipped and the next
        // pair tried.
        if (marker == 0xFF) {
            ++i;
            continue;
        }
        // These markers stand alone; taking the bytes after them for a length would lose the
        // walk's place.
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            i += 2;
            continue;
        }
        // The length counts its own two bytes but not the marker's, so the next segment begins 2 +
        // length further on and a value below 2 is malformed.
        size_t length = Be16(bytes.data() + i + 2);
        if (length < 2 || i + 2 + length > bytes.size()) return false;
        const char* body = bytes.data() + i + 4;
        if (marker == 0xEE && length >= 7 && std::memcmp(body, "Adobe", 5) == 0) frame.Adobe = true;
        // C0 to CF are frame headers, save C4 (Huffman tables), C8 (reserved) and CC (arithmetic
        // coding). The body begins with one byte of precision, two of height, two of width and one
        // of component count: six bytes, hence a length of at least 8.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            if (length < 8) return false;
            frame.Height = Be16(body + 1);
            frame.Width = Be16(body + 3);
            frame.Components = static_cast<unsigned char>(body[5]);
            return frame.Width > 0 && frame.Height > 0 &&
                   (frame.Components == 1 || frame.Components == 3 || frame.Components == 4);
        }
        // Coded data follows a scan header and cannot be stepped over by lengths, so a file
        // without a frame by now is refused.
        if (marker == 0xDA) return false;
        i += 2 + length;
    }
    return false;
}

// The stored form of a picture, made from it. False for a picture that cannot be embedded.
bool MakeStream(const TImageItem& image, bool archival, TPdfImageSet::TStream& stream) {
    std::string& entries = stream.Entries;
    entries = "/Type /XObject /Subtype /Image /Width ";
    if (image.Bitmap) {
        const TBitmap& bmp = *image.Bitmap;
        if (bmp.Width <= 0 || bmp.Height <= 0) return false;
        Int(entries, bmp.Width);
        entries += " /Height ";
        Int(entries, bmp.Height);
        entries += " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode";
        stream.Data = Deflate({reinterpret_cast<const char*>(bmp.Pixels.data()), bmp.Pixels.size()}, 1);
    } else if (image.Rgba) {
        // The colours in the picture, the alpha in a soft mask of its own beside it.
        const TRgbaImage& rgba = *image.Rgba;
        // The loop below reads four bytes at a time, so the array must fit the size exactly: 2 by
        // 3 pixels need 24 bytes and give 18 of colour and 6 of alpha.
        if (rgba.Width <= 0 || rgba.Height <= 0 ||
            rgba.Pixels.size() != static_cast<size_t>(rgba.Width) * static_cast<size_t>(rgba.Height) * 4)
            return false;
        std::string rgb, alpha;
        rgb.reserve(rgba.Pixels.size() / 4 * 3);
        alpha.reserve(rgba.Pixels.size() / 4);
        for (size_t p = 0; p < rgba.Pixels.size(); p += 4) {
            rgb += static_cast<char>(rgba.Pixels[p]);
            rgb += static_cast<char>(rgba.Pixels[p + 1]);
            rgb += static_cast<char>(rgba.Pixels[p + 2]);
            alpha += static_cast<char>(rgba.Pixels[p + 3]);
        }
        // Both dictionaries take this piece, such as 2 /Height 3, since the mask has the picture's
        // size.
        std::string size;
        Int(size, rgba.Width);
        size += " /Height ";
        Int(size, rgba.Height);
        stream.Masked = true;
        stream.MaskEntries = "/Type /XObject /Subtype /Image /Width " + size +
                             " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode";
        stream.MaskData = Deflate(alpha, 1);
        entries += size;
        entries += " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode";
        stream.Data = Deflate(rgb, 1);
    } else {
        // The JPEG must be set here: ObjectOf turns away a picture with none of the three kinds.
        TJpegFrame frame;
        if (!ReadJpegFrame(image.Jpeg->Bytes, frame)) return false;
        if (archival && frame.Components == 4) {
            TJpegPixels pixels;
            if (!DecodeJpeg(image.Jpeg->Bytes, pixels) || pixels.Width <= 0 || pixels.Height <= 0) return false;
            std::string rgb;
            rgb.reserve(pixels.Pixels.size() * 3);
            for (std::uint32_t p : pixels.Pixels) {
                // Red is in bits 16 to 23, green in 8 to 15, blue in 0 to 7: 0x336699 becomes the
                // bytes 33 66 99.
                rgb += static_cast<char>((p >> 16) & 0xFF);
                rgb += static_cast<char>((p >> 8) & 0xFF);
                rgb += static_cast<char>(p & 0xFF);
            }
            Int(entries, pixels.Width);
            entries += " /Height ";
            Int(entries, pixels.Height);
            entries += " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode";
            stream.Data = Deflate(rgb, 1);
        } else {
            Int(entries, frame.Width);
            entries += " /Height ";
            Int(entries, frame.Height);
            entries += frame.Components == 1 ? " /ColorSpace /DeviceGray"
                       : frame.Components == 3 ? " /ColorSpace /DeviceRGB"
                                               : " /ColorSpace /DeviceCMYK";
            // Reverses each component's range, so a stored 255 reads as no ink and 0 as full ink.
            if (frame.Components == 4 && frame.Adobe) entries += " /Decode [1 0 1 0 1 0 1 0]";
            entries += " /BitsPerComponent 8 /Filter /DCTDecode";
            stream.Data = image.Jpeg->Bytes;
        }
    }
    return true;
}

// Whether two pictures are the same: the same kind, size and pixels (or JPEG bytes).
bool SamePicture(const TImageItem& a, const TImageItem& b) {
    // Once either picture has a bitmap the answer is settled here, so a bitmap never equals a
    // picture of another kind.
    if (a.Bitmap || b.Bitmap)
        return a.Bitmap && b.Bitmap && a.Bitmap->Width == b.Bitmap->Width && a.Bitmap->Height == b.Bitmap->Height &&
               a.Bitmap->Pixels == b.Bitmap->Pixels;
    if (a.Rgba || b.Rgba)
        return a.Rgba && b.Rgba && a.Rgba->Width == b.Rgba->Width && a.Rgba->Height == b.Rgba->Height &&
               a.Rgba->Pixels == b.Rgba->Pixels;
    return a.Jpeg && b.Jpeg && a.Jpeg->Bytes == b.Jpeg->Bytes;
}

// The stored forms of the pictures the process wrote last, the most recently used first. An entry
// keeps its picture: what it was made from is compared with a later picture, and its address
// stays its own while it is kept. One thread writes PDFs.
class TStreamCache {
public:
    static TStreamCache& Instance() {
        static TStreamCache cache;
        return cache;
    }

    // The stored form of the picture, nullptr for one that cannot be embedded.
    const TPdfImageSet::TStream* For(const TImageItem& image, bool archival) {
        // Addresses are tried first because comparing contents may read every pixel. Archival is
        // part of the match, since a CMYK JPEG is stored differently in each mode.
        auto found = std::find_if(Entries.begin(), Entries.end(), [&](const TEntry& e) {
            return e.Archival == archival && e.Picture.Bitmap == image.Bitmap && e.Picture.Jpeg == image.Jpeg &&
                   e.Picture.Rgba == image.Rgba;
        });
        if (found == Entries.end())
            found = std::find_if(Entries.begin(), Entries.end(),
                                 [&](const TEntry& e) { return e.Archival == archival && SamePicture(e.Picture, image); });
        if (found == Entries.end()) {
            TEntry entry;
            // A failure is not remembered: the cache stays as it was and the picture is tried
            // again when next asked for.
            if (!MakeStream(image, archival, entry.Stream)) return nullptr;
            entry.Picture = image;
            entry.Archival = archival;
            // The back holds the entry unused for longest, so that one makes room.
            if (Entries.size() >= MaxEntries) Entries.pop_back();
            Entries.insert(Entries.begin(), std::move(entry));
            return &Entries.front().Stream;
        }
        // Brings the entry to the front and keeps the others in order: A B C with C found becomes
        // C A B.
        if (found != Entries.begin()) std::rotate(Entries.begin(), found, found + 1);
        return &Entries.front().Stream;
    }

private:
    struct TEntry {
        TImageItem Picture;
        bool Archival = false;
        TPdfImageSet::TStream Stream;
    };
    // A document draws a dozen pictures at most; its page codes are its own.
    static constexpr size_t MaxEntries = 24;
    std::vector<TEntry> Entries;
};

}  // namespace

// Leaves resource untouched when it returns 0. Equal pixels held by another object share the
// stored form but get an image object of their own.
int TPdfImageSet::ObjectOf(const TImageItem& image, std::string& resource, TPdfObjectWriter& objects) {
    const void* key = image.Bitmap ? static_cast<const void*>(image.Bitmap.get())
                      : image.Jpeg ? static_cast<const void*>(image.Jpeg.get())
                                   : static_cast<const void*>(image.Rgba.get());
    if (!key) return 0;
    auto found = Images.find(key);
    if (found != Images.end()) {
        resource = found->second.Resource;
        return found->second.Object;
    }
    // Pictures of earlier documents are let go now and then, so a long run keeps few of them.
    if (Images.size() > 64) Images.clear();
    const TStream* stream = TStreamCache::Instance().For(image, Archival);
    if (!stream) return 0;
    int object;
    if (stream->Masked) {
        // The picture's dictionary names the mask's object, so the mask is numbered first. The
        // reference goes into a copy of the entries, because the cached form also serves files
        // where that number differs.
        int mask = objects.NewObject();
        objects.StreamObject(mask, stream->MaskEntries, stream->MaskData);
        std::string entries = stream->Entries;
        entries += " /SMask ";
        Int(entries, mask);
        entries += " 0 R";
        object = objects.NewObject();
        objects.StreamObject(object, entries, stream->Data);
    } else {
        object = objects.NewObject();
        objects.StreamObject(object, stream->Entries, stream->Data);
    }
    TEntry entry;
    if (image.Bitmap) entry.Source = image.Bitmap;
    else if (image.Jpeg) entry.Source = image.Jpeg;
    else entry.Source = image.Rgba;
    entry.Object = object;
    // Count is not reset when Images is cleared, so a picture met again after that is written anew
    // under a name this file has not used.
    entry.Resource = "I" + std::to_string(++Count);
    resource = entry.Resource;
    Images.emplace(key, std::move(entry));
    return object;
}
