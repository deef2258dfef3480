// Where a run records what it issues: the ledger (its URL and the file holding its password) and
// the archive folder of PDF/A copies. Empty fields: not recorded there.
#pragma once

#include <string>

struct TRecordSettings {
    std::string Ledger;              // "sqlite:PATH", "postgresql://..." or "postgres://..."
    std::string LedgerPasswordFile;  // an owner-only file holding the ledger's password
    std::string Archive;             // the archive's root folder

    bool Any() const { return !Ledger.empty() || !Archive.empty(); }
};
