#include "TPdfContent.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>
#include <vector>

#include "../cairo/TPainter.h"
#include "TPdfFonts.h"
#include "TPdfImages.h"
#include "TPdfObjects.h"
#include "../../engine/TTextMeasurer.h"

using namespace pdf;

namespace {

constexpr double PointsPerPixel = 0.75;  // 72 / 96
constexpr double PointsPerTenthMm = 72.0 / 254.0;
constexpr double A4WidthPt = 595.28;
constexpr double A4HeightPt = 841.89;

// What a page's content draws with, and the graphics state it has set. The content's coordinates
// are PDF points from the paper's top-left corner, y down (the page starts by turning the y axis);
// report pixels of the printable area are placed on the paper as the painter places them.
class TContent {
public:
    TContent(TPdfPageContent& content, TPdfObjectWriter& objects, TPdfFontSet& fonts, TPdfImageSet& images,
             TTextMeasurer& measurer, TPdfTextMemo* memo, double left, double top)
        : Ops(content.Ops), Fonts(content.Fonts), Images(content.Images), Objects(objects), FileFonts(fonts),
          FileImages(images), Measurer(measurer), Memo(memo), Left(left), Top(top) {}

    void Fill(double x, double y, double w, double h, TColor color) {
        if (w <= 0 || h <= 0) return;
        SetFill(color);
        Rect(x, y, w, h);
        Ops += "f\n";
    }

    void Box(const TPageItem& item, const TBoxItem& box) {
        if (!box.NoFill) Fill(item.X, item.Y, item.W, item.H, box.FillColor);
        if (box.OutlineWidth <= 0 || item.W <= 0 || item.H <= 0) return;
        // The outline runs on pixel centres, as the painter draws it.
        double w = item.W - box.OutlineWidth, h = item.H - box.OutlineWidth;
        if (w <= 0 || h <= 0) {
            Fill(item.X, item.Y, item.W, item.H, box.OutlineColor);
            return;
        }
        SetStroke(box.OutlineColor);
        SetLineWidth(box.OutlineWidth * PointsPerPixel);
        double inset = box.OutlineWidth / 2.0;
        Rect(item.X + inset, item.Y + inset, w, h);
        Ops += "S\n";
    }

    void Image(const TPageItem& item, const TImageItem& image) {
        if (item.W <= 0 || item.H <= 0) return;
        std::string resource;
        int object = FileImages.ObjectOf(image, resource, Objects);
        if (!object) return;
        Images[resource] = object;
        Ops += "q ";
        Num(Ops, X(item.X + item.W) - X(item.X), 6);
        Ops += " 0 0 ";
        Num(Ops, Y(item.Y) - Y(item.Y + item.H), 6);
        Ops += ' ';
        Num(Ops, X(item.X), 6);
        Ops += ' ';
        Num(Ops, Y(item.Y + item.H), 6);
        Ops += " cm /";
        Ops += resource;
        Ops += " Do Q\n";
    }

    // A text drawn before in this file, with the same graphics state, writes what it wrote then:
    // the same glyphs of the same fonts at the same place (a layout's fixed texts in every
    // document of a combined file).
    void Text(const TPageItem& item, const TTextItem& text) {
        if (!Memo || !Memo->Enabled) {
            DrawText(item, text);
            return;
        }
        std::string& key = Memo->Key;
        key.clear();
        auto bytes = [&](const auto& value) { key.append(reinterpret_cast<const char*>(&value), sizeof value); };
        for (int v : {item.X, item.Y, item.W, item.H}) bytes(v);
        for (double v : {text.FontSize, text.Scale, Left, Top, G.LineWidth}) bytes(v);
        for (TColor v : {text.TextColor, text.GroundColor, G.FillColor, G.StrokeColor}) bytes(v);
        for (bool v : {text.Bold, text.WordWrap, text.Opaque, text.Clip, G.HasFill, G.HasStroke}) bytes(v);
        bytes(text.Alignment);
        bytes(text.FontName.size());
        key += text.FontName;
        key += text.Text;
        auto found = Memo->Texts.find(key);
        if (found != Memo->Texts.end()) {
            const TPdfTextMemo::TDrawn& drawn = found->second;
            Ops += drawn.Ops;
            for (const auto& [resource, object] : drawn.Fonts) Fonts[resource] = object;
            G.HasFill = drawn.HasFill, G.HasStroke = drawn.HasStroke;
            G.FillColor = drawn.FillColor, G.StrokeColor = drawn.StrokeColor;
            G.LineWidth = drawn.LineWidth;
            return;
        }
        std::string stored = key;  // drawing makes other keys
        const size_t start = Ops.size();
        DrawText(item, text);
        if (Memo->Texts.size() >= TPdfTextMemo::MaxTexts) Memo->Texts.clear();
        TPdfTextMemo::TDrawn& drawn = Memo->Texts[std::move(stored)];
        drawn.Ops.assign(Ops, start, std::string::npos);
        drawn.Fonts = Named;
        drawn.HasFill = G.HasFill, drawn.HasStroke = G.HasStroke;
        drawn.FillColor = G.FillColor, drawn.StrokeColor = G.StrokeColor;
        drawn.LineWidth = G.LineWidth;
    }

