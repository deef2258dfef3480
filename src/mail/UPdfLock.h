// Encrypts a finished PDF for one customer with libqpdf: AES-256 (the PDF security handler of
// revision 6), the customer's password to open it, an owner password that only the company holds
// (or none that anybody holds); printing (at full quality), copying text and screen readers are
// allowed, changing the document (editing, annotating, filling forms, assembling pages) is not.
#pragma once

#include <string>
#include <string_view>

#include "../platform/TSecretMemory.h"

// The owner password from a file (its first line, without the line end) that only its owner can
// read; see ReadPrivateFile. Throws EMailError when the file is refused or holds no password.
TSecretString ReadOwnerPassword(const std::string& path);

// A password as this security handler takes it (SASLprep, RFC 4013, as PDF readers apply it to
// what is typed): spaces other than U+0020 (the ideographic space U+3000 among them) become
// U+0020, characters commonly mapped to nothing (soft hyphen, zero-width joiners, variation
// selectors, byte-order mark) are dropped, then NFKC: full-width letters and digits become the
// ASCII ones. A reader that applies SASLprep then opens the file with either form typed.
TSecretString PreparePdfPassword(std::string_view utf8);

// Returns the encrypted copy of the PDF. userPassword opens it (UTF-8, not empty); ownerPassword
// lifts the restrictions: when empty, a random one (256 bits) is made for this document alone and
// forgotten. Both are prepared with PreparePdfPassword. The document's file identifier is new for
// each call. Throws EMailError when the PDF cannot be read or written (qpdf's reason, naming
// `what`, never a password); a PDF qpdf has to repair to read is refused rather than sent in its
// repaired form.
// The passwords given and those prepared from them stay out of core dumps; qpdf's own copies of
// them, and the keys it derives, are on its heap until the call returns.
std::string EncryptPdf(std::string_view pdf, std::string_view userPassword, std::string_view ownerPassword,
                       const std::string& what = "PDF");
