#include "TPageModelCodec.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <variant>
#include <vector>

#include <glib.h>

#include "TEngineError.h"

namespace {

constexpr std::uint32_t Magic = 0x42504D32;  // "BPM2"

class TWriter {
public:
    std::string Out;
    void U8(std::uint8_t v) { Out += static_cast<char>(v); }
    void U32(std::uint32_t v) {
        char b[4];
        std::memcpy(b, &v, 4);
        Out.append(b, 4);
    }
    void I32(int v) { U32(static_cast<std::uint32_t>(v)); }
    void F64(double v) {
        char b[8];
        std::memcpy(b, &v, 8);
        Out.append(b, 8);
    }
    void Str(std::string_view s) {
        U32(static_cast<std::uint32_t>(s.size()));
        Out.append(s);
    }
};

class TReader {
public:
    explicit TReader(std::string_view in) : In(in) {}
    std::string_view Take(size_t n) {
        if (n > In.size() - Pos) throw EEngineError("页面数据不完整");
        std::string_view part = In.substr(Pos, n);
        Pos += n;
        return part;
    }
    std::uint8_t U8() { return static_cast<std::uint8_t>(Take(1)[0]); }
    std::uint32_t U32() {
        std::uint32_t v;
        std::memcpy(&v, Take(4).data(), 4);
        return v;
    }
    int I32() { return static_cast<int>(U32()); }
    double F64() {
        double v;
        std::memcpy(&v, Take(8).data(), 8);
        return v;
    }
    std::string Str() { return std::string(View()); }
    std::string_view View() { return Take(U32()); }
    bool AtEnd() const { return Pos == In.size(); }
    size_t Left() const { return In.size() - Pos; }

private:
    std::string_view In;
    size_t Pos = 0;
};

template <class T, class Same>
std::shared_ptr<const T> Intern(std::list<std::shared_ptr<const T>>& cache, T value, size_t capacity, Same same) {
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        if (same(**it, value)) {
            cache.splice(cache.begin(), cache, it);
            return cache.front();
        }
    }
    cache.push_front(std::make_shared<const T>(std::move(value)));
    if (cache.size() > capacity) cache.pop_back();
    return cache.front();
}

}  // namespace

namespace {

std::shared_ptr<const TBitmap> MakeBitmap(int width, int height, std::string_view pixels) {
    auto bitmap = std::make_shared<TBitmap>();
    bitmap->Width = width;
    bitmap->Height = height;
    bitmap->Pixels.assign(pixels.begin(), pixels.end());
    return bitmap;
}

constexpr size_t DigestSize = 32;

// The SHA-256 of a picture: its kind and size in pixels, then its bytes.
std::string PictureDigest(std::uint8_t kind, int width, int height, std::string_view bytes) {
    GChecksum* sum = ::g_checksum_new(G_CHECKSUM_SHA256);
    std::int32_t head[3] = {kind, width, height};
    ::g_checksum_update(sum, reinterpret_cast<const guchar*>(head), sizeof head);
    for (size_t at = 0; at < bytes.size();) {
        const size_t piece = std::min<size_t>(bytes.size() - at, 1u << 30);
        ::g_checksum_update(sum, reinterpret_cast<const guchar*>(bytes.data() + at), static_cast<gssize>(piece));
        at += piece;
    }
    std::string digest(DigestSize, '\0');
    gsize length = DigestSize;
    ::g_checksum_get_digest(sum, reinterpret_cast<guint8*>(digest.data()), &length);
    ::g_checksum_free(sum);
    return digest;
}

std::string Hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Moves a picture to the front of a cache's recently used ones, as meeting its bytes would.
template <class T>
void Touch(std::list<std::shared_ptr<const T>>& cache, const std::shared_ptr<const T>& picture, size_t capacity) {
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        if (*it == picture) {
            cache.splice(cache.begin(), cache, it);
            return;
        }
    }
    cache.push_front(picture);
    if (cache.size() > capacity) cache.pop_back();
}

}  // namespace

const TPictureRegistry::TKept* TPictureRegistry::Kept(const void* picture) const {
    auto it = Registered.find(picture);
    return it == Registered.end() ? nullptr : &it->second;
}

