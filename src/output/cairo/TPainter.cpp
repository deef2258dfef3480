#include "TPainter.h"

#include <cairo.h>
#include <cstring>
#include <pango/pangocairo.h>

#include <map>
#include <memory>

#include "../../engine/TJpeg.h"
#include "../../engine/TTextMeasurer.h"

namespace {

constexpr double PointsPerPixel = 0.75;         // 72 / 96
constexpr double PointsPerTenthMm = 72.0 / 254.0;

void SetColor(cairo_t* cr, std::uint32_t rgb) {
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
}

void FillBox(cairo_t* cr, int x, int y, int w, int h, std::uint32_t rgb) {
    if (w <= 0 || h <= 0) return;
    SetColor(cr, rgb);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
}

// Calls the overload that takes the variant's kind.
template <class... Ts>
struct TOverloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
TOverloaded(Ts...) -> TOverloaded<Ts...>;

void PaintBox(cairo_t* cr, const TPageItem& item, const TBoxItem& box) {
    if (!box.NoFill) FillBox(cr, item.X, item.Y, item.W, item.H, box.FillColor);
    if (box.OutlineWidth <= 0 || item.W <= 0 || item.H <= 0) return;
    // The outline runs on pixel centres, covering columns X..X+W-1 and rows Y..Y+H-1, so that
    // neighbours that overlap by one pixel share one border.
    SetColor(cr, box.OutlineColor);
    cairo_set_line_width(cr, box.OutlineWidth);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    double inset = box.OutlineWidth / 2.0;
    double w = item.W - box.OutlineWidth, h = item.H - box.OutlineWidth;
    if (w <= 0 || h <= 0) {
        FillBox(cr, item.X, item.Y, item.W, item.H, box.OutlineColor);
        return;
    }
    cairo_rectangle(cr, item.X + inset, item.Y + inset, w, h);
    cairo_stroke(cr);
}

void PaintRule(cairo_t* cr, const TPageItem& item, const TRuleItem& rule) {
    FillBox(cr, item.X, item.Y, item.W, std::max(1, rule.Width), rule.Color);
}

bool Overlaps(const TPageItem& a, const TPageItem& b) {
    return a.X < b.X + b.W && b.X < a.X + a.W && a.Y < b.Y + b.H && b.Y < a.Y + a.H;
}

bool Inside(const TPageItem& inner, int x, int y, int w, int h) {
    return inner.X >= x && inner.Y >= y && inner.X + inner.W <= x + w && inner.Y + inner.H <= y + h;
}

// True when the area under item `index` already shows its ground colour everywhere, so painting
// the ground would change nothing: the latest item that paints over the box must cover all of it
// with that one colour, and nothing painted since may touch the box. An empty page is white paper.
bool GroundShows(const std::vector<TPageItem>& items, size_t index, TColor ground) {
    const TPageItem& item = items[index];
    enum class TVerdict { Yes, No, LookFurther };
    for (size_t j = index; j-- > 0;) {
        const TPageItem& under = items[j];
        if (!Overlaps(item, under)) continue;
        TVerdict verdict = std::visit(
            TOverloaded{
                [&](const TBandFill& fill) {
                    return Inside(item, under.X, under.Y, under.W, under.H) && fill.Color == ground ? TVerdict::Yes
                                                                                                   : TVerdict::No;
                },
                [&](const TBoxItem& box) {
                    if (box.OutlineWidth < 0) return TVerdict::No;
                    // Within the outline only the fill shows.
                    int pen = std::max(0, box.OutlineWidth);
                    if (!Inside(item, under.X + pen, under.Y + pen, under.W - 2 * pen, under.H - 2 * pen))
                        return TVerdict::No;
                    if (box.NoFill) return TVerdict::LookFurther;
                    return box.FillColor == ground ? TVerdict::Yes : TVerdict::No;
                },
                [](const TRuleItem&) { return TVerdict::No; },
                [](const TTextItem&) { return TVerdict::No; },
                [](const TImageItem&) { return TVerdict::No; },
            },
            under.Content);
        if (verdict != TVerdict::LookFurther) return verdict == TVerdict::Yes;
    }
    return ground == ColorWhite;
}

void PaintText(cairo_t* cr, const TPageItem& item, const TTextItem& text, bool groundNeeded, TTextMeasurer& measurer) {
    if (text.Opaque && groundNeeded) FillBox(cr, item.X, item.Y, item.W, item.H, text.GroundColor);
    TTextPlacement place = PlaceText(item, text, measurer);
    if (!place.Layout && !place.Line) return;
    cairo_save(cr);
    if (place.Clip) {
        cairo_rectangle(cr, item.X, item.Y, item.W, item.H);
        cairo_clip(cr);
    }
    SetColor(cr, text.TextColor);
    cairo_translate(cr, place.X, place.Y);
    cairo_scale(cr, place.Scale, 1);
    if (place.Layout) {
        cairo_move_to(cr, 0, 0);
        pango_cairo_show_layout(cr, place.Layout);
    } else {
        int x = 0;
        for (GSList* r = place.Line->Runs; r; r = r->next) {
            auto* run = static_cast<PangoGlyphItem*>(r->data);
            cairo_move_to(cr, static_cast<double>(x) / PANGO_SCALE, -static_cast<double>(run->y_offset) / PANGO_SCALE);
            pango_cairo_show_glyph_string(cr, run->item->analysis.font, run->glyphs);
            x += pango_glyph_string_get_width(run->glyphs);
        }
    }
    cairo_restore(cr);
}

// The JPEG decoded into a surface that carries the original bytes, so the PDF embeds them as is.
cairo_surface_t* JpegSurface(const TJpegData& jpeg);

// Image surfaces made once per picture object. Each entry keeps its picture alive, so that its
// address cannot be taken by another picture while the entry exists.
struct TSurfaceEntry {
    std::shared_ptr<const void> Source;
    cairo_surface_t* Surface = nullptr;
};
using TSurfaceCache = std::map<const void*, TSurfaceEntry>;

void PaintImage(cairo_t* cr, const TPageItem& item, const TImageItem& image, TSurfaceCache& surfaces) {
    if (item.W <= 0 || item.H <= 0) return;
    cairo_surface_t* surface = nullptr;
    int sw = 0, sh = 0;
    if (image.Bitmap) {
        const TBitmap& bmp = *image.Bitmap;
        if (bmp.Width <= 0 || bmp.Height <= 0) return;
        auto found = surfaces.find(&bmp);
        if (found != surfaces.end()) {
            surface = found->second.Surface;
        } else {
            surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, bmp.Width, bmp.Height);
            unsigned char* data = cairo_image_surface_get_data(surface);
            int stride = cairo_image_surface_get_stride(surface);
            for (int y = 0; y < bmp.Height; ++y) {
                auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
                for (int x = 0; x < bmp.Width; ++x) {
                    std::uint32_t g = bmp.At(x, y);
                    row[x] = (g << 16) | (g << 8) | g;
                }
            }
            cairo_surface_mark_dirty(surface);
            surfaces.emplace(&bmp, TSurfaceEntry{image.Bitmap, surface});
        }
        sw = bmp.Width;
        sh = bmp.Height;
    } else if (image.Jpeg) {
        auto found = surfaces.find(image.Jpeg.get());
        if (found != surfaces.end()) {
            surface = found->second.Surface;
        } else {
            surface = JpegSurface(*image.Jpeg);
            if (!surface) return;
            surfaces.emplace(image.Jpeg.get(), TSurfaceEntry{image.Jpeg, surface});
        }
        sw = cairo_image_surface_get_width(surface);
        sh = cairo_image_surface_get_height(surface);
    } else if (image.Rgba) {
        const TRgbaImage& rgba = *image.Rgba;
        if (rgba.Width <= 0 || rgba.Height <= 0 ||
            rgba.Pixels.size() != static_cast<size_t>(rgba.Width) * static_cast<size_t>(rgba.Height) * 4)
            return;
        auto found = surfaces.find(&rgba);
        if (found != surfaces.end()) {
            surface = found->second.Surface;
        } else {
            // Cairo keeps its colours multiplied by the alpha.
            surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, rgba.Width, rgba.Height);
            unsigned char* data = cairo_image_surface_get_data(surface);
            int stride = cairo_image_surface_get_stride(surface);
            for (int y = 0; y < rgba.Height; ++y) {
                auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
                for (int x = 0; x < rgba.Width; ++x) {
                    const std::uint8_t* p = &rgba.Pixels[(static_cast<size_t>(y) * rgba.Width + x) * 4];
                    std::uint32_t a = p[3];
                    auto mul = [a](std::uint32_t c) { return (c * a + 127) / 255; };
                    row[x] = (a << 24) | (mul(p[0]) << 16) | (mul(p[1]) << 8) | mul(p[2]);
                }
            }
            cairo_surface_mark_dirty(surface);
            surfaces.emplace(&rgba, TSurfaceEntry{image.Rgba, surface});
        }
        sw = rgba.Width;
        sh = rgba.Height;
    }
    if (!surface || sw <= 0 || sh <= 0) return;
    cairo_save(cr);
    cairo_rectangle(cr, item.X, item.Y, item.W, item.H);
    cairo_clip(cr);
    cairo_translate(cr, item.X, item.Y);
    cairo_scale(cr, static_cast<double>(item.W) / sw, static_cast<double>(item.H) / sh);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_restore(cr);
}

