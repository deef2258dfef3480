// Small makers that let a layout read like its table: one line per element.
#pragma once

#include <memory>
#include <string>

#include "../engine/TLayoutModel.h"

namespace layout {

// A label; font none = the band's / report's font.
inline TLabel* Label(TBand* band, const std::string& name, int left, int top, int width, int height,
                       const std::string& caption, std::optional<TFont> font = std::nullopt,
                       TAlign alignment = TAlign::Left, bool autoSize = true,
                       TColor ground = ColorWhite) {
    auto* l = band->Make<TLabel>(name, left, top, width, height);
    l->Caption = caption;
    l->Font = std::move(font);
    l->Alignment = alignment;
    l->AutoSize = autoSize;
    l->Color = ground;
    return l;
}

// A rectangle with a black 1-px outline and a white (or given) fill.
inline TShape* Rect(TBand* band, const std::string& name, int left, int top, int width, int height,
                      TColor fill = ColorWhite) {
    auto* s = band->Make<TShape>(name, left, top, width, height);
    s->Kind = TShapeKind::Rectangle;
    s->FillColor = fill;
    return s;
}

// A horizontal 1-px rule.
inline TShape* HLine(TBand* band, const std::string& name, int left, int top, int width, int height = 1) {
    auto* s = band->Make<TShape>(name, left, top, width, height);
    s->Kind = TShapeKind::HorizontalLine;
    return s;
}

// A data-bound text: fixed size, word wrap on, white ground.
inline TFieldText* DBText(TBand* band, const std::string& name, int left, int top, int width, int height,
                         const TReportDataSource* source, const std::string& field,
                         TAlign alignment = TAlign::Center) {
    auto* t = band->Make<TFieldText>(name, left, top, width, height);
    t->Source = source;
    t->Field = field;
    t->Alignment = alignment;
    return t;
}

inline TFont Font(const std::string& name, double size, bool bold = false, TColor color = ColorBlack) {
    return TFont{name, size, bold, color};
}

}  // namespace layout