void TPictureRegistry::Keep(std::shared_ptr<const void> picture, std::string digest) {
    const void* key = picture.get();
    Candidates.erase(key);  // its entry in CandidateOrder goes in time; it holds the same object
    Registered.emplace(key, TKept{std::move(picture), std::move(digest)});
}

void TPictureRegistry::Meet(std::shared_ptr<const void> picture) {
    if (Registered.count(picture.get()) || !Candidates.insert(picture.get()).second) return;
    CandidateOrder.push_back(std::move(picture));
    while (CandidateOrder.size() > MaxCandidates) {
        // Not erased when it is registered meanwhile: Keep took it out of Candidates already.
        Candidates.erase(CandidateOrder.front().get());
        CandidateOrder.pop_front();
    }
}

void TPictureCache::KeepBitmap(const std::string& digest, std::shared_ptr<const TBitmap> bitmap) {
    KeptBitmaps.emplace(digest, std::move(bitmap));
}

void TPictureCache::KeepJpeg(const std::string& digest, std::shared_ptr<const TJpegData> jpeg) {
    KeptJpegs.emplace(digest, std::move(jpeg));
}

std::shared_ptr<const TBitmap> TPictureCache::KeptBitmap(const std::string& digest) {
    auto it = KeptBitmaps.find(digest);
    if (it == KeptBitmaps.end()) return nullptr;
    // Kept pictures count as met, so that the same picture sent as bytes is still this object.
    Touch(Bitmaps, it->second, Capacity);
    return it->second;
}

std::shared_ptr<const TJpegData> TPictureCache::KeptJpeg(const std::string& digest) {
    auto it = KeptJpegs.find(digest);
    if (it == KeptJpegs.end()) return nullptr;
    Touch(Jpegs, it->second, Capacity);
    return it->second;
}


std::shared_ptr<const TBitmap> TPictureCache::Bitmap(int width, int height, std::string_view pixels) {
    // Compared with the pixels as they came, before any copy of them is made.
    for (auto it = Bitmaps.begin(); it != Bitmaps.end(); ++it) {
        const TBitmap& kept = **it;
        if (kept.Width == width && kept.Height == height && kept.Pixels.size() == pixels.size() &&
            (pixels.empty() || std::memcmp(kept.Pixels.data(), pixels.data(), pixels.size()) == 0)) {
            Bitmaps.splice(Bitmaps.begin(), Bitmaps, it);
            return Bitmaps.front();
        }
    }
    Bitmaps.push_front(MakeBitmap(width, height, pixels));
    if (Bitmaps.size() > Capacity) Bitmaps.pop_back();
    return Bitmaps.front();
}

std::shared_ptr<const TJpegData> TPictureCache::Jpeg(TJpegData jpeg) {
    return Intern(Jpegs, std::move(jpeg), Capacity, [](const TJpegData& a, const TJpegData& b) {
        return a.Width == b.Width && a.Height == b.Height && a.Bytes == b.Bytes;
    });
}

template <class... F>
struct TVisitor : F... {
    using F::operator()...;
};
template <class... F>
TVisitor(F...) -> TVisitor<F...>;

enum TKind : std::uint8_t { KindFill, KindBox, KindRule, KindText, KindImage };
constexpr size_t MinItemBytes = 1 + 4 + 4 + 4 * 4;  // kind, band, element, box

// Every field of the page model travels: a field added to an item changes its size, and then
// this fails to compile until the codec (and its test) carry the new field too.
static_assert(std::variant_size_v<TPageItemContent> == 5, "a new kind of page item: carry it in the codec");
static_assert(sizeof(TBoxItem) == 16 && sizeof(TRuleItem) == 8 && sizeof(TTextItem) == 104 &&
                  sizeof(TImageItem) == 48 && sizeof(TPageItem) == 192 && sizeof(TDocumentInfo) == 160,
              "a page model item has a new field: carry it in the codec");

