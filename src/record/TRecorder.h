// What a run does to keep a record of the documents it issues: the archival copy written before
// the document goes out, the ledger's entry begun (durably) before it goes out and settled once
// the receiving end has taken it or refused it. A run without a ledger and an archive records
// nothing, and its documents still carry their IDs.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "TArchive.h"
#include "TLedger.h"
#include "TRecordSettings.h"

class TRecorder {
public:
    // Opens the ledger and the archive the settings name (either may be absent). Throws
    // ELedgerError when the ledger cannot be opened.
    explicit TRecorder(const TRecordSettings& settings);
    ~TRecorder();
    TRecorder(const TRecorder&) = delete;
    TRecorder& operator=(const TRecorder&) = delete;

    bool Archives() const { return Store != nullptr; }
    bool Ledgers() const { return Book != nullptr; }
    TLedger* Ledger() const { return Book.get(); }
    TArchive* Archive() const { return Store.get(); }

    // Keeps the archival copy of the entry's document and fills in its hash and path. A copy
    // already kept under this ID (a rerun after a kill gives the document the ID it had) stands
    // as it is: it holds the same pages, and it may already be the one a customer was sent.
    // Throws EArchiveError.
    void Keep(TLedgerEntry& entry, std::string_view archival) const;
    // Begins the entries (one transaction); does nothing without a ledger. Throws ELedgerError.
    void Begin(std::span<const TLedgerEntry> entries) const;
    // Settles an entry; does nothing without a ledger. Throws ELedgerError.
    void Settle(const std::string& id, TLedgerOutcome outcome, const std::string& receipt) const;

    // Changes where an entry still issuing goes (see TLedger::Redirect); nothing without a
    // ledger. Throws ELedgerError.
    void Redirect(const std::string& id, TLedgerChannel channel, const std::string& destination) const;

    // The name of this machine as the ledger keeps it.
    static const std::string& MachineName();
    // A new run's ID (the shape of a document ID: the date and a random part).
    static std::string NewRunId();
    // A path as the ledger keeps it: absolute (the current folder before a relative one), its
    // folder's links resolved when it is there.
    static std::string AbsolutePath(const std::string& path);

private:
    std::unique_ptr<TLedger> Book;
    std::unique_ptr<TArchive> Store;
};
