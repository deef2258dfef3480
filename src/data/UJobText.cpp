#include "data/UJobText.h"

#include "data/UGbk.h"
#include "platform/TText.h"

// Job text is GBK. A byte 0x81..0xFE that begins a character takes the next byte with it, and
// every search below walks the text character by character from a point where a character
// begins, so the second byte of a Chinese character is never taken for a delimiter, a quote or a
// blank. Where the cutting rules speak of "the character before the delimiter", "the character
// after it" and "the last character" they mean a whole character, one or two bytes: a malformed
// line then still yields values of whole characters. Limits (300 bytes a column) count bytes.

namespace {

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when the characters of `what` stand at i (a character start) and end where a character of
// the text ends. Single-byte letters may be compared without regard to case.
bool MatchAt(std::string_view text, size_t i, std::string_view what, bool ignoreCase) {
    if (what.empty() || what.size() > text.size() - i) return false;
    if (what.size() == 1) {  // a quote or delimiter of one byte: every character of a line meets it
        if (IsGbkLeadByte(text[i]) && i + 1 < text.size()) return false;
        return ignoreCase ? FoldAscii(text[i]) == FoldAscii(what[0]) : text[i] == what[0];
    }
    size_t k = 0;
    while (k < what.size()) {
        size_t length = GbkCharLength(text, i + k);
        if (k + length > what.size()) return false;
        if (length == 1) {
            char a = text[i + k], b = what[k];
            if (ignoreCase ? FoldAscii(a) != FoldAscii(b) : a != b) return false;
        } else if (text.compare(i + k, 2, what.substr(k, 2)) != 0) {
            return false;
        }
        k += length;
    }
    return true;
}

// A quote or delimiter looked for at each character of a line; one of one byte (the usual case)
// is compared as a byte, without a call.
struct TMark {
    TMark(std::string_view what, bool ignoreCase)
        : What(what), IgnoreCase(ignoreCase), Byte(what.size() == 1),
          Folded(what.empty() ? '\0' : ignoreCase ? FoldAscii(what[0]) : what[0]) {}
    bool At(std::string_view text, size_t i) const {
        if (!Byte) return MatchAt(text, i, What, IgnoreCase);
        if (i >= text.size() || (IsGbkLeadByte(text[i]) && i + 1 < text.size())) return false;
        return (IgnoreCase ? FoldAscii(text[i]) : text[i]) == Folded;
    }
    std::string_view What;
    bool IgnoreCase, Byte;
    char Folded;
};

std::string_view TrimView(std::string_view text) { return Trim(text, TBlanks::SpaceAndControls); }

// Every occurrence of the quote character goes, letters compared without regard to case.
std::string RemoveQuotes(std::string_view text, std::string_view quote) {
    if (quote.empty()) return std::string(text);
    const TMark mark(quote, true);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (mark.At(text, i)) {
            i += quote.size();
            continue;
        }
        size_t length = GbkCharLength(text, i);
        out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

}  // namespace

std::string TrimText(std::string_view text) { return std::string(TrimView(text)); }

TQuotingWalk WalkQuoting(std::string_view line, std::string_view d, std::string_view q) {
    using TProblem = TQuotingWalk::TProblem;
    const TMark quote(q, true), delimiter(d, false);
    if (!quote.At(line, 0)) return {TProblem::NoOpeningQuote, 1};
    size_t i = q.size();
    int field = 1;
    for (;;) {
        // Inside a value: up to its closing quote.
        bool delimiterInside = false;
        while (i < line.size() && !quote.At(line, i)) {
            if (delimiter.At(line, i)) delimiterInside = true;
            i += GbkCharLength(line, i);
        }
        if (i >= line.size()) return {TProblem::Unclosed, field};
        if (delimiterInside) return {TProblem::DelimiterInside, field};
        i += q.size();
        if (i == line.size()) return {};
        if (!delimiter.At(line, i)) return {TProblem::NoDelimiterAfter, field};
        i += d.size();
        ++field;
        if (!quote.At(line, i)) return {TProblem::NotOpened, field};
        i += q.size();
    }
}

char RecordType(std::string_view line) {
    // A line that begins with a double-byte character holds half of it in its second byte: no type.
    if (line.size() < 2 || IsGbkLeadByte(line[0])) return 0;
    return line[1];
}

std::string RemoveBlanks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t length = GbkCharLength(text, i);
        if (!(length == 1 && text[i] == ' ')) out.append(text.substr(i, length));
        i += length;
    }
    return out;
}


namespace {

// Walks a record line's fields by the cutting rules: `field(body, last)` takes each field's text
// trimmed, its closing character dropped, the quotes still in it (the last field keeps them).
template <class TField>
void WalkFields(std::string_view line, std::string_view delimiter, TField&& field) {
    std::string_view rest = line;
    while (!rest.empty()) {
        // The first delimiter, and where the character before it begins.
        constexpr size_t None = std::string_view::npos;
        size_t found = None, previous = None;
        if (delimiter.size() == 1 && !IsGbkLeadByte(delimiter[0])) {
            const char d = delimiter[0];
            for (size_t i = 0; i < rest.size(); i += GbkCharLength(rest, i)) {
                if (rest[i] == d) {
                    found = i;
                    break;
                }
                previous = i;
            }
        } else {
            for (size_t i = 0; i < rest.size(); i += GbkCharLength(rest, i)) {
                if (MatchAt(rest, i, delimiter, false)) {
                    found = i;
                    break;
                }
                previous = i;
            }
        }
        if (found == None) {
            // The last field: its closing character dropped, trimmed, quotes inside it kept.
            field(TrimView(rest.substr(0, previous)), true);
            break;
        }
        // The field ends before the character that precedes the delimiter.
        std::string_view body = previous == None ? std::string_view() : rest.substr(0, previous);
        field(TrimView(body), false);
        // Past the delimiter and the character after it.
        size_t next = found + delimiter.size();
        if (next < rest.size()) next += GbkCharLength(rest, next);
        rest = TrimView(rest.substr(next));
    }
}

}  // namespace

std::vector<std::string> CutFields(std::string_view line, std::string_view delimiter, std::string_view quoteChar,
                                   int* lastFieldIndex) {
    std::vector<std::string> fields;
    int last = -1;
    WalkFields(line, delimiter, [&](std::string_view body, bool isLast) {
        if (isLast) {
            fields.emplace_back(body);
            last = static_cast<int>(fields.size()) - 1;
        } else {
            fields.push_back(RemoveQuotes(body, quoteChar));
        }
    });
    if (lastFieldIndex) *lastFieldIndex = last;
    return fields;
}

std::vector<size_t> FieldSizes(std::string_view line, std::string_view delimiter, std::string_view quoteChar) {
    std::vector<size_t> sizes;
    WalkFields(line, delimiter, [&](std::string_view body, bool isLast) {
        size_t size = body.size();
        const TMark quote(quoteChar, true);
        if (!isLast && !quoteChar.empty())
            for (size_t i = 0; i < body.size();) {
                if (quote.At(body, i)) {
                    size -= quoteChar.size();
                    i += quoteChar.size();
                } else {
                    i += GbkCharLength(body, i);
                }
            }
        sizes.push_back(size);
    });
    return sizes;
}
