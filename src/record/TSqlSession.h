// What the ledger asks of its store: statements with bound parameters, transactions and the
// store's own words for the few things the two stores say differently. One implementation per
// store (TSqliteSession.cpp, TPostgresSession.cpp); the ledger's logic is written once over it
// (TLedger.cpp). Internal to src/record/.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "TLedger.h"

// A bound value: NULL, a text or an integer.
using TSqlParam = std::variant<std::monostate, std::string, long long>;
// A column of a result row as text (NULL: none).
using TSqlRow = std::vector<std::optional<std::string>>;

class TSqlSession {
public:
    virtual ~TSqlSession() = default;
    // Runs one statement whose parameters are written $1, $2, …; returns its rows, and in
    // *changed the rows it inserted, updated or deleted. Throws ELedgerError.
    virtual std::vector<TSqlRow> Run(const char* sql, const std::vector<TSqlParam>& params = {},
                                     long long* changed = nullptr) = 0;
    // Runs statements without parameters (the schema's), separated by ";".
    virtual void Script(const char* sql) = 0;
    // A transaction that will write: it holds the store's write lock from its start (SQLite's
    // BEGIN IMMEDIATE), so that it never has to give up half-way for another writer.
    virtual void BeginWrite() = 0;
    virtual void Commit() = 0;
    virtual void Rollback() noexcept = 0;
    // Whether the table is there (where an unqualified name finds it).
    virtual bool HasTable(const char* name) = 0;
    // Inside a write transaction: no other process creates or upgrades the tables meanwhile.
    virtual void LockSchema() = 0;
    // The statements that create the tables of schema version 1.
    virtual std::string SchemaVersion1() const = 0;
    // The statements that take the tables of version 1 to version 2 (the events' kinds widened).
    virtual std::string SchemaVersion2Step() const = 0;
    virtual const std::string& Name() const = 0;
};

// In the SQLite module (billprint-sqlite.so, libsqlite3), which OpenLedger loads for a ledger in a
// file; its entry point hands the session over.
std::unique_ptr<TSqlSession> OpenSqliteSession(const std::string& path, const TLedgerOptions& options);
extern "C" void BillPrintOpenSqliteSession(const std::string& path, const TLedgerOptions& options,
                                           std::unique_ptr<TSqlSession>& session);
// In the PostgreSQL module (billprint-postgresql.so, libpq), which OpenLedger loads for a ledger
// on a server; its entry point hands the session over.
std::unique_ptr<TSqlSession> OpenPostgresSession(const std::string& url, const TLedgerOptions& options);
extern "C" void BillPrintOpenPostgresSession(const std::string& url, const TLedgerOptions& options,
                                             std::unique_ptr<TSqlSession>& session);

// The tables of version 1, with the one column whose type the stores spell differently (the
// events' numbering) given as its definition.
std::string SchemaVersion1With(const char* eventNumberColumn);
// The kinds of events version 2 allows, as the CHECK on events.kind lists them.
extern const char* const EventKindsVersion2;
