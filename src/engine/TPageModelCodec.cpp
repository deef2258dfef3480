#include "TPageModelCodec.h"

#include <cstdint>
#include <cstring>
#include <variant>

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

}  // namespace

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

// Every field of the page model travels: a field added to an item changes its size, and then
// this fails to compile until the codec (and its test) carry the new field too.
static_assert(std::variant_size_v<TPageItemContent> == 5, "a new kind of page item: carry it in the codec");
static_assert(sizeof(TBoxItem) == 16 && sizeof(TRuleItem) == 8 && sizeof(TTextItem) == 104 &&
                  sizeof(TImageItem) == 48 && sizeof(TPageItem) == 192 && sizeof(TDocumentInfo) == 160,
              "a page model item has a new field: carry it in the codec");

std::string EncodePageModel(const TPageModel& model) {
    TWriter w;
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
                               w.U8(i.Bitmap ? 1 : i.Jpeg ? 2 : i.Rgba ? 3 : 0);
                               if (i.Bitmap) {
                                   w.I32(i.Bitmap->Width);
                                   w.I32(i.Bitmap->Height);
                                   w.Str(std::string_view(reinterpret_cast<const char*>(i.Bitmap->Pixels.data()),
                                                          i.Bitmap->Pixels.size()));
                               } else if (i.Jpeg) {
                                   w.I32(i.Jpeg->Width);
                                   w.I32(i.Jpeg->Height);
                                   w.Str(i.Jpeg->Bytes);
                               } else if (i.Rgba) {
                                   w.I32(i.Rgba->Width);
                                   w.I32(i.Rgba->Height);
                                   w.Str(std::string_view(reinterpret_cast<const char*>(i.Rgba->Pixels.data()),
                                                          i.Rgba->Pixels.size()));
                               }
                           },
                       },
                       item.Content);
        }
    }
    return std::move(w.Out);
}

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
                    std::uint8_t picture = r.U8();
                    if (picture == 1) {
                        const int width = r.I32(), height = r.I32();
                        const std::string_view pixels = r.View();
                        if (width < 0 || height < 0 ||
                            pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height))
                            throw bad();
                        image.Bitmap = pictures ? pictures->Bitmap(width, height, pixels)
                                                : MakeBitmap(width, height, pixels);
                    } else if (picture == 2) {
                        TJpegData jpeg;
                        jpeg.Width = r.I32();
                        jpeg.Height = r.I32();
                        jpeg.Bytes = r.Str();
                        image.Jpeg = pictures ? pictures->Jpeg(std::move(jpeg))
                                              : std::make_shared<const TJpegData>(std::move(jpeg));
                    } else if (picture == 3) {
                        TRgbaImage rgba;
                        rgba.Width = r.I32();
                        rgba.Height = r.I32();
                        std::string pixels = r.Str();
                        if (rgba.Width < 0 || rgba.Height < 0 ||
                            pixels.size() != static_cast<size_t>(rgba.Width) * static_cast<size_t>(rgba.Height) * 4)
                            throw bad();
                        rgba.Pixels.assign(pixels.begin(), pixels.end());
                        image.Rgba = std::make_shared<const TRgbaImage>(std::move(rgba));
                    } else if (picture != 0) {
                        throw bad();
                    }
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