    void DrawText(const TPageItem& item, const TTextItem& text) {
        Named.clear();
        TTextPlacement place = PlaceText(item, text, Measurer);
        if (!place.Layout && !place.Line) return;
        const bool clip = place.Clip;
        Scale = place.Scale;
        // The glyphs are narrowed by the coordinate system, as the painter narrows them: a stroke
        // that emboldens them is narrowed with them.
        const bool narrowed = Scale != 1;
        if (clip || narrowed) {
            Save();
            Ops += "q\n";
        }
        if (clip) {
            Rect(item.X, item.Y, item.W, item.H);
            Ops += "W n\n";
        }
        if (narrowed) {
            Num(Ops, Scale, 6);
            Ops += " 0 0 1 0 0 cm\n";
        }
        // The text's origin on the paper, as the painter's transformation puts it there.
        OriginX = PointsPerPixel * place.X + Left;
        OriginY = PointsPerPixel * place.Y + Top;
        SetFill(text.TextColor);
        Ops += "BT\n";
        TextState = {};
        LayoutText = place.Layout ? pango_layout_get_text(place.Layout) : place.Line->Text.c_str();
        TextColor = text.TextColor;
        if (place.Layout) {
            PangoLayoutIter* iter = pango_layout_get_iter(place.Layout);
            do {
                PangoRectangle logical;
                pango_layout_iter_get_line_extents(iter, nullptr, &logical);
                Line(pango_layout_iter_get_line_readonly(iter)->runs, logical.x, pango_layout_iter_get_baseline(iter));
            } while (pango_layout_iter_next_line(iter));
            pango_layout_iter_free(iter);
        } else {
            Line(place.Line->Runs, 0, 0);
        }
        Ops += "ET\n";
        if (TextState.Stroked) {
            Ops += "0 Tr\n";
        }
        for (const TMissing& box : Missing) {
            SetStroke(text.TextColor);
            SetLineWidth(box.Size * PointsPerPixel / 16);
            auto x = [&](double px) { return (PointsPerPixel * Scale * px + OriginX) / Scale; };
            auto y = [&](double px) { return PointsPerPixel * px + OriginY; };
            Num(Ops, x(box.X), 6);
            Ops += ' ';
            Num(Ops, y(box.Y), 6);
            Ops += ' ';
            Num(Ops, x(box.X + box.W) - x(box.X), 6);
            Ops += ' ';
            Num(Ops, y(box.Y + box.H) - y(box.Y), 6);
            Ops += " re S\n";
        }
        Missing.clear();
        if (clip || narrowed) {
            Ops += "Q\n";
            Restore();
        }
    }

private:
    struct TGraphics {
        bool HasFill = false, HasStroke = false;
        TColor FillColor = 0, StrokeColor = 0;
        double LineWidth = 1;
    };
    // A box drawn for a character no face has, in the text's report pixels.
    struct TMissing {
        double X, Y, W, H, Size;
    };
    std::vector<TMissing> Missing;
    struct TTextState {
        const std::string* Resource = nullptr;
        double Size = 0;
        bool Stroked = false;
    };

    // Positions on the paper are kept to 1/256 of a point, as cairo keeps them for the screen.
    static double Snap(double points) { return std::nearbyint(points * 256) / 256; }
    double X(double px) const { return Snap(Left + PointsPerPixel * px); }
    double Y(double px) const { return Snap(Top + PointsPerPixel * px); }

    void Rect(double x, double y, double w, double h) {
        const double left = X(x), top = Y(y);
        Num(Ops, left, 6);
        Ops += ' ';
        Num(Ops, top, 6);
        Ops += ' ';
        Num(Ops, X(x + w) - left, 6);
        Ops += ' ';
        Num(Ops, Y(y + h) - top, 6);
        Ops += " re ";
    }
    void SetFill(TColor color) {
        if (G.HasFill && G.FillColor == color) return;
        G.HasFill = true;
        G.FillColor = color;
        pdf::Color(Ops, color, "rg");
    }
    void SetStroke(TColor color) {
        if (G.HasStroke && G.StrokeColor == color) return;
        G.HasStroke = true;
        G.StrokeColor = color;
        pdf::Color(Ops, color, "RG");
    }
    void SetLineWidth(double width) {
        if (std::abs(G.LineWidth - width) < 1e-9) return;
        G.LineWidth = width;
        Num(Ops, width, 6);
        Ops += " w\n";
    }
    void Save() { Saved = G; }
    void Restore() { G = Saved; }

