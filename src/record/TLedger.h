// The ledger: one entry per document the program issues, and the events that concern issued
// documents later (reprints, checks of the archive). Two stores behind one interface, chosen by
// the URL: "sqlite:PATH", a file on this machine, and "postgresql://…" (or "postgres://…"), a
// server that several print servers share. Both keep the same tables with integer and text
// columns only, times as text "YYYY-MM-DDTHH:MM:SSZ" in UTC, and run the same statements, every
// value a bound parameter.
//
// An entry is made in two steps. Begin writes it with the outcome "issuing" before the document
// goes out; the call returns once the entry is durable. Settle then gives it its outcome: "issued"
// (with what the receiving end gave back: the CUPS job id, the mail's Message-ID), "failed" when
// it did not go out, or "unknown" when its fate cannot be known (a mail relay that stopped
// answering after the message was sent). A run killed between the two leaves "issuing" entries,
// which the rerun finds with Unsettled.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/ERunError.h"

// An error of the ledger: it cannot be opened, read or written, or refuses what was asked. Its
// message names the ledger (a file's path, a server's host, port and database: never a password).
class ELedgerError : public ERunError {
public:
    using ERunError::ERunError;
};

// Begin was given an ID the ledger holds already for another document: a fresh ID that met an
// older one (draw a new ID and begin again), or a rerun whose document is not the one first
// begun under that ID (refuse it).
class ELedgerIdTaken : public ELedgerError {
public:
    using ELedgerError::ELedgerError;
};

enum class TLedgerChannel { Print, Pdf, Mail };
enum class TLedgerOutcome { Issuing, Issued, Failed, Unknown };

// The words the ledger stores: "print", "pdf", "mail"; "issuing", "issued", "failed", "unknown".
const char* ChannelWord(TLedgerChannel channel);
const char* OutcomeWord(TLedgerOutcome outcome);
std::optional<TLedgerChannel> ChannelFromWord(std::string_view word);
std::optional<TLedgerOutcome> OutcomeFromWord(std::string_view word);

// One document. Texts are UTF-8.
struct TLedgerEntry {
    std::string Id;              // the document ID (TDocumentId.h)
    std::string IssuedAt;        // UTC "YYYY-MM-DDTHH:MM:SSZ"; Begin fills in the time now when empty
    std::string Machine;         // the host name of the machine that issued it
    std::string RunId;           // the run (a mass run's ID, or a single run's)
    std::string JobName;         // the job file's name
    std::string BillCode;        // the bill type code ("1", "2", …)
    std::string DocumentName;    // what the document is ("对账单")
    std::string FundAccount;
    std::string CustomerName;
    std::string Period;          // "YYYY-MM-DD~YYYY-MM-DD" as the job gives it, or empty
    TLedgerChannel Channel = TLedgerChannel::Pdf;
    // Where it goes, known before it goes out: the CUPS queue, the PDF's path, the mail address.
    std::string Destination;
    // What the receiving end gave back once it took the document: the CUPS job id, the mail's
    // Message-ID; empty until Settle.
    std::string Receipt;
    long long Pages = 0;
    std::string ArchiveSha256;   // hex, lower case, of the archival copy; empty when none was kept
    std::string ArchivePath;     // that copy's path relative to the archive's root ("2027/01/04/ID.pdf")
    std::string ProgramVersion;
    TLedgerOutcome Outcome = TLedgerOutcome::Issuing;  // Begin always writes "issuing"
    std::string SettledAt;       // when Settle last gave it its outcome; empty before (set by the ledger)

    bool operator==(const TLedgerEntry&) const = default;
};

// What Begin found.
struct TBeginResult {
    bool Added = true;                     // a new entry; false: the same document was begun before
    TLedgerOutcome Outcome = TLedgerOutcome::Issuing;  // the entry's outcome (for one begun before, as it stands)
};

// A search of the ledger; empty fields do not narrow it. Dates are "YYYY-MM-DD" and compared
// with the date of issued_at (in UTC), both ends included.
struct TLedgerQuery {
    std::string FundAccount;
    std::string Id;
    std::string From, To;
    std::string BillCode;
    std::string RunId;    // the documents of one run
    long long Limit = 0;  // at most this many entries; 0: all
};

