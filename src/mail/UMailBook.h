// The address book of the e-statements: the CSV file the host exports, one row per customer who
// asked for e-statements, UTF-8 (a byte-order mark is skipped), RFC 4180 (fields in double quotes
// may hold commas, line breaks and doubled quotes; lines end in CR LF or LF). The header row names
// the columns; fund_account, email and password must be among them, in any order, and more
// columns are allowed (and ignored). Header names are matched without case and surrounding blanks.
//
// A row that cannot be used is kept, flagged with the reason, so that its customer's document
// fails with that reason instead of going nowhere silently: an invalid address, no password, a
// fund account that appears twice (none of its rows is used), a row whose number of fields is not
// the header's (a comma left unquoted would shift the columns). Values other than the password
// are trimmed of surrounding blanks; the password is taken exactly as it stands.
//
// The file holds every customer's password: Load refuses it unless only its owner can read it.
// No error or reason ever quotes a password (nor any other value of a row but the account).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "../platform/TSecretMemory.h"

// The rows live in memory that core dumps leave out (a short password is kept inside its row).
struct TMailBookEntry {
    std::string FundAccount;
    std::string Email;
    TSecretString Password;
    bool Paper = false;   // the customer's documents are printed, not mailed (channel paper)
    int Line = 0;         // the line of the file where the row starts (the header is line 1)
    std::string Problem;  // why the row cannot be used; empty when it can
    bool Usable() const { return Problem.empty(); }
};

class TMailBook {
public:
    // A file larger than this is refused (about three million rows).
    static constexpr size_t MaxBytes = 256u << 20;

    // Reads and parses the file: a regular file, not a symbolic link, mode 0600 or 0400, at most
    // MaxBytes. Throws EMailError with the reason.
    static TMailBook Load(const std::string& path);
    // Parses CSV text; name is the file's name for errors. Throws EMailError when the text is not
    // UTF-8, the header lacks a column, or a quoted field is left open or followed by text.
    static TMailBook Parse(std::string_view text, const std::string& name);

    TMailBook() = default;
    ~TMailBook();
    TMailBook(TMailBook&&) = default;
    TMailBook& operator=(TMailBook&&) = default;
    TMailBook(const TMailBook&) = delete;
    TMailBook& operator=(const TMailBook&) = delete;

    // The row of a fund account (compared exactly, after trimming), or nullptr when it has none.
    // A row found may be flagged: check Usable().
    const TMailBookEntry* Find(const std::string& fundAccount) const;
    const TSecretVector<TMailBookEntry>& Entries() const { return Rows; }
    // The rows that cannot be used.
    size_t Flagged() const;

private:
    TSecretVector<TMailBookEntry> Rows;
    std::unordered_map<std::string, size_t> ByAccount;
};
