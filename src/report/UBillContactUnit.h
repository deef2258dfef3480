// The contact-change card, the mailing block and the cut line of a mailed bill's title band.
#pragma once

#include <string>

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
private:
    TBitmap& Bitmap;
    int PenX = 0, PenY = 0;
};

// Dashes of 8 px and gaps of 4 px (oblique lines: short steps), as the card and cut line need.
void DrawDashedLine(TCanvas& canvas, TPoint from, TPoint to);

class TBillContactUnit {
public:
    TBillContactUnit(const TBillPrintStorage& store, int build, bool withNotes);
    ~TBillContactUnit();  // frees every registered control, taking it off its band
    void PlaceOn(TQRBand* band);
    // ... registry, labels and images: see UBillContactUnit.cpp
};