namespace {

// How an image item's picture travels.
enum TPictureForm : std::uint8_t {
    NoPicture,
    BitmapBytes,
    JpegBytes,
    RgbaBytes,
    BitmapToKeep,  // bytes, then their digest: the receiver keeps them
    JpegToKeep,
    BitmapKept,  // size, byte count and digest of a picture kept before
    JpegKept,
};

// One document's pictures on their way: what the registry learns from them is taken over only
// when the whole document is encoded, so a document that fails half way teaches it nothing.
class TPictureSending {
public:
    TPictureSending(TWriter& w, TPictureRegistry* registry) : W(w), Registry(registry) {}

    void Send(const std::shared_ptr<const void>& picture, TPictureForm bytesForm, int width, int height,
              std::string_view bytes) {
        W.U8(Form(picture, bytesForm, width, height, bytes));
        W.I32(width);
        W.I32(height);
        if (Digest.empty()) {
            W.Str(bytes);
        } else if (Referring) {
            W.U32(static_cast<std::uint32_t>(bytes.size()));
            W.Out.append(Digest);
        } else {
            W.Str(bytes);
            W.Out.append(Digest);
        }
    }

    void Done() {
        if (!Registry) return;
        for (auto& [picture, digest] : Keeps) Registry->Keep(std::move(picture), std::move(digest));
        for (auto& picture : Met) Registry->Meet(std::move(picture));
    }

private:
    TPictureForm Form(const std::shared_ptr<const void>& picture, TPictureForm bytesForm, int width, int height,
                      std::string_view bytes) {
        Digest.clear();
        Referring = false;
        if (!Registry || bytesForm == RgbaBytes) return bytesForm;
        const bool bitmap = bytesForm == BitmapBytes;
        const void* key = picture.get();
        if (const TPictureRegistry::TKept* kept = Registry->Kept(key)) {
            Digest = kept->Digest;
            Referring = true;
            return bitmap ? BitmapKept : JpegKept;
        }
        for (const auto& [staged, digest] : Keeps) {
            if (staged.get() == key) {
                Digest = digest;
                Referring = true;
                return bitmap ? BitmapKept : JpegKept;
            }
        }
        const bool metBefore = Registry->MetBefore(key) || MetHere.count(key);
        if (metBefore && Registry->KeptCount() + Keeps.size() < TPictureRegistry::MaxKept) {
            Digest = PictureDigest(bytesForm, width, height, bytes);
            Keeps.emplace_back(picture, Digest);
            return bitmap ? BitmapToKeep : JpegToKeep;
        }
        if (MetHere.insert(key).second) Met.push_back(picture);
        return bytesForm;
    }

    TWriter& W;
    TPictureRegistry* Registry;
    std::string Digest;
    bool Referring = false;
    std::vector<std::pair<std::shared_ptr<const void>, std::string>> Keeps;
    std::vector<std::shared_ptr<const void>> Met;
    std::unordered_set<const void*> MetHere;
};

}  // namespace