// Which unsettled entries: those of one run, or of one machine; both empty: all.
struct TUnsettledQuery {
    std::string RunId;
    std::string Machine;
};

enum class TEventKind { Reprint, Verify };
const char* EventKindWord(TEventKind kind);

struct TLedgerEvent {
    long long Number = 0;          // given by the ledger
    std::string At;                // UTC "YYYY-MM-DDTHH:MM:SSZ"; RecordEvent fills in the time now when empty
    TEventKind Kind = TEventKind::Reprint;
    std::optional<std::string> DocumentId;  // none for a check of a whole range of dates
    std::string User;
    std::string Text;              // the reason of a reprint, the result of a check
};

class TLedger {
public:
    virtual ~TLedger() = default;

    // Writes the entry with the outcome "issuing"; returns once it is durable. The same ID begun
    // again for the same document (a rerun after a kill) changes nothing and says how the entry
    // stands. The same document: the same job, code, document name, account, customer, period,
    // channel, destination, pages, archival copy (hash and path); the time, machine, run and
    // program version may differ. Throws ELedgerIdTaken when the ID is another document's, and
    // ELedgerError when the entry cannot be written or is not valid (an ID that is not one, a
    // text that is not UTF-8).
    virtual TBeginResult Begin(const TLedgerEntry& entry) = 0;
    // The same for several entries in one transaction (one write to the disk for a mass run's
    // group of documents): all are written or, on an error, none.
    virtual std::vector<TBeginResult> BeginMany(std::span<const TLedgerEntry> entries) = 0;
    // Gives an entry its outcome and receipt (an empty receipt keeps the one it has). Settling
    // an entry again is allowed (an "unknown" found issued later). Throws ELedgerError when there
    // is no such entry, or when asked to set "issuing".
    virtual void Settle(const std::string& id, TLedgerOutcome outcome, const std::string& receipt) = 0;
    // Changes where an entry still "issuing" goes (a mail the relay refused, printed instead);
    // false when the entry is not issuing (or not there).
    virtual bool Redirect(const std::string& id, TLedgerChannel channel, const std::string& destination) = 0;
    virtual std::optional<TLedgerEntry> Lookup(const std::string& id) = 0;
    // Newest first (by issued_at, then by ID).
    virtual std::vector<TLedgerEntry> Find(const TLedgerQuery& query) = 0;
    // The entries still "issuing", oldest first.
    virtual std::vector<TLedgerEntry> Unsettled(const TUnsettledQuery& query) = 0;
    // Records the event; returns its number.
    virtual long long RecordEvent(const TLedgerEvent& event) = 0;
    // The events of a document (nullopt: of none, the checks of whole ranges), oldest first.
    virtual std::vector<TLedgerEvent> Events(const std::optional<std::string>& documentId) = 0;

    // How the ledger is named in messages: "账本 /var/lib/billprint/ledger.sqlite", "账本
    // PostgreSQL 服务器 db.example:5432 数据库 billprint".
    virtual const std::string& Name() const = 0;
};

// The schema version this program writes and reads. A ledger of a newer version is refused.
constexpr int LedgerSchemaVersion = 1;

struct TLedgerOptions {
    // A file holding the PostgreSQL password (the profile's ledger_password_file): a regular file
    // only its owner may use, read once. Empty: libpq finds the password itself in PGPASSFILE or
    // ~/.pgpass, or the server needs none.
    std::string PasswordFile;
    // How long to wait for another process that holds the SQLite file's write lock.
    int BusyTimeoutMs = 30000;
};

// Opens the ledger the URL names, creating its tables (or bringing them up to this program's
// version) when needed. Throws ELedgerError with a clear message: a URL of neither kind, one that
// carries a password, a file that others may read or that is a symbolic link, a server that does
// not answer or refuses the login, a ledger newer than this program.
std::unique_ptr<TLedger> OpenLedger(const std::string& url, const TLedgerOptions& options = {});

// The time now as the ledger stores it.
std::string UtcNowText();
