// Plain checks on text bytes: trimming and well-formed UTF-8.
#pragma once

#include <string_view>

// The characters Trim takes off both ends of a text.
enum class TBlanks {
    SpaceAndTab,        // ' ' and '\t'
    SpaceTabAndReturn,  // ' ', '\t' and '\r'
    SpaceAndControls,   // every byte up to and including ' ' (the job file's rule)
};

std::string_view Trim(std::string_view text, TBlanks blanks);

// Whether a NUL byte counts as well-formed text.
enum class TNulBytes { Allowed, Refused };

// Whether text is well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool IsUtf8(std::string_view text, TNulBytes nul = TNulBytes::Allowed);