// One painting session: image surfaces made once per picture. Texts are drawn from the
// measurer's layouts (96 dpi, no hinting), which draw the same at any scale.
class TPaintSession {
public:
    explicit TPaintSession(TTextMeasurer& measurer) : Measurer(measurer) {}
    ~TPaintSession() { ForgetPictures(); }
    // Drops the image surfaces made so far (a PDF keeps what its pages already use).
    void ForgetPictures() {
        for (auto& [key, entry] : Surfaces) cairo_surface_destroy(entry.Surface);
        Surfaces.clear();
    }
    size_t PictureCount() const { return Surfaces.size(); }
    TPaintSession(const TPaintSession&) = delete;
    TPaintSession& operator=(const TPaintSession&) = delete;

    void Paint(cairo_t* cr, const TPageModel& model, const TPage& page) {
        cairo_save(cr);
        cairo_translate(cr, model.LeftMargin * PointsPerTenthMm, model.TopMargin * PointsPerTenthMm);
        cairo_scale(cr, PointsPerPixel, PointsPerPixel);
        for (size_t i = 0; i < page.Items.size(); ++i) {
            const TPageItem& item = page.Items[i];
            std::visit(TOverloaded{
                           [&](const TBandFill& fill) { FillBox(cr, item.X, item.Y, item.W, item.H, fill.Color); },
                           [&](const TBoxItem& box) { PaintBox(cr, item, box); },
                           [&](const TRuleItem& rule) { PaintRule(cr, item, rule); },
                           [&](const TTextItem& text) {
                               bool ground = text.Opaque && !GroundShows(page.Items, i, text.GroundColor);
                               PaintText(cr, item, text, ground, Measurer);
                           },
                           [&](const TImageItem& image) { PaintImage(cr, item, image, Surfaces); },
                       },
                       item.Content);
        }
        cairo_restore(cr);
    }

private:
    TTextMeasurer& Measurer;
    TSurfaceCache Surfaces;
};

}  // namespace

