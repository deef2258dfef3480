// Text measurement in report pixels (96 per inch), with the layouts the painter then draws.
#pragma once

#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <unordered_map>
#include <vector>

#include "TFontSystem.h"
#include "TPageModel.h"

typedef struct _PangoContext PangoContext;
typedef struct _PangoLayout PangoLayout;
typedef struct _PangoRectangle PangoRectangle;
typedef struct _PangoTabArray PangoTabArray;
typedef struct _PangoAttrList PangoAttrList;
typedef struct _PangoFont PangoFont;
typedef struct _GSList GSList;

// A text shaped on one line, exactly as pango lays out an unwrapped line, without a layout (a new
// layout makes pango work out the font metrics of every face it meets by laying out a sample
// sentence, and the outlines of every glyph): its runs in visual order, glyph items (PangoGlyphItem)
// whose items index into Text.
struct TShapedLine {
    std::string Text;
    GSList* Runs = nullptr;
    int Width = 0;          // logical width, pango units: the glyphs' advances
    int Top = 0;            // logical top relative to the baseline (minus the ascent), pango units
    int Height = 0;         // logical height, pango units
    bool Whole = true;      // false: the text takes further lines (it holds a line break)
    // The ink extents, worked out the first time they are asked for (InkExtents).
    mutable bool InkKnown = false;
    mutable int InkX = 0, InkY = 0, InkWidth = 0, InkHeight = 0;
    TShapedLine() = default;
    ~TShapedLine();
    TShapedLine(const TShapedLine&) = delete;
    TShapedLine& operator=(const TShapedLine&) = delete;
};

// The narrowest a text is condensed to: 60 % of its design width. Narrower glyphs would no
// longer read reliably; a value that does not fit even so is cut visibly instead.
inline constexpr double MinTextScale = 0.6;

// How a value fits the room it has. A value is never altered: it prints whole at its design size
// when it fits; otherwise whole and condensed (its glyphs narrowed, their height kept) until it
// fits, down to MinTextScale; only a value that does not fit even then is cut, and visibly so:
// its beginning followed by "…".
struct TTextFit {
    std::string Text;   // what prints: the whole value, or its beginning and "…" when Cut
    double Scale = 1;   // horizontal scale of the glyphs, MinTextScale .. 1
    bool Cut = false;
    double Width = 0;   // the printed width of its widest line, in report pixels
};

// Measures texts as the painter will draw them, in report pixels.
class TTextMeasurer {
public:
    TTextMeasurer();
    ~TTextMeasurer();
    TTextMeasurer(const TTextMeasurer&) = delete;
    TTextMeasurer& operator=(const TTextMeasurer&) = delete;

    // Width of the text on one line, in report pixels (rounded up).
    int TextWidth(const std::string& utf8, const TTextStyle& style);
    // The same width unrounded.
    double ExactWidth(const std::string& utf8, const TTextStyle& style);
    // Height of one text line, in report pixels (rounded up).
    int LineHeight(const TTextStyle& style);
    // Fits a text on one line into `room` pixels, never wider than `scale` of its design width.
    TTextFit FitLine(const std::string& utf8, const TTextStyle& style, double room, double scale = 1);
    // Fits a text into a box `width` pixels wide that holds `lines` lines: wrapped only where a
    // line may break (between Chinese characters, at blanks; never inside a number, a code or a
    // Latin word, and never with a hyphen), condensed when it needs more lines or a wider line.
    TTextFit FitBox(const std::string& utf8, const TTextStyle& style, double width, int lines,
                    TAlign alignment, double scale = 1);
    // The characters of a text that no face of the font system has, each once, in the order they
    // first appear: they print as the fallback's box with the code point in it.
    std::vector<char32_t> MissingCharacters(const std::string& utf8, const TTextStyle& style);
    // The wrap width of a box `width` pixels wide whose text prints at `scale`: the condensed
    // glyphs are laid out at their design size in a wider line.
    static double WrapWidth(double width, double scale) { return width / scale; }
    // A width up to the next whole pixel, allowing for pango's rounding of every advance to
    // 1/1024 px (nine 18.667-px glyphs make 168 px, not 169).
    static int WholePixels(double width);

    // A text shaped on one line in a style at 96 dpi, once and kept: painting and the PDF use
    // the lines that measuring made. Owned by the measurer; valid until the next call of Line.
    const TShapedLine& Line(const std::string& utf8, const TTextStyle& style);
    // The ink extents of a shaped line in pango units relative to the left end of its baseline
    // (these need the glyphs' outlines).
    static void InkExtents(const TShapedLine& line, PangoRectangle* ink);
    // True when the text takes one line in a box wrapPixels wide: then its wrapped layout is its
    // shaped line, aligned in the box.
    bool FitsOneLine(const TShapedLine& line, double wrapPixels) const;
    // The first line of a text wrapped in wrapWidth pixels, as a shaped line.
    const TShapedLine& BoxLine(const std::string& utf8, const TTextStyle& style, double wrapWidth, TAlign alignment);

    // The one-line layout of a text in a style at 96 dpi, shaped once and kept. Owned by the
    // measurer; do not change it. Valid until the next call of Layout or BoxLayout.
    PangoLayout* Layout(const std::string& utf8, const TTextStyle& style);
    // The same, wrapped in wrapWidth pixels (negative: one line) and aligned in it.
    PangoLayout* BoxLayout(const std::string& utf8, const TTextStyle& style, double wrapWidth, TAlign alignment);

private:
    void ClearLayouts();
    // Keeps a wrapped layout from breaking its lines where the rules of Chinese typesetting do not
    // let a line begin, though pango's own line breaking would.
    void KeepBreaksToTheRules(PangoLayout* layout, const std::string& utf8);
    // True when the text, wrapped at `scale`, takes at most `lines` lines, none wider than the box.
    bool FitsBox(const std::string& utf8, const TTextStyle& style, double width, int lines, TAlign alignment,
                 double scale, double* widest);
    // Shapes a text as one line: by itemizing and shaping it as a layout would, or, for a text a
    // layout treats differently (line breaks, tabs, right-to-left), from its layout's first line.
    void Shape(const std::string& utf8, const TTextStyle& style, TShapedLine& line);
    // Takes a layout's line as a shaped line.
    void CopyLine(PangoLayout* layout, TShapedLine& line, const TTextStyle& style);
    // A shaped line's logical top and height, from its runs' fonts.
    void LineExtents(TShapedLine& line, const TTextStyle& style);
    // The logical top and bottom of a style's design face, pango units.
    std::pair<int, int> DesignExtents(const TTextStyle& style);
    // The logical top and height of a font's glyphs (the same for every glyph of a font).
    std::pair<int, int> FontExtents(PangoFont* font);
    void ClearLines();
    // The logical height of "Ag" in a style, pango units.
    int AgHeight(const TTextStyle& style);
    static constexpr size_t MaxLayouts = 4096;
    static constexpr size_t MaxLines = 16384;
    std::unordered_map<std::string, TShapedLine> Lines;
    std::unordered_map<PangoFont*, std::pair<int, int>> FontLogical;
    PangoContext* Ctx = nullptr;
    PangoTabArray* TabStops = nullptr;
    PangoAttrList* NoHyphens = nullptr;
    std::unordered_map<std::string, PangoLayout*> Layouts;
    std::map<std::tuple<std::string, double, bool>, int> Heights;
    std::string Key;  // the key of the text looked up last (TextKey)
};
