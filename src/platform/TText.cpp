#include "TText.h"

#include <cstring>

namespace {

bool IsBlank(char c, TBlanks blanks) {
    switch (blanks) {
        case TBlanks::SpaceAndTab: return c == ' ' || c == '\t';
        case TBlanks::SpaceTabAndReturn: return c == ' ' || c == '\t' || c == '\r';
        case TBlanks::SpaceAndControls: return static_cast<unsigned char>(c) <= 32;
    }
    return false;
}

}  // namespace

std::string_view Trim(std::string_view text, TBlanks blanks) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin], blanks)) ++begin;
    while (end > begin && IsBlank(text[end - 1], blanks)) --end;
    return text.substr(begin, end - begin);
}

bool IsUtf8(std::string_view text, TNulBytes nul) {
    if (nul == TNulBytes::Refused && !text.empty() && std::memchr(text.data(), '\0', text.size())) return false;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size(), i = 0;
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) { ++i; continue; }
        size_t len;
        unsigned min;
        unsigned cp;
        if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; min = 0x80; }
        else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; min = 0x800; }
        else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; min = 0x10000; }
        else return false;
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}
