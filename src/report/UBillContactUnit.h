// The contact-change card, the mailing block and the cut line of a mailed bill's title band.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../engine/TQuickRep.h"

class TBillPrintStorage;

struct TPoint { int X = 0, Y = 0; };

// A drawing surface with a pen: move-to / line-to (end point excluded) on a bitmap.
class TCanvas {
public:
    explicit TCanvas(TBitmap& bitmap) : Bitmap(bitmap) {}
    void MoveTo(int x, int y) { PenX = x; PenY = y; }
    void LineTo(int x, int y);  // draws from the pen to (x, y), the end excluded; moves the pen
    std::uint8_t PenColor = 0;
    int PenPosX() const { return PenX; }
    int PenPosY() const { return PenY; }
private:
    TBitmap& Bitmap;
    int PenX = 0, PenY = 0;
};

// Dashes of 8 px and gaps of 4 px (oblique lines: short steps), as the card and cut line need.
// Horizontal and vertical lines run forward only: one whose end lies before its start draws nothing.
void DrawDashedLine(TCanvas& canvas, TPoint from, TPoint to);

class TBillContactUnit {
public:
    static constexpr int MaxControls = 101;
    static constexpr int MaxRowLabels = 11;
    static constexpr int MaxLineImages = 11;

    // build 1 makes every control (not yet on a band); any other value makes nothing.
    TBillContactUnit(const TBillPrintStorage& store, int build, bool withNotes);
    ~TBillContactUnit();  // frees every registered control, taking it off its band
    TBillContactUnit(const TBillContactUnit&) = delete;
    TBillContactUnit& operator=(const TBillContactUnit&) = delete;

    // Hands every registered control, in registration order, to the band (which then owns it).
    void PlaceOn(TQRBand* band);

    // The registry, in registration order.
    int ControlCount = 0;
    TReportElement* Control(int i) const { return Controls[static_cast<size_t>(i)]; }

    // The data labels (those of the second and third lines may be none).
    TQRLabel* PostcodeLabel = nullptr;
    TQRLabel* AddressLine1 = nullptr;
    TQRLabel* AddresseeLine1 = nullptr;
    TQRLabel* NameLine1 = nullptr;
    TQRLabel* AccountLabel = nullptr;
    TQRLabel* AddresseeLine2 = nullptr;
    TQRLabel* AddresseeLine3 = nullptr;
    TQRLabel* NameLine2 = nullptr;
    TQRLabel* NameLine3 = nullptr;
    TQRLabel* AddressLine2 = nullptr;
    TQRLabel* AddressLine3 = nullptr;
    TQRImage* CardFrame = nullptr;
    TQRLabel* CardTitle = nullptr;
    std::array<TQRLabel*, MaxRowLabels> RowLabels{};   // card row captions, then the note lines
    std::array<TQRImage*, MaxLineImages> LineImages{};  // writing lines, then the cut line
    int LineImageCount = 0;
    int RowLabelCount = 0;

    // Cuts GBK text into lines of `width` bytes (a double-byte character at the cut stays whole);
    // the third line takes all the rest. Returns the GBK pieces: one at least, three at most.
    static std::vector<std::string> SplitText(const std::string& gbk, int width);

private:
    void Build(bool withNotes);
    void MakeLabels();
    void AddCard(int left, int top, int width, int height, int rowStep);
    void AddCardRow(int x, int y, const std::string& caption, int lineCount, int lineWidth, TQRLabel* value);
    void AddMailingBlock(int x, int y, int lineStep);
    void SplitByBytes(const std::string& text, int width, TQRLabel*& line1, TQRLabel*& line2,
                      TQRLabel*& line3, const std::string& name);
    void Register(TReportElement* control, int left, int top, int width, int height);

    TQRLabel* NewLabel(const std::string& name, const std::string& utf8Caption);
    TQRImage* NewImage(const std::string& name);
    TQRImage* NewLineImage();
    static void MakeBitmap(TQRImage* image);

    std::array<TReportElement*, MaxControls> Controls{};
    // Controls made and not yet handed to a band; PlaceOn moves them to the band.
    std::vector<std::unique_ptr<TReportElement>> Unplaced;
    TQRBand* Band = nullptr;  // the band the controls were placed on
    const TBillPrintStorage& Storage;
};
