// What the record's tests share: a ledger of either kind for one test (a SQLite file of its own,
// or a schema of its own on the PostgreSQL server of tests/shell/services.sh), SQL run on that
// store directly, and entries to write.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "record/TLedger.h"

namespace recordtest {

// The test PostgreSQL server, from the services.env that BILLPRINT_TEST_SERVICES names.
struct TPostgres {
    bool Required = false;     // BILLPRINT_TEST_SERVICES was set: a missing server is a failure
    std::string Url;           // postgresql:///billprint?host=…&user=billprint (no password)
    std::string PasswordFile;  // the password alone, owner-only
    std::string PassFile;      // the same in libpq's PGPASSFILE form
};
const TPostgres& Postgres();
// "" when the server can be used, otherwise why not.
std::string PostgresProblem();

// One store for one test. For "sqlite" a fresh file; for "postgresql" a fresh schema, dropped at
// the end, that the URL's search_path selects.
class TTestStore {
public:
    TTestStore(const std::string& kind, const std::string& testName);
    ~TTestStore();
    TTestStore(const TTestStore&) = delete;
    TTestStore& operator=(const TTestStore&) = delete;

    const std::string& Url() const { return LedgerUrl; }
    TLedgerOptions Options() const;
    std::unique_ptr<TLedger> Open() const { return OpenLedger(LedgerUrl, Options()); }
    // Runs SQL on the store itself, outside the ledger (to set a newer schema version, to look).
    void Execute(const std::string& sql) const;
    std::string SqlitePath() const { return Path; }
    const std::string& SchemaName() const { return Schema; }  // PostgreSQL's

private:
    std::string Kind, LedgerUrl, Path, Schema;
};

// An entry of a document issued at `issuedAt` (UTC text) to account `account`, with a fresh ID
// of that date.
TLedgerEntry SampleEntry(const std::string& issuedAt, const std::string& account = "880001234567");

}  // namespace recordtest

#define NEED_POSTGRES()                                                         \
    do {                                                                        \
        const std::string recordWhy = ::recordtest::PostgresProblem();          \
        if (!recordWhy.empty()) {                                               \
            if (::recordtest::Postgres().Required) FAIL() << recordWhy;         \
            GTEST_SKIP() << recordWhy;                                          \
        }                                                                       \
    } while (0)
