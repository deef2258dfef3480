// Small makers that let a layout read like its table: one line per element.
#pragma once

#include <memory>
#include <string>

#include "../engine/TQuickRep.h"

namespace layout {

// A label; font none = the band's / report's font.
inline TQRLabel* Label(TQRBand* band, const std::string& name, int left, int top, int width, int height,
                       const std::string& caption, std::optional<TFont> font = std::nullopt,
                       TAlignment alignment = TAlignment::taLeftJustify, bool autoSize = true,
                       TColor ground = clWhite) {
    auto* l = band->Make<TQRLabel>(name, left, top, width, height);
    l->Caption = caption;
    l->Font = std::move(font);
    l->Alignment = alignment;
    l->AutoSize = autoSize;
    l->Color = ground;
    return l;
}

// A rectangle with a black 1-px outline and a white (or given) fill.
inline TQRShape* Rect(TQRBand* band, const std::string& name, int left, int top, int width, int height,
                      TColor fill = clWhite) {
    auto* s = band->Make<TQRShape>(name, left, top, width, height);
    s->Shape = TShapeType::qrsRectangle;
    s->BrushColor = fill;
    return s;
}

// A horizontal 1-px rule.
inline TQRShape* HLine(TQRBand* band, const std::string& name, int left, int top, int width, int height = 1) {
    auto* s = band->Make<TQRShape>(name, left, top, width, height);
    s->Shape = TShapeType::qrsHorLine;
    return s;
}

// A data-bound text: fixed size, word wrap on, white ground.
inline TQRDBText* DBText(TQRBand* band, const std::string& name, int left, int top, int width, int height,
                         const TReportDataSource* source, const std::string& field,
                         TAlignment alignment = TAlignment::taCenter) {
    auto* t = band->Make<TQRDBText>(name, left, top, width, height);
    t->DataSet = source;
    t->DataField = field;
    t->Alignment = alignment;
    return t;
}

inline TFont Font(const std::string& name, double size, bool bold = false, TColor color = clBlack) {
    return TFont{name, size, bold, color};
}

}  // namespace layout
