// What --find and --verify-archive do, given an open ledger and archive: the command line is
// parsed elsewhere; these take its values, check them and return what is to be shown.
#pragma once

#include <string>
#include <vector>

#include "TArchive.h"
#include "TLedger.h"

// The values of --find (empty: not given). Dates are "YYYY-MM-DD".
struct TFindRequest {
    std::string FundAccount, Id, From, To, BillCode, RunId;
    long long Limit = 0;
};

// Checks the request (the dates exist, From is not after To, the ID has the shape of one) and
// runs it: the documents newest first. Throws ELedgerError (kind CommandLine) for a bad request.
std::vector<TLedgerEntry> FindDocuments(TLedger& ledger, const TFindRequest& request);

// The documents as a text table: a heading line, then one line per document (ID, time, account,
// customer, code, channel, destination, pages, outcome), columns padded to the widest value (a
// Chinese character counts two columns), and a last line saying how many were found.
std::vector<std::string> FindTable(const std::vector<TLedgerEntry>& entries);
// The documents as JSON: an array with one object per document, every ledger column a member;
// UTF-8.
std::string FindJson(const std::vector<TLedgerEntry>& entries);

struct TArchiveProblem {
    std::string Id;
    std::string Path;  // the file's full path
    TArchiveState State = TArchiveState::Missing;
    std::string Detail;
};

struct TVerifyReport {
    long long Checked = 0;     // documents whose copy was checked
    long long WithoutCopy = 0; // documents of the range the ledger keeps no copy of (none archived)
    std::vector<TArchiveProblem> Problems;
    long long EventNumber = 0; // the check's event in the ledger
    bool AllGood() const { return Problems.empty(); }
    // One line per problem ("20270104-… 缺失 /srv/archive/2027/01/04/….pdf"), then the summary.
    std::vector<std::string> Lines() const;
};

// Recomputes the SHA-256 of every archived copy of the documents issued From to To (empty: no
// bound) and compares it with the ledger's, then records the check as a "verify" event of user
// `user` with its summary. Throws ELedgerError (kind CommandLine) for bad dates.
TVerifyReport VerifyArchive(TLedger& ledger, const TArchive& archive, const std::string& from, const std::string& to,
                            const std::string& user);
