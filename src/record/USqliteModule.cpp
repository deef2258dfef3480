// The SQLite module, billprint-sqlite.so: the ledger's store in a SQLite file (libsqlite3), loaded
// only by a run that keeps a ledger there; a run without a ledger does not map the library.
#include "TSqlSession.h"

void BillPrintOpenSqliteSession(const std::string& path, const TLedgerOptions& options,
                                std::unique_ptr<TSqlSession>& session) {
    session = OpenSqliteSession(path, options);
}
