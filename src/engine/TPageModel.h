// The page model: composed pages of positioned items, in report pixels (96 per inch) relative to
// the top-left corner of the printable area (the page's margins are the painter's business).
// Items are in paint order: a later item paints over an earlier one. Tests read this as data.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

// A bitmap of 8-bit grey pixels, one per report pixel; 255 is white, 0 black.
struct TBitmap {
    int Width = 0, Height = 0;
    std::vector<std::uint8_t> Pixels;  // row-major, Width * Height
    TBitmap() = default;
    TBitmap(int w, int h) : Width(w), Height(h), Pixels(static_cast<size_t>(w > 0 && h > 0 ? w * h : 0), 255) {}
    std::uint8_t At(int x, int y) const { return Pixels[static_cast<size_t>(y * Width + x)]; }
    bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < Width && y < Height; }
    void Set(int x, int y, std::uint8_t v) { if (Inside(x, y)) Pixels[static_cast<size_t>(y * Width + x)] = v; }
};

// JPEG file data, kept as it is so that the PDF embeds it as JPEG.
struct TJpegData {
    std::string Bytes;
    int Width = 0, Height = 0;  // the picture's own size in pixels
};

// A picture with transparency (a seal): 8-bit red, green, blue and alpha per pixel, the alpha
// not multiplied into the colours; alpha 0 lets the page show through.
struct TRgbaImage {
    int Width = 0, Height = 0;
    std::vector<std::uint8_t> Pixels;  // row-major, 4 bytes a pixel, Width * Height * 4
};

// RGB colour, 0xRRGGBB.
using TColor = std::uint32_t;
inline constexpr TColor ColorBlack = 0x000000;
inline constexpr TColor ColorWhite = 0xFFFFFF;
inline constexpr TColor ColorSilver = 0xC0C0C0;

// How a text sits in its box.
enum class TAlign { Left, Right, Center };

// The kinds of page item. Each carries only its own fields; the box and the names are the item's.

// The ground of a printed band: its whole area in one colour.
struct TBandFill {
    TColor Color = ColorWhite;
    bool operator==(const TBandFill&) const = default;
};

// A rectangle: a fill (unless NoFill) and an outline on pixel centres, covering columns X..X+W-1
// and rows Y..Y+H-1.
struct TBoxItem {
    TColor FillColor = ColorWhite;
    bool NoFill = false;
    TColor OutlineColor = ColorBlack;
    int OutlineWidth = 1;
    bool operator==(const TBoxItem&) const = default;
};

// A horizontal rule: Width pixels thick (one at least) from the top of the box, W long.
struct TRuleItem {
    TColor Color = ColorBlack;
    int Width = 1;
    bool operator==(const TRuleItem&) const = default;
};

// A text in its final box (after auto-size).
struct TTextItem {
    std::string Text;               // UTF-8
    std::string FontName;           // the layout's face name, e.g. "宋体"
    double FontSize = 9;            // points
    bool Bold = false;
    TColor TextColor = ColorBlack;
    TAlign Alignment = TAlign::Left;
    bool WordWrap = false;          // wrap inside W (fixed-size boxes that hold two lines or more)
    bool Opaque = true;             // paint the ground first
    TColor GroundColor = ColorWhite;
    bool Clip = false;              // clip the text to its box (fixed-size boxes)
    double Scale = 1;               // horizontal scale of the glyphs: below 1 when condensed to fit
    bool operator==(const TTextItem&) const = default;
};

// A picture scaled to the box: a bitmap of its own pixels, JPEG data, or a picture with
// transparency that lets what lies under it show.
struct TImageItem {
    std::shared_ptr<const TBitmap> Bitmap;
    std::shared_ptr<const TJpegData> Jpeg;
    std::shared_ptr<const TRgbaImage> Rgba;
    bool operator==(const TImageItem&) const = default;
};

// Whoever reads items handles every kind: std::visit over a new kind fails to compile until it does.
using TPageItemContent = std::variant<TBandFill, TBoxItem, TRuleItem, TTextItem, TImageItem>;

struct TPageItem {
    std::string Band;     // name of the band that printed it
    std::string Element;  // name of the element (empty for a band's fill)
    int X = 0, Y = 0, W = 0, H = 0;  // box in report pixels, printable-area relative
    TPageItemContent Content;

    template <class T> bool Is() const { return std::holds_alternative<T>(Content); }
    // The item's own fields; reading them as another kind throws std::bad_variant_access.
    const TBandFill& AsFill() const { return std::get<TBandFill>(Content); }
    const TBoxItem& AsBox() const { return std::get<TBoxItem>(Content); }
    const TRuleItem& AsRule() const { return std::get<TRuleItem>(Content); }
    const TTextItem& AsText() const { return std::get<TTextItem>(Content); }
    const TImageItem& AsImage() const { return std::get<TImageItem>(Content); }
    TBandFill& AsFill() { return std::get<TBandFill>(Content); }
    TBoxItem& AsBox() { return std::get<TBoxItem>(Content); }
    TRuleItem& AsRule() { return std::get<TRuleItem>(Content); }
    TTextItem& AsText() { return std::get<TTextItem>(Content); }
    TImageItem& AsImage() { return std::get<TImageItem>(Content); }
    bool operator==(const TPageItem&) const = default;
};

struct TPage {
    int Number = 1;  // from 1
    std::vector<TPageItem> Items;
};

// What the document is: the PDF's metadata. Empty fields are left out.
struct TDocumentInfo {
    std::string Title;    // the document's name
    std::string Subject;
    std::string Author;   // the company that sends it
    std::string Creator;  // the program and its version
    // The document's own ID (date, dash, ten base-32 characters: "20270104-K7Q2M9XW4P"), kept
    // with the archived copy and printed on a reprint; empty when the document has none.
    std::string DocumentId;
};

struct TPageModel {
    // Paper and margins in tenths of a millimetre.
    int PaperWidth = 2100, PaperLength = 2970;
    int LeftMargin = 50, TopMargin = 100;
    std::vector<TPage> Pages;
    TDocumentInfo Info;
    // What composition had to do to a value that did not fit its room (one message each, UTF-8,
    // naming the element and the whole value). The run reports them; they never fail it.
    std::vector<std::string> Warnings;
};
