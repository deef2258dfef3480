// Where a text may break into lines, by the rules of Chinese typesetting.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// For each character (code point) of a UTF-8 text, whether a line may begin with it. The breaks
// are pango's (the Unicode line breaking algorithm), and on top of them:
//  - no line begins with closing punctuation or a middle dot (，。、：；！？）》」』】 and their
//    half-width forms, ·), and none ends with opening punctuation (（《「『【);
//  - a run of figures and Latin letters, with the signs between them ("12.5%", "Mr./Miss./Mrs.",
//    "Co.,Ltd"), breaks only at its blanks;
//  - a form of address ("先生/女士") stays whole.
// Element 0 is always false: the text's first character begins its first line anyway.
std::vector<bool> LineStarts(const std::string& utf8);

// The characters (indexes into the text's code points) that pango's line breaking alone would let
// a line begin with but LineStarts does not: where a text that pango wraps must be kept from
// breaking.
std::vector<size_t> BreaksPangoAllowsAndTheRulesDoNot(const std::string& utf8);
