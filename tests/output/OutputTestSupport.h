// What the output wing's tests share: the measurer, text items, a small one-page model and
// JPEG pictures made on the spot.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>
#include <string>

#include "JpegFixture.h"
#include "TestSupport.h"
#include "engine/TComposer.h"
#include "engine/TLayoutModel.h"
#include "engine/TPageModel.h"
#include "engine/TTextMeasurer.h"

namespace outputtest {

inline TTextMeasurer& Measurer() {
    static TTextMeasurer measurer;
    return measurer;
}

constexpr double MmPerPx = 25.4 / 96;

inline TPageItem TextItem(const std::string& name, int x, int y, int w, int h, const std::string& text) {
    TPageItem item;
    item.Content = TTextItem{};
    item.Band = "Band";
    item.Element = name;
    item.X = x;
    item.Y = y;
    item.W = w;
    item.H = h;
    item.AsText().Text = text;
    return item;
}

// A report of one page: a silver cell with a centred heading, a left label, a right label.
inline TPageModel SmallModel() {
    TReport report;
    auto* band = report.AddBand("QRBand2", TBandKind::Title, 300);
    auto* title = band->Make<TLabel>("lblTitle", 4, 7, 749, 20);
    title->Caption = "基金账户余额证明书";
    title->Font = TFont{"宋体", 14, true, ColorBlack};
    title->Alignment = TAlign::Center;
    title->AutoSize = false;
    band->Make<TLabel>("lblLeft", 98, 85, 49, 13)->Caption = "敬启者：";
    auto* right = band->Make<TLabel>("lblDate", 392, 219, 251, 13);
    right->Caption = "2014年08月12日";
    right->Alignment = TAlign::Right;
    right->AutoSize = false;
    auto* cell = band->Make<TShape>("QRShape1", 90, 120, 162, 33);
    cell->FillColor = ColorSilver;
    return ComposePages(report, Measurer());
}

// A text item of the given face and boldness, one line, left-aligned in a fixed box.
inline TPageItem FontItem(const std::string& name, int y, const std::string& text, bool bold, double scale = 1) {
    TPageItem item = TextItem(name, 20, y, 400, 16, text);
    item.AsText().FontName = "宋体";
    item.AsText().Bold = bold;
    item.AsText().Scale = scale;
    return item;
}

}  // namespace outputtest
