// GBK text: the double-byte structure and the conversion to UTF-8.
#pragma once

#include <string>
#include <string_view>

// True when byte i of text begins a double-byte GBK character, judged from the start of the text
// (a byte 0x81..0xFE that begins a character takes the next byte with it).
bool IsGbkLeadByteAt(std::string_view text, size_t i);

// GBK to UTF-8; an invalid byte becomes U+FFFD, never an error. Decoded as GB18030, which reads
// every GBK code the same way and also the codes glibc's GBK table lacks (the euro at A2E3, the
// user-defined areas); the single byte 0x80 reads as the euro sign, as job files use it.
std::string GbkToUtf8(std::string_view gbk);

// UTF-8 to GBK (for tests and examples); a character GBK lacks becomes '?'.
std::string Utf8ToGbk(std::string_view utf8);
