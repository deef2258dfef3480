// The contact-change card, the mailing block and the cut line of a mailed bill's title band.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../engine/TLayoutModel.h"

class TBillPrintStorage;

struct TPoint { int X = 0, Y = 0; };

// Draws one-pixel lines on a bitmap: a pen that moves to a point, and a line from the pen to
// another point (the end point itself left out) that takes the pen along.
class TPixelCanvas {
public:
    explicit TPixelCanvas(TBitmap& bitmap) : Bitmap(bitmap) {}
    void MovePenTo(int x, int y) { AtX = x; AtY = y; }
    void DrawLineTo(int x, int y);  // draws from the pen to (x, y), the end excluded; moves the pen
    std::uint8_t Ink = 0;           // grey level of the lines
private:
    TBitmap& Bitmap;
    int AtX = 0, AtY = 0;
};

// Dashes of 8 px and gaps of 4 px (oblique lines: short steps), as the card and cut line need.
// Horizontal and vertical lines run forward only: one whose end lies before its start draws nothing.
void DrawDashedLine(TPixelCanvas& canvas, TPoint from, TPoint to);

class TBillContactUnit {
public:
    static constexpr int MaxControls = 101;
    static constexpr int MaxRowLabels = 11;
    static constexpr int MaxLineImages = 11;
    // The mailing block's lines are cut every 34 bytes, and its column is that wide.
    static constexpr int MailingColumnBytes = 34;
    // The card's name lines are cut every 30 bytes; the card holds two.
    static constexpr int CardNameBytes = 30;
    static constexpr int CardNameLines = 2;
    // The address and the addressee share the six lines under the postcode: seven lines in all,
    // the most the envelope's window shows. Each takes up to four.
    static constexpr int MailingLines = 6;
    static constexpr int MostFieldLines = 4;

    // build 1 makes every control (not yet on a band); any other value makes nothing.
    TBillContactUnit(const TBillPrintStorage& store, int build, bool withNotes);
    ~TBillContactUnit();  // frees every registered control, taking it off its band
    TBillContactUnit(const TBillContactUnit&) = delete;
    TBillContactUnit& operator=(const TBillContactUnit&) = delete;

    // Hands every registered control, in registration order, to the band (which then owns it).
    void PlaceOn(TBand* band);

    // The registry, in registration order.
    int ControlCount = 0;

    // The data labels (those of the second and third lines may be none).
    TLabel* PostcodeLabel = nullptr;
    TLabel* AddressLine1 = nullptr;
    TLabel* AddresseeLine1 = nullptr;
    TLabel* NameLine1 = nullptr;
    TLabel* AccountLabel = nullptr;
    TLabel* AddresseeLine2 = nullptr;
    TLabel* AddresseeLine3 = nullptr;
    TLabel* NameLine2 = nullptr;       // all the rest of the name: the card holds two lines
    TLabel* AddressLine2 = nullptr;
    TLabel* AddressLine3 = nullptr;
    TLabel* AddressLine4 = nullptr;    // an address that three lines do not hold
    TLabel* AddresseeLine4 = nullptr;
    TPicture* CardFrame = nullptr;
    TLabel* CardTitle = nullptr;
    std::array<TLabel*, MaxRowLabels> RowLabels{};   // card row captions, then the note lines
    std::array<TPicture*, MaxLineImages> LineImages{};  // writing lines, then the cut line
    int LineImageCount = 0;
    int RowLabelCount = 0;

    // Cuts GBK text into lines of `width` bytes where a line may begin by the rules of Chinese
    // typesetting (LineStarts): each line takes the characters that begin before its cut, up to
    // the last place a line may begin; a run that cannot break is cut where the width runs out (a
    // character of two or four bytes at the cut stays whole). A four-byte character counts as
    // wide as it prints (a rare ideograph two bytes, a letter of the other scripts one, a
    // combining mark none). The last of `lines` lines takes all the rest. Returns the GBK pieces:
    // one at least, `lines` at most.
    static std::vector<std::string> SplitText(const std::string& gbk, int width, int lines = 3);

    // A field of the mailing block in at most `most` lines of the column: at the design size when
    // they hold it, otherwise condensed (its lines made as much longer) in steps of 5 % down to
    // the narrowest legible text. No lines when even that does not hold it.
    struct TBlockLines {
        std::vector<std::string> Lines;  // GBK
        double Scale = 1;
    };
    static TBlockLines FitBlockLines(const std::string& gbk, int most);

private:
    void Build(bool withNotes);
    void MakeLabels();
    void AddCard(int left, int top, int width, int height, int rowStep);
    void AddCardRow(int x, int y, const std::string& caption, int lineCount, int lineWidth, TLabel* value);
    void AddMailingBlock(int x, int y, int lineStep);
    // Makes one label per line of a mailing block field, at most `most`; a field that does not fit
    // even condensed fails the document (a cut address is a wrong address).
    void MakeBlockLines(const std::string& gbk, int most, std::array<TLabel**, MostFieldLines> lines,
                        const std::string& name, const std::string& subject);
    void Register(TReportElement* control, int left, int top, int width, int height);

    TLabel* NewLabel(const std::string& name, const std::string& utf8Caption);
    TPicture* NewImage(const std::string& name);
    TPicture* NewLineImage();
    // Gives the picture its bitmap: white, with these dashed lines (DrawDashedLine).
    void DrawDashes(TPicture* image, std::initializer_list<std::pair<TPoint, TPoint>> lines);

    std::array<TReportElement*, MaxControls> Controls{};
    // Controls made and not yet handed to a band; PlaceOn moves them to the band.
    std::vector<std::unique_ptr<TReportElement>> Unplaced;
    TBand* Band = nullptr;  // the band the controls were placed on
    std::map<std::vector<int>, int> DashUses;  // the unit's dashed bitmaps, by size and lines
    const TBillPrintStorage& Storage;
};
