// The text rules of job records: cutting a record line into its fields, trimming, blanks.
// Texts are the job file's GBK bytes; every rule walks them a whole character at a time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Cuts a record line into its fields by the job file's rules (see the .cpp).
// lastFieldIndex, when given, receives the 0-based index of the field cut as the line's last one
// (the one without a delimiter after it), or -1 when the line ended after a delimiter.
std::vector<std::string> CutFields(std::string_view line, std::string_view delimiter, std::string_view quoteChar,
                                   int* lastFieldIndex = nullptr);

// The sizes in bytes of the fields CutFields cuts, without making them.
std::vector<size_t> FieldSizes(std::string_view line, std::string_view delimiter, std::string_view quoteChar);

// A record line's type: its second byte ("1" master, "2" to "6" detail). A line shorter than two
// bytes, or one that begins with a double-byte character, has none (0).
char RecordType(std::string_view line);

// How a record line keeps to its quoting: every value enclosed in the quote character, the
// delimiter and nothing else between a closing quote and the next opening one, nothing after the
// last closing quote. Field numbers count from 1, as the writer meant the fields.
struct TQuotingWalk {
    enum class TProblem {
        None,
        NoOpeningQuote,    // the line does not begin with the quote character
        Unclosed,          // Field opens a quote that the line does not close
        DelimiterInside,   // Field's value holds the delimiter
        NoDelimiterAfter,  // Field's closing quote is followed by something else than the delimiter
        NotOpened,         // Field, after a delimiter, does not begin with the quote character
    };
    TProblem Problem = TProblem::None;
    int Field = 0;
};
// Walks the line a whole character at a time, in one pass; the quote character is compared
// without regard to case. The first problem is the one reported.
TQuotingWalk WalkQuoting(std::string_view line, std::string_view delimiter, std::string_view quoteChar);

// Removes leading and trailing characters of codes 0 to 32.
std::string TrimText(std::string_view text);

// Removes every blank (single-byte space) character.
std::string RemoveBlanks(std::string_view text);
