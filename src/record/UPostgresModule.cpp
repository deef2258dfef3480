// The PostgreSQL module, billprint-postgresql.so: the ledger's store on a PostgreSQL server
// (libpq), loaded only by a run whose ledger is there.
#include "TSqlSession.h"

void BillPrintOpenPostgresSession(const std::string& url, const TLedgerOptions& options,
                                  std::unique_ptr<TSqlSession>& session) {
    session = OpenPostgresSession(url, options);
}