void PaintPage(cairo_t* cr, const TPageModel& model, const TPage& page, TTextMeasurer& measurer) {
    TPaintSession session(measurer);
    session.Paint(cr, model, page);
}

bool GroundAlreadyThere(const std::vector<TPageItem>& items, size_t index, TColor ground) {
    return GroundShows(items, index, ground);
}

TTextPlacement PlaceText(const TPageItem& item, const TTextItem& text, TTextMeasurer& measurer) {
    TTextPlacement place;
    if (text.Text.empty()) return place;
    TTextStyle style{text.FontName, text.FontSize, text.Bold};
    // A condensed text is laid out at its design size and narrowed as it is drawn.
    place.Scale = text.Scale > 0 ? text.Scale : 1;
    const double scale = place.Scale;
    const bool wrap = text.WordWrap && item.W > 0;
    const double wrapWidth = TTextMeasurer::WrapWidth(item.W, scale);
    const TShapedLine* line = &measurer.Line(text.Text, style);
    if (wrap && !measurer.FitsOneLine(*line, wrapWidth)) {
        PangoLayout* layout = measurer.BoxLayout(text.Text, style, wrapWidth, text.Alignment);
        if (pango_layout_get_line_count(layout) > 1) {
            // Wrapped onto several lines: pango places and aligns the lines in W.
            place.Layout = layout;
            place.X = item.X;
            place.Y = item.Y;
            place.Clip = text.Clip;
            return place;
        }
        line = &measurer.BoxLine(text.Text, style, wrapWidth, text.Alignment);
    }

    // One line: aligned here, drawn from its baseline.
    if (!line->Runs) return place;
    double width = static_cast<double>(line->Width) / PANGO_SCALE * scale;
    double dx = 0;
    switch (text.Alignment) {
        case TAlign::Left: dx = 0; break;
        case TAlign::Right: dx = item.W - width; break;
        case TAlign::Center: dx = (item.W - width) / 2; break;
    }
    double ascent = -static_cast<double>(line->Top) / PANGO_SCALE;
    // A clip is only needed when some ink would fall outside the box; the ink extents need the
    // glyphs' outlines, so only a clipped text asks for them.
    if (text.Clip) {
        PangoRectangle ink;
        TTextMeasurer::InkExtents(*line, &ink);
        if (ink.width > 0) {
            double left = dx + static_cast<double>(ink.x) / PANGO_SCALE * scale;
            double top = ascent + static_cast<double>(ink.y) / PANGO_SCALE;
            double right = left + static_cast<double>(ink.width) / PANGO_SCALE * scale;
            double bottom = top + static_cast<double>(ink.height) / PANGO_SCALE;
            place.Clip = left < 0 || top < 0 || right > item.W || bottom > item.H;
        }
    }
    place.Line = line;
    place.X = item.X + dx;
    place.Y = item.Y + ascent;
    return place;
}
// ---------------------------------------------------------------------------------------------

namespace {

void FreeJpegBytes(void* data) { delete static_cast<std::string*>(data); }

cairo_surface_t* JpegSurface(const TJpegData& jpeg) {
    TJpegPixels picture;
    if (!DecodeJpeg(jpeg.Bytes, picture)) return nullptr;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, picture.Width, picture.Height);
    unsigned char* dst = cairo_image_surface_get_data(surface);
    const int dstStride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < picture.Height; ++y)
        std::memcpy(dst + y * dstStride, picture.Pixels.data() + static_cast<size_t>(y) * picture.Width,
                    static_cast<size_t>(picture.Width) * 4);
    cairo_surface_mark_dirty(surface);
    auto* bytes = new std::string(jpeg.Bytes);
    cairo_surface_set_mime_data(surface, CAIRO_MIME_TYPE_JPEG,
                                reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(),
                                FreeJpegBytes, bytes);
    return surface;
}

}  // namespace
