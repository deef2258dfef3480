// The page model as bytes, so that a document composed in one process can be painted in another.
#pragma once

#include <cstddef>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "TPageModel.h"

// The pictures one sender has sent before, so that a picture met in document after document
// travels once and then by its SHA-256 alone. The first time a picture is met it goes as bytes;
// the second time as bytes marked for keeping, with its digest; after that as the digest and its
// size. Pictures are known by object identity: the sender holds each one it remembers, so its
// address cannot come to stand for another picture. A sender's documents must be decoded in the
// order they were encoded, by one receiver that keeps what it was told to keep.
class TPictureRegistry {
public:
    static constexpr size_t MaxKept = 64;       // pictures sent by reference
    static constexpr size_t MaxCandidates = 128;  // pictures met once, waiting to be met again

    struct TKept {
        std::shared_ptr<const void> Held;
        std::string Digest;
    };
    const TKept* Kept(const void* picture) const;
    bool MetBefore(const void* picture) const { return Candidates.count(picture) != 0; }
    size_t KeptCount() const { return Registered.size(); }
    // What an encoded document changed, taken over once the whole of it is encoded.
    void Keep(std::shared_ptr<const void> picture, std::string digest);
    void Meet(std::shared_ptr<const void> picture);

private:
    std::unordered_map<const void*, TKept> Registered;
    std::unordered_set<const void*> Candidates;
    std::deque<std::shared_ptr<const void>> CandidateOrder;  // oldest first
};

// With a registry, pictures it has seen before go by reference (see above).
std::string EncodePageModel(const TPageModel& model, TPictureRegistry* sent = nullptr);

// Pictures met again while decoding many documents: one object per distinct picture, so that a
// PDF of those documents embeds each picture once. Keeps the last few distinct pictures.
class TPictureCache {
public:
    std::shared_ptr<const TBitmap> Bitmap(int width, int height, std::string_view pixels);
    std::shared_ptr<const TJpegData> Jpeg(TJpegData jpeg);

    // Pictures a sender said to keep, by their SHA-256, for as long as the cache lives; nullptr
    // for a digest never kept.
    void KeepBitmap(const std::string& digest, std::shared_ptr<const TBitmap> bitmap);
    void KeepJpeg(const std::string& digest, std::shared_ptr<const TJpegData> jpeg);
    // A kept picture handed out counts as met, as if its bytes had come.
    std::shared_ptr<const TBitmap> KeptBitmap(const std::string& digest);
    std::shared_ptr<const TJpegData> KeptJpeg(const std::string& digest);

private:
    std::unordered_map<std::string, std::shared_ptr<const TBitmap>> KeptBitmaps;
    std::unordered_map<std::string, std::shared_ptr<const TJpegData>> KeptJpegs;
    static constexpr size_t Capacity = 32;
    std::list<std::shared_ptr<const TBitmap>> Bitmaps;  // most recently used first
    std::list<std::shared_ptr<const TJpegData>> Jpegs;
};

// Throws EEngineError when the bytes are not a page model that EncodePageModel wrote, or when
// they refer to a picture the cache was never given (or there is no cache).
TPageModel DecodePageModel(std::string_view bytes, TPictureCache* pictures = nullptr);
