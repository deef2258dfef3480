// Note lines that carry a configured value (a hotline number, the web address) in the middle of
// a sentence: the words after the value are a label of their own and must follow it on paper.
#pragma once

#include "../engine/TLayoutModel.h"

class TTextMeasurer;

namespace noteline {

// The width an auto-sized label takes on paper: its text on one line, in its own font (the
// report's 宋体 9 pt when it has none).
int PrintedWidth(const TLabel& label, TTextMeasurer& measurer);

// Moves `next` to the right, when needed, so that it starts where `value` ends at the earliest:
// a value longer than its design box then neither hides under the words after it nor hides them.
void KeepClear(TLabel& next, const TLabel& value, TTextMeasurer& measurer);

// Places `next` exactly where `value` ends, keeping the gap the design left between them.
void Continue(TLabel& next, const TLabel& value, TTextMeasurer& measurer);

}  // namespace noteline
