// The page model: composed pages of positioned items, in report pixels (96 per inch) relative to
// the top-left corner of the printable area (the page's margins are the painter's business).
// Items are in paint order: a later item paints over an earlier one. Tests read this as data.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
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

enum class TPageItemKind { Fill, Rect, HLine, Text, Image };

struct TPageItem {
    TPageItemKind Kind = TPageItemKind::Fill;
    std::string Band;     // name of the band that printed it
    std::string Element;  // name of the element (empty for a band's fill)
    int X = 0, Y = 0, W = 0, H = 0;  // box in report pixels, printable-area relative

    // Fill, Rect: fill colour (Rect: unless FillClear); Rect, HLine: outline / line colour.
    std::uint32_t FillColor = 0xFFFFFF;
    bool FillClear = false;
    std::uint32_t PenColor = 0x000000;
    int PenWidth = 1;

    // Text: the final box (after auto-size) and how the text sits in it.
    std::string Text;               // UTF-8
    std::string FontName;           // the layout's face name, e.g. "宋体"
    double FontSize = 9;            // points
    bool Bold = false;
    std::uint32_t TextColor = 0x000000;
    int Alignment = 0;              // 0 left, 1 right, 2 centre
    bool WordWrap = false;          // wrap inside W (fixed-size boxes only)
    bool Opaque = true;             // paint the ground (FillColor) first
    bool Clip = false;              // clip the text to its box (fixed-size boxes)

    // Image
    std::shared_ptr<const TBitmap> Bitmap;
    std::shared_ptr<const struct TJpegData> Jpeg;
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