std::string EncodePageModel(const TPageModel& model, TPictureRegistry* sent) {
    TWriter w;
    TPictureSending pictures(w, sent);
    w.U32(Magic);
    w.I32(model.PaperWidth);
    w.I32(model.PaperLength);
    w.I32(model.LeftMargin);
    w.I32(model.TopMargin);
    for (const std::string* text : {&model.Info.Title, &model.Info.Subject, &model.Info.Author, &model.Info.Creator,
                                     &model.Info.DocumentId})
        w.Str(*text);
    w.U32(static_cast<std::uint32_t>(model.Warnings.size()));
    for (const auto& warning : model.Warnings) w.Str(warning);
    w.U32(static_cast<std::uint32_t>(model.Pages.size()));
    for (const TPage& page : model.Pages) {
        w.I32(page.Number);
        w.U32(static_cast<std::uint32_t>(page.Items.size()));
        for (const TPageItem& item : page.Items) {
            w.U8(static_cast<std::uint8_t>(item.Content.index()));
            w.Str(item.Band);
            w.Str(item.Element);
            w.I32(item.X);
            w.I32(item.Y);
            w.I32(item.W);
            w.I32(item.H);
            std::visit(TVisitor{
                           [&](const TBandFill& f) { w.U32(f.Color); },
                           [&](const TBoxItem& b) {
                               w.U32(b.FillColor);
                               w.U8(b.NoFill);
                               w.U32(b.OutlineColor);
                               w.I32(b.OutlineWidth);
                           },
                           [&](const TRuleItem& r) {
                               w.U32(r.Color);
                               w.I32(r.Width);
                           },
                           [&](const TTextItem& t) {
                               w.Str(t.Text);
                               w.Str(t.FontName);
                               w.F64(t.FontSize);
                               w.U8(t.Bold);
                               w.U32(t.TextColor);
                               w.U8(static_cast<std::uint8_t>(t.Alignment));
                               w.U8(t.WordWrap);
                               w.U8(t.Opaque);
                               w.U32(t.GroundColor);
                               w.U8(t.Clip);
                               w.F64(t.Scale);
                           },
                           [&](const TImageItem& i) {
                               if (i.Bitmap) {
                                   pictures.Send(i.Bitmap, BitmapBytes, i.Bitmap->Width, i.Bitmap->Height,
                                                 std::string_view(reinterpret_cast<const char*>(i.Bitmap->Pixels.data()),
                                                                  i.Bitmap->Pixels.size()));
                               } else if (i.Jpeg) {
                                   pictures.Send(i.Jpeg, JpegBytes, i.Jpeg->Width, i.Jpeg->Height, i.Jpeg->Bytes);
                               } else if (i.Rgba) {
                                   pictures.Send(i.Rgba, RgbaBytes, i.Rgba->Width, i.Rgba->Height,
                                                 std::string_view(reinterpret_cast<const char*>(i.Rgba->Pixels.data()),
                                                                  i.Rgba->Pixels.size()));
                               } else {
                                   w.U8(NoPicture);
                               }
                           },
                       },
                       item.Content);
        }
    }
    pictures.Done();
    return std::move(w.Out);
}

namespace {

EEngineError BadPageModel() { return EEngineError("页面数据格式不对"); }

std::string_view TakeDigest(TReader& r) { return r.Take(DigestSize); }

// A picture kept before, by its digest; checked against the size the sender gave with it.
template <class T>
std::shared_ptr<const T> KeptPicture(std::shared_ptr<const T> kept, std::string_view digest, int width, int height,
                                     size_t size, size_t keptSize) {
    if (!kept)
        throw EEngineError("页面数据引用了一张此前没有送来的图片（SHA-256 " + Hex(digest) +
                           "），文档不能照它画出");
    if (kept->Width != width || kept->Height != height || keptSize != size) throw BadPageModel();
    return kept;
}

void DecodePicture(TReader& r, TImageItem& image, TPictureCache* pictures) {
    const std::uint8_t form = r.U8();
    if (form == NoPicture) return;
    if (form > JpegKept) throw BadPageModel();
    const int width = r.I32(), height = r.I32();
    if (width < 0 || height < 0) throw BadPageModel();
    if (form == BitmapKept || form == JpegKept) {
        const std::uint32_t size = r.U32();
        const std::string digest(TakeDigest(r));
        if (!pictures)
            throw EEngineError("页面数据引用了此前送来的图片，这里却没有收下图片的地方");
        if (form == BitmapKept) {
            auto kept = pictures->KeptBitmap(digest);
            image.Bitmap = KeptPicture(kept, digest, width, height, size, kept ? kept->Pixels.size() : 0);
        } else {
            auto kept = pictures->KeptJpeg(digest);
            image.Jpeg = KeptPicture(kept, digest, width, height, size, kept ? kept->Bytes.size() : 0);
        }
        return;
    }
    const std::string_view bytes = r.View();
    std::string digest;
    if (form == BitmapToKeep || form == JpegToKeep) {
        const TPictureForm bytesForm = form == BitmapToKeep ? BitmapBytes : JpegBytes;
        digest = TakeDigest(r);
        // Kept for the run: a picture whose bytes do not give its digest is not taken.
        if (digest != PictureDigest(bytesForm, width, height, bytes)) throw BadPageModel();
    }
    if (form == BitmapBytes || form == BitmapToKeep) {
        if (bytes.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) throw BadPageModel();
        image.Bitmap = pictures ? pictures->Bitmap(width, height, bytes) : MakeBitmap(width, height, bytes);
        if (pictures && !digest.empty()) pictures->KeepBitmap(digest, image.Bitmap);
    } else if (form == JpegBytes || form == JpegToKeep) {
        TJpegData jpeg;
        jpeg.Width = width;
        jpeg.Height = height;
        jpeg.Bytes = std::string(bytes);
        image.Jpeg = pictures ? pictures->Jpeg(std::move(jpeg)) : std::make_shared<const TJpegData>(std::move(jpeg));
        if (pictures && !digest.empty()) pictures->KeepJpeg(digest, image.Jpeg);
    } else {
        if (bytes.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4) throw BadPageModel();
        TRgbaImage rgba;
        rgba.Width = width;
        rgba.Height = height;
        rgba.Pixels.assign(bytes.begin(), bytes.end());
        image.Rgba = std::make_shared<const TRgbaImage>(std::move(rgba));
    }
}

}  // namespace

