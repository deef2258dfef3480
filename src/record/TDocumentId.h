// The ID every issued document carries: its issue date and a random part, "YYYYMMDD-XXXXXXXXXX".
// The date is the issuing machine's local date, so the archive's path DIR/YYYY/MM/DD/ID.pdf
// follows from the ID alone; the ten characters after the dash are Crockford base32 (0-9 and
// A-Z without I, L, O and U), 50 bits from the kernel's random source.
#pragma once

#include <string>
#include <string_view>

// A calendar date (no time of day, no zone).
struct TIssueDate {
    int Year = 0, Month = 0, Day = 0;
    bool operator==(const TIssueDate&) const = default;
};

// Today's date on this machine's clock in its local time zone.
TIssueDate LocalToday();

// Whether the date exists (1 January 1900 to 31 December 9999; leap years counted).
bool IsValidDate(const TIssueDate& date);

// "YYYY-MM-DD" as a command line gives it; false (date untouched) for anything else, a date
// that does not exist included.
bool ParseDashedDate(std::string_view text, TIssueDate& date);
std::string DashedDate(const TIssueDate& date);

// A new ID for a document issued on `date`. Throws ERunError when the date is not valid or the
// kernel gives no random bytes.
std::string NewDocumentId(const TIssueDate& date);

// Whether text has the shape of a document ID: eight digits of a valid date, a dash, ten
// characters of the alphabet above in upper case. Nothing else passes (no blanks, no lower case).
bool IsDocumentId(std::string_view text);

// The issue date of an ID that IsDocumentId accepts.
TIssueDate IssueDateOf(std::string_view id);
