// Reads a PDF back for tests: pages and their sizes, fonts and whether they are embedded, text
// with positions, and pages rasterised to grey pixels. Positions are in millimetres from the
// page's top-left corner; pages are numbered from 1, as printed.
//
//   TPdfDoc pdf(path);
//   EXPECT_EQ(pdf.PageCount(), 2);
//   auto boxes = pdf.Find(1, "基金账户余额证明书");       // one box per occurrence
//   EXPECT_NEAR(boxes[0].X, 19.0, 0.3);
//   EXPECT_TRUE(pdf.AllFontsEmbedded());
//   TPdfRaster r = pdf.Raster(1, 150);                   // 255 white .. 0 black
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct TPdfBox {
    double X = 0, Y = 0, W = 0, H = 0;  // mm, from the page's top-left corner
    double Right() const { return X + W; }
    double Bottom() const { return Y + H; }
};

// One character of the page's text layer with its box and font.
struct TPdfChar {
    std::string Text;      // UTF-8, one character
    TPdfBox Box;
    std::string FontName;  // as the PDF names it, e.g. "ABCDEF+AR PL UMing CN"
    double FontSize = 0;   // points
};

// A run of characters without blanks on one line, or a whole line.
struct TPdfWord {
    std::string Text;
    TPdfBox Box;  // union of the characters' boxes
};

struct TPdfFont {
    std::string Name;
    std::string Type;  // "TrueType", "Type 3", "CID TrueType", ...
    bool Embedded = false;
    bool Subset = false;
};

// A page rasterised on white: one grey byte per pixel (255 white, 0 black).
struct TPdfRaster {
    int Width = 0, Height = 0;
    double Dpi = 0;
    std::vector<std::uint8_t> Pixels;
    std::uint8_t At(int x, int y) const { return Pixels[static_cast<size_t>(y) * static_cast<size_t>(Width) + static_cast<size_t>(x)]; }
    // Pixel position of a length in mm from the page's edge.
    int Px(double mm) const { return static_cast<int>(mm * Dpi / 25.4); }
    // Number of pixels darker than the threshold inside a box in mm (clipped to the page).
    int Ink(const TPdfBox& mm, std::uint8_t threshold = 160) const;
    // Writes a PGM image (for looking at a failing case by eye).
    void SavePgm(const std::string& path) const;
};

class TPdfDoc {
public:
    // Opens a PDF file; throws std::runtime_error when it cannot be read.
    explicit TPdfDoc(const std::string& path);
    ~TPdfDoc();
    TPdfDoc(const TPdfDoc&) = delete;
    TPdfDoc& operator=(const TPdfDoc&) = delete;

    int PageCount() const;
    double PageWidthMm(int page) const;
    double PageHeightMm(int page) const;

    // All text of the page as poppler extracts it (lines separated by '\n').
    std::string Text(int page) const;
    // Every occurrence of the text on the page (matched within one line), one box each.
    std::vector<TPdfBox> Find(int page, const std::string& utf8) const;
    // Characters, words (split at blanks) and lines of the page's text, in reading order.
    std::vector<TPdfChar> Chars(int page) const;
    std::vector<TPdfWord> Words(int page) const;
    std::vector<TPdfWord> Lines(int page) const;

    std::vector<TPdfFont> Fonts() const;
    bool AllFontsEmbedded() const;

    // The document information: title, subject, author, creator; and whether it has a creation date.
    struct TInfo {
        std::string Title, Subject, Author, Creator;
        bool HasCreationDate = false;
    };
    TInfo Info() const;

    TPdfRaster Raster(int page, double dpi) const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> Impl;
};