TPageModel DecodePageModel(std::string_view bytes, TPictureCache* pictures) {
    TReader r(bytes);
    auto bad = [] { return EEngineError("页面数据格式不对"); };
    if (r.U32() != Magic) throw bad();
    TPageModel model;
    model.PaperWidth = r.I32();
    model.PaperLength = r.I32();
    model.LeftMargin = r.I32();
    model.TopMargin = r.I32();
    for (std::string* text : {&model.Info.Title, &model.Info.Subject, &model.Info.Author, &model.Info.Creator,
                                     &model.Info.DocumentId})
        *text = r.Str();
    std::uint32_t warningCount = r.U32();
    for (std::uint32_t i = 0; i < warningCount; ++i) model.Warnings.push_back(r.Str());
    std::uint32_t pageCount = r.U32();
    for (std::uint32_t p = 0; p < pageCount; ++p) {
        TPage& page = model.Pages.emplace_back();
        page.Number = r.I32();
        std::uint32_t itemCount = r.U32();
        // Room made at once, for no more items than the bytes left can hold.
        page.Items.reserve(std::min<size_t>(itemCount, r.Left() / MinItemBytes));
        for (std::uint32_t n = 0; n < itemCount; ++n) {
            TPageItem& item = page.Items.emplace_back();
            std::uint8_t kind = r.U8();
            item.Band = r.Str();
            item.Element = r.Str();
            item.X = r.I32();
            item.Y = r.I32();
            item.W = r.I32();
            item.H = r.I32();
            switch (kind) {
                case KindFill: item.Content = TBandFill{r.U32()}; break;
                case KindBox: {
                    TBoxItem b;
                    b.FillColor = r.U32();
                    b.NoFill = r.U8();
                    b.OutlineColor = r.U32();
                    b.OutlineWidth = r.I32();
                    item.Content = b;
                    break;
                }
                case KindRule: {
                    TRuleItem rule;
                    rule.Color = r.U32();
                    rule.Width = r.I32();
                    item.Content = rule;
                    break;
                }
                case KindText: {
                    TTextItem t;
                    t.Text = r.Str();
                    t.FontName = r.Str();
                    t.FontSize = r.F64();
                    t.Bold = r.U8();
                    t.TextColor = r.U32();
                    std::uint8_t align = r.U8();
                    if (align > static_cast<std::uint8_t>(TAlign::Center)) throw bad();
                    t.Alignment = static_cast<TAlign>(align);
                    t.WordWrap = r.U8();
                    t.Opaque = r.U8();
                    t.GroundColor = r.U32();
                    t.Clip = r.U8();
                    t.Scale = r.F64();
                    item.Content = std::move(t);
                    break;
                }
                case KindImage: {
                    TImageItem image;
                    DecodePicture(r, image, pictures);
                    item.Content = std::move(image);
                    break;
                }
                default: throw bad();
            }
        }
    }
    if (!r.AtEnd()) throw bad();
    return model;
}