    // One line's runs (glyph items), the left end of its baseline at (x, y) pango units from the
    // text's origin.
    void Line(GSList* runs, int x, int y) {
        for (GSList* l = runs; l; l = l->next) {
            auto* run = static_cast<PangoGlyphItem*>(l->data);
            const TRunFont& font = RunFontOf(run->item->analysis.font);
            Run(run, font, x, y - run->y_offset);
            x += pango_glyph_string_get_width(run->glyphs);
        }
    }

    void Run(PangoGlyphItem* run, const TRunFont& font, int x, int y) {
        PangoGlyphString* glyphs = run->glyphs;
        TDocFont& own = FileFonts.FontOf(font.Face);
        TDocFont* shared = FileFonts.SharedOf(font.Face);
        const double size = font.Size;  // report pixels
        bool open = false, inString = false;
        // Chooses the font a glyph is shown in: the shared subset when it holds the glyph.
        auto select = [&](TDocFont& doc) {
            const std::string& resource = font.Embolden ? doc.BoldResource : doc.Resource;
            // The font the text shows already: the page names it since this text chose it.
            if (TextState.Resource == &resource && TextState.Size == size) return;
            int& object = font.Embolden ? doc.BoldObject : doc.Object;
            if (!object) object = Objects.NewObject();
            Fonts[resource] = object;
            Named.emplace_back(resource, object);
            if (open) Ops += inString ? ">] TJ\n" : "] TJ\n";
            inString = false;
            Ops += '/';
            Ops += resource;
            Ops += " 1 Tf\n";
            if (open) Ops += '[';
            TextState.Resource = &resource;
            TextState.Size = size;
        };
        // A face without a bold cut is emboldened as FreeType emboldens it: the outline grows by
        // a 24th of the size. Here a stroke of that width over the filled glyph.
        if (font.Embolden) {
            SetStroke(TextColor);
            SetLineWidth(size * PointsPerPixel / 24);
            if (!TextState.Stroked) {
                Ops += "2 Tr\n";
                TextState.Stroked = true;
            }
        } else if (TextState.Stroked) {
            Ops += "0 Tr\n";
            TextState.Stroked = false;
        }

        const double em = size * PointsPerPixel;  // the size on paper, in points
        const char* itemText = LayoutText + run->item->offset;
        const int itemLength = run->item->length;
        double pen = 0;  // where the previous glyph's width leaves the pen, points on paper
        int lineY = 0;
        int xpos = x;
        for (int i = 0; i < glyphs->num_glyphs; ++i) {
            const PangoGlyphInfo& info = glyphs->glyphs[i];
            PangoGlyph glyph = info.glyph;
            const int gxUnits = xpos + info.geometry.x_offset;
            const int gyUnits = y + info.geometry.y_offset;
            xpos += info.geometry.width;
            if (glyph == PANGO_GLYPH_EMPTY) continue;
            if ((glyph & PANGO_GLYPH_UNKNOWN_FLAG) || glyph > 0xFFFF) {
                // A character no face has: an empty box in its place, as on the screen.
                const double left = static_cast<double>(gxUnits) / PANGO_SCALE, width = info.geometry.width / double(PANGO_SCALE);
                const double base = static_cast<double>(gyUnits) / PANGO_SCALE;
                Missing.push_back({left + width * 0.15, base - size * 0.75, width * 0.7, size * 0.85, size});
                continue;
            }
            const double gx = Snap(PointsPerPixel * Scale * (static_cast<double>(gxUnits) / PANGO_SCALE) + OriginX);
            const unsigned* keptCid = shared ? shared->KeptCid(glyph) : nullptr;
            TDocFont& doc = keptCid ? *shared : own;
            select(doc);
            if (!open || gyUnits != lineY) {
                if (open) Ops += inString ? ">] TJ\n" : "] TJ\n";
                Num(Ops, em, 6);
                Ops += " 0 0 ";
                Num(Ops, -em, 6);
                Ops += ' ';
                Num(Ops, gx / Scale, 6);
                Ops += ' ';
                Num(Ops, Snap(PointsPerPixel * (static_cast<double>(gyUnits) / PANGO_SCALE) + OriginY), 6);
                Ops += " Tm [";
                open = true;
                inString = false;
                pen = gx;
                lineY = gyUnits;
            }
            // The glyph goes where pango put it: the difference to where the previous glyph's
            // width left the pen is an adjustment in whole thousandths of the size (the pen keeps
            // the rounding, so it never adds up); below three thousandths it is left out.
            const long adjust = std::lround(-(gx - pen) / Scale / em * 1000);
            if (adjust <= -3 || adjust >= 3) {
                if (inString) Ops += '>';
                inString = false;
                Int(Ops, adjust);
                pen -= static_cast<double>(adjust) / 1000 * em * Scale;
            }
            if (!inString) Ops += '<';
            inString = true;
            const unsigned cid = keptCid ? *keptCid : own.Cid(glyph);
            if (font.Embolden) doc.Bold[cid] = true;
            Hex4(Ops, cid);
            pen += font.Face->Width(glyph) / 1000 * em * Scale;
            // The text this glyph stands for: its cluster's characters, given to the cluster's
            // first glyph. The cluster ends where the next cluster in the text begins: the next
            // glyph's in a run from left to right, an earlier glyph's in one from right to left
            // (its glyphs are in visual order).
            if (doc.NeedsText(cid) && glyphs->log_clusters) {
                const int start = glyphs->log_clusters[i];
                if (i == 0 || glyphs->log_clusters[i - 1] != start) {
                    int end = itemLength;
                    for (int j = 0; j < glyphs->num_glyphs; ++j)
                        if (glyphs->log_clusters[j] > start && glyphs->log_clusters[j] < end)
                            end = glyphs->log_clusters[j];
                    if (end > start && start >= 0 && end <= itemLength)
                        doc.Texts[cid].assign(itemText + start, static_cast<size_t>(end - start));
                }
            }
        }
        if (open) Ops += inString ? ">] TJ\n" : "] TJ\n";
    }

