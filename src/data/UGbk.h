// GBK text: the double-byte structure and the conversion to UTF-8.
#pragma once

#include <string>
#include <string_view>

// A byte 0x81..0xFE that begins a GBK character takes the next byte with it.
constexpr bool IsGbkLeadByte(char c) {
    auto b = static_cast<unsigned char>(c);
    return b >= 0x81 && b <= 0xFE;
}

// Length in bytes (1 or 2) of the GBK character that begins at byte i of text; a lead byte at
// the very end stands alone.
inline size_t GbkCharLength(std::string_view text, size_t i) {
    return IsGbkLeadByte(text[i]) && i + 1 < text.size() ? 2 : 1;
}

// True when byte i of text begins a double-byte GBK character, judged from the start of the text.
bool IsGbkLeadByteAt(std::string_view text, size_t i);

// Where the character that begins at byte i of text ends: GBK's one- and two-byte characters,
// and GB18030's four-byte ones (a lead byte, a digit, a lead byte, a digit: the rare ideographs of
// Extension B and later, and the other scripts), which a line cut must keep whole.
size_t GbkCharacterEnd(std::string_view text, size_t i);

// GBK to UTF-8; an invalid byte becomes U+FFFD, never an error. Decoded as GB18030, which reads
// every GBK code the same way and also the codes glibc's GBK table lacks (the euro at A2E3, the
// user-defined areas); the single byte 0x80 reads as the euro sign, as job files use it.
std::string GbkToUtf8(std::string_view gbk);

// UTF-8 to GBK (for tests, examples and the command line's delimiter and quote), encoded as
// GB18030 so that a character GBK lacks (a rare ideograph, a user-defined one) is written as the
// reader reads it; invalid UTF-8 becomes '?'.
std::string Utf8ToGbk(std::string_view utf8);
