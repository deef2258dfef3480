// Reading key=value lines: the company profile, a mass run's --config file, the relay's
// credentials. A UTF-8 byte-order mark may open the text, lines end in LF or CR LF, and blank
// lines and lines whose first character is '#' are skipped. What a line means (which keys there
// are, a repeated key, a line without '=') is for its caller to judge and to word.
#pragma once

#include <functional>
#include <string_view>

#include "TText.h"

struct TKeyValueLine {
    int Number = 0;          // counted from 1, blank lines and comments included
    std::string_view Text;   // the line, its blanks trimmed off both ends
    bool HasEquals = false;  // the line holds a '='; without one, Key and Value are empty
    std::string_view Key;    // what stands before the first '=', its blanks trimmed off
    std::string_view Value;  // what stands after it, as written (the end of the line left out)
    bool Repeated = false;   // an earlier line gave the same key
};

struct TKeyValueRules {
    bool ByteOrderMark = true;              // a byte-order mark opening the text is skipped
    TBlanks Blanks = TBlanks::SpaceAndTab;  // trimmed off the line and the key
};

// Calls each for every line that is neither blank nor a comment, in order; the lines are views
// into text, nothing of it is copied (it may hold secrets). A line counts as given, for Repeated,
// once each has returned for it.
void ReadKeyValueLines(std::string_view text, const TKeyValueRules& rules,
                       const std::function<void(const TKeyValueLine&)>& each);