    // What the page draws: its operators and the resources they name (resource name -> object).
    std::string& Ops;
    std::map<std::string, int>& Fonts;
    std::map<std::string, int>& Images;
    // What the file embeds.
    TPdfObjectWriter& Objects;
    TPdfFontSet& FileFonts;
    TPdfImageSet& FileImages;
    TTextMeasurer& Measurer;
    TPdfTextMemo* Memo;
    std::vector<std::pair<std::string, int>> Named;  // the fonts the text being drawn named
    const double Left, Top;  // the printable area's corner on the paper, points
    TGraphics G, Saved;
    TTextState TextState;
    const char* LayoutText = "";
    TColor TextColor = 0;
    double Scale = 1, OriginX = 0, OriginY = 0;
};

// Calls the overload that takes the variant's kind.
template <class... Ts>
struct TOverloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
TOverloaded(Ts...) -> TOverloaded<Ts...>;

}  // namespace

double PdfPageWidth(const TPageModel& model) {
    return model.PaperWidth == 2100 ? A4WidthPt : model.PaperWidth * PointsPerTenthMm;
}
double PdfPageHeight(const TPageModel& model) {
    return model.PaperLength == 2970 ? A4HeightPt : model.PaperLength * PointsPerTenthMm;
}

void DrawPdfPage(const TPageModel& model, const TPage& page, TPdfPageContent& out, TPdfObjectWriter& objects,
                 TPdfFontSet& fonts, TPdfImageSet& images, TTextMeasurer& measurer, TPdfTextMemo* memo) {
    TContent content(out, objects, fonts, images, measurer, memo, model.LeftMargin * PointsPerTenthMm,
                     model.TopMargin * PointsPerTenthMm);
    std::string& ops = out.Ops;
    ops.reserve(16384);
    // Points from the paper's top-left corner, y down.
    ops += "1 0 0 -1 0 ";
    Num(ops, PdfPageHeight(model), 6);
    ops += " cm\n";
    for (size_t i = 0; i < page.Items.size(); ++i) {
        const TPageItem& item = page.Items[i];
        std::visit(TOverloaded{
                       [&](const TBandFill& fill) { content.Fill(item.X, item.Y, item.W, item.H, fill.Color); },
                       [&](const TBoxItem& box) { content.Box(item, box); },
                       [&](const TRuleItem& rule) {
                           content.Fill(item.X, item.Y, item.W, std::max(1, rule.Width), rule.Color);
                       },
                       [&](const TTextItem& text) {
                           if (text.Opaque && !GroundAlreadyThere(page.Items, i, text.GroundColor))
                               content.Fill(item.X, item.Y, item.W, item.H, text.GroundColor);
                           content.Text(item, text);
                       },
                       [&](const TImageItem& image) { content.Image(item, image); },
                   },
                   item.Content);
    }
}
