/*
 * Measures a caption in its own font and shifts the label that follows it by the result.
 */
#include "UBillNoteLine.h"

#include <algorithm>

#include "../engine/TTextMeasurer.h"

namespace noteline {

int PrintedWidth(const TLabel& label, TTextMeasurer& measurer) {
    const TFont font = label.Font.value_or(TFont{});
    return measurer.TextWidth(label.Caption, {font.Name, font.Size, font.Bold});
}

void KeepClear(TLabel& next, const TLabel& value, TTextMeasurer& measurer) {
    next.Left = std::max(next.Left, value.Left + PrintedWidth(value, measurer));
}

void Continue(TLabel& next, const TLabel& value, TTextMeasurer& measurer) {
    // Read before next.Left changes: a value at 15, 351 wide, with next at 366 gives gap 0, so a
    // printed width of 380 puts next at 395. A second call would take that shift for part of the
    // gap.
    const int designGap = next.Left - (value.Left + value.Width);
    next.Left = value.Left + PrintedWidth(value, measurer) + designGap;
}

}  // namespace noteline
