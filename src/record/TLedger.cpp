/*
 * Turns ledger calls into SQL on a TSqlSession, which OpenLedger picks by the URL's prefix and
 * hands to a TSqlLedger that owns it. The constructor prepares the tables, so the other methods
 * can count on them. Each method that writes validates its texts first, then runs its statements
 * between BeginWrite and Commit, and on an exception rolls back and throws the same exception on.
 * Rows come back as optional texts by position, and EntryFromRow turns those of documents into
 * entries. Enum values are stored as words, and the functions near the end convert them in both
 * directions.
 */
#include "TLedger.h"

#include <cstdlib>
#include <ctime>
#include <string_view>

#include "TDocumentId.h"
#include "TSqlSession.h"
#include "platform/UModule.h"
#include "platform/TText.h"

namespace {

// The columns of documents in the order every statement names them.
constexpr const char* DocumentColumns =
    "id, issued_at, machine, run_id, job_name, bill_code, document_name, fund_account, customer_name, "
    "period, channel, destination, receipt, pages, archive_sha256, archive_path, program_version, outcome, "
    "settled_at";

// Accepts exactly the fixed-width form that UtcNowText writes. Find and Unsettled compare and sort
// these times as text, which gives the order of time only while every stored value has this shape.
bool IsUtcTime(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SSZ
    if (text.size() != 20 || text[10] != 'T' || text[13] != ':' || text[16] != ':' || text[19] != 'Z') return false;
    // The date is parsed only to be checked: ParseDashedDate tests the two dashes and that the day
    // exists, so 2027-02-29 is refused.
    TIssueDate date;
    if (!ParseDashedDate(text.substr(0, 10), date)) return false;
    // The digits are checked before the arithmetic below, which would give meaningless numbers for
    // other characters.
    for (size_t i : {11, 12, 14, 15, 17, 18})
        if (text[i] < '0' || text[i] > '9') return false;
    // The hour needs both digits: "24" gives 2 * 10 + 4 = 24 and is refused, "23" passes. For
    // minutes and seconds the tens digit decides, so 59 is the highest and a leap second written
    // as 60 is refused.
    return (text[11] - '0') * 10 + (text[12] - '0') < 24 && text[14] < '6' && text[17] < '6';
}

// Upper case is refused because SameDocument compares hashes as plain text: the same hash in two
// spellings would look like two documents.
bool IsSha256Hex(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// A NULL column and an empty text both become "", so a caller that must tell them apart has to
// look at the optional itself.
std::string Text(const std::optional<std::string>& value) { return value ? *value : std::string(); }

// The indexes follow the order of DocumentColumns. A column added or moved there must be moved
// here and in the VALUES list of BeginOne too, or fields are silently filled from the wrong
// column.
TLedgerEntry EntryFromRow(const TSqlRow& row) {
    TLedgerEntry e;
    e.Id = Text(row[0]);
    e.IssuedAt = Text(row[1]);
    e.Machine = Text(row[2]);
    e.RunId = Text(row[3]);
    e.JobName = Text(row[4]);
    e.BillCode = Text(row[5]);
    e.DocumentName = Text(row[6]);
    e.FundAccount = Text(row[7]);
    e.CustomerName = Text(row[8]);
    e.Period = Text(row[9]);
    // A word that is not known does not make the row unreadable: the channel falls back to Pdf
    // here, and the outcome to Unknown below.
    e.Channel = ChannelFromWord(Text(row[10])).value_or(TLedgerChannel::Pdf);
    e.Destination = Text(row[11]);
    e.Receipt = Text(row[12]);
    // atoll gives 0 for an empty text, so a NULL page count reads as 0.
    e.Pages = std::atoll(Text(row[13]).c_str());
    e.ArchiveSha256 = Text(row[14]);
    e.ArchivePath = Text(row[15]);
    e.ProgramVersion = Text(row[16]);
    e.Outcome = OutcomeFromWord(Text(row[17])).value_or(TLedgerOutcome::Unknown);
    e.SettledAt = Text(row[18]);
    return e;
}

// Whether two entries are of the same document (see TLedger::Begin).
bool SameDocument(const TLedgerEntry& a, const TLedgerEntry& b) {
    // Receipt, Outcome and SettledAt are left out because Settle changes them after the entry is
    // made. Channel and Destination are compared as the row holds them now, so an entry that
    // Redirect has changed matches only a document with the new channel and destination.
    return a.JobName == b.JobName && a.BillCode == b.BillCode && a.DocumentName == b.DocumentName &&
           a.FundAccount == b.FundAccount && a.CustomerName == b.CustomerName && a.Period == b.Period &&
           a.Channel == b.Channel && a.Destination == b.Destination && a.Pages == b.Pages &&
           a.ArchiveSha256 == b.ArchiveSha256 && a.ArchivePath == b.ArchivePath;
}

// The ledger over one of the two stores.
class TSqlLedger : public TLedger {
public:
    // Prepare may throw; the constructor then fails, and the session, already owned by Db, is
    // destroyed with it.
    explicit TSqlLedger(std::unique_ptr<TSqlSession> session) : Db(std::move(session)) { Prepare(); }

    // BeginMany returns one result for each entry, so front() exists for this span of one.
    TBeginResult Begin(const TLedgerEntry& entry) override { return BeginMany({&entry, 1}).front(); }

    // Results stand in the order of the entries. All entries are checked before the transaction
    // starts, so a bad one costs no write lock. An ID that occurs twice in the group meets its own
    // first row: the same document gives Added = false, another one throws ELedgerIdTaken and
    // undoes the whole group.
    std::vector<TBeginResult> BeginMany(std::span<const TLedgerEntry> entries) override {
        for (const auto& e : entries) Check(e);
        std::vector<TBeginResult> results;
        results.reserve(entries.size());
        // Taken once, so all entries of the group that bring no time of their own get the same
        // one.
        const std::string now = UtcNowText();
        Db->BeginWrite();
        try {
            for (const auto& e : entries) results.push_back(BeginOne(e, now));
            // Commit stands inside the try block, so a failure of the commit itself is rolled back
            // as well.
            Db->Commit();
        } catch (...) {
            Db->Rollback();
            throw;
        }
        return results;
    }

    // The present outcome is not looked at: a later call overwrites an earlier one and renews
    // settled_at. "issuing" is refused because Unsettled would then list a finished document as
    // still open.
    void Settle(const std::string& id, TLedgerOutcome outcome, const std::string& receipt) override {
        if (outcome == TLedgerOutcome::Issuing)
            throw ELedgerError(Db->Name() + "：不能把文档 " + id + " 的结果改回“issuing”");
        if (!IsUtf8(receipt, TNulBytes::Refused)) throw ELedgerError(Db->Name() + "：回执不是有效的 UTF-8 文本");
        long long changed = 0;
        Db->BeginWrite();
        try {
            Db->Run("UPDATE documents SET outcome = $2, receipt = CASE WHEN $3 = '' THEN receipt ELSE $3 END, "
                    "settled_at = $4 WHERE id = $1",
                    {id, std::string(OutcomeWord(outcome)), receipt, UtcNowText()}, &changed);
            Db->Commit();
        } catch (...) {
            Db->Rollback();
            throw;
        }
        // Checked after the commit, which is harmless: when no row has this ID, the UPDATE changed
        // nothing that would need undoing.
        if (changed == 0) throw ELedgerError(Db->Name() + " 中没有文档 " + id);
    }

    // The test for "issuing" is part of the UPDATE itself, so no other process can settle the
    // entry between a check and the change. The result comes from the number of rows changed,
    // which is why a missing ID and a settled entry both give false.
    bool Redirect(const std::string& id, TLedgerChannel channel, const std::string& destination) override {
        if (!IsUtf8(destination, TNulBytes::Refused)) throw ELedgerError(Db->Name() + "：去向不是有效的 UTF-8 文本");
        long long changed = 0;
        Db->BeginWrite();
        try {
            Db->Run("UPDATE documents SET channel = $2, destination = $3 WHERE id = $1 AND outcome = 'issuing'",
                    {id, std::string(ChannelWord(channel)), destination}, &changed);
            Db->Commit();
        } catch (...) {
            Db->Rollback();
            throw;
        }
        return changed > 0;
    }

    std::optional<TLedgerEntry> Lookup(const std::string& id) override {
        // The ID is the table's key, so there is at most one row.
        const auto rows = Db->Run((std::string("SELECT ") + DocumentColumns + " FROM documents WHERE id = $1").c_str(), {id});
        if (rows.empty()) return std::nullopt;
        return EntryFromRow(rows.front());
    }

    // The dates are compared with the first ten characters of issued_at. With To = "2027-01-04" an
    // entry of 2027-01-04T23:59:59Z is found; compared whole, its longer text would sort after the
    // date and be lost. The values are bound by number, not by their place in the statement: the
    // limit is $6 and the run $7, although $7 stands earlier in the text.
    std::vector<TLedgerEntry> Find(const TLedgerQuery& q) override {
        // Each condition holds when its value is empty: one statement for every search.
        const std::string sql = std::string("SELECT ") + DocumentColumns +
                                " FROM documents WHERE ($1 = '' OR fund_account = $1) AND ($2 = '' OR id = $2)"
                                " AND ($3 = '' OR substr(issued_at, 1, 10) >= $3)"
                                " AND ($4 = '' OR substr(issued_at, 1, 10) <= $4)"
                                " AND ($5 = '' OR bill_code = $5) AND ($7 = '' OR run_id = $7)"
                                " ORDER BY issued_at DESC, id DESC LIMIT $6";
        // Zero or a negative limit becomes 2^63 - 1, the largest 64-bit value, so the statement
        // can keep its LIMIT clause in every case.
        const long long limit = q.Limit > 0 ? q.Limit : 9223372036854775807LL;
        std::vector<TLedgerEntry> entries;
        for (const auto& row : Db->Run(sql.c_str(), {q.FundAccount, q.Id, q.From, q.To, q.BillCode, limit, q.RunId}))
            entries.push_back(EntryFromRow(row));
        return entries;
    }

    // When both the run and the machine are given, an entry must match both. Entries of the same
    // second are ordered by ID, which keeps the order stable from call to call.
    std::vector<TLedgerEntry> Unsettled(const TUnsettledQuery& q) override {
        const std::string sql = std::string("SELECT ") + DocumentColumns +
                                " FROM documents WHERE outcome = 'issuing' AND ($1 = '' OR run_id = $1)"
                                " AND ($2 = '' OR machine = $2) ORDER BY issued_at, id";
        std::vector<TLedgerEntry> entries;
        for (const auto& row : Db->Run(sql.c_str(), {q.RunId, q.Machine})) entries.push_back(EntryFromRow(row));
        return entries;
    }

    // An event that names a document is recorded only when the ledger has that document. The
    // lookup and the INSERT share one transaction, and a missing document leaves through the catch
    // block, which ends the transaction before the error goes on.
    long long RecordEvent(const TLedgerEvent& event) override {
        if (!event.At.empty() && !IsUtcTime(event.At))
            throw ELedgerError(Db->Name() + "：事件时间 " + event.At + " 不是 UTC 时间 YYYY-MM-DDTHH:MM:SSZ");
        if (!IsUtf8(event.User, TNulBytes::Refused) || !IsUtf8(event.Text, TNulBytes::Refused))
            throw ELedgerError(Db->Name() + "：事件的用户或说明不是有效的 UTF-8 文本");
        TSqlParam document;
        if (event.DocumentId) document = *event.DocumentId;
        std::vector<TSqlRow> rows;
        Db->BeginWrite();
        try {
            if (event.DocumentId && Db->Run("SELECT 1 FROM documents WHERE id = $1", {*event.DocumentId}).empty())
                throw ELedgerError(Db->Name() + " 中没有文档 " + *event.DocumentId);
            rows = Db->Run(
                "INSERT INTO events (happened_at, kind, document_id, user_name, detail) VALUES ($1, $2, $3, $4, $5) "
                "RETURNING id",
                {event.At.empty() ? UtcNowText() : event.At, std::string(EventKindWord(event.Kind)), document,
                 event.User, event.Text});
            Db->Commit();
        } catch (...) {
            Db->Rollback();
            throw;
        }
        // The number comes from RETURNING in the INSERT itself, so events added by other processes
        // at the same time cannot be mistaken for this one.
        return rows.empty() ? 0 : std::atoll(Text(rows.front()[0]).c_str());
    }

    // Two statements are needed because in SQL "document_id = NULL" is never true; the events
    // without a document have to be asked for with IS NULL. The order is that of the event
    // numbers, not of happened_at, which a caller may set itself.
    std::vector<TLedgerEvent> Events(const std::optional<std::string>& documentId) override {
        const char* columns = "SELECT id, happened_at, kind, document_id, user_name, detail FROM events ";
        const auto rows = documentId
                              ? Db->Run((std::string(columns) + "WHERE document_id = $1 ORDER BY id").c_str(), {*documentId})
                              : Db->Run((std::string(columns) + "WHERE document_id IS NULL ORDER BY id").c_str());
        std::vector<TLedgerEvent> events;
        for (const auto& row : rows) {
            TLedgerEvent e;
            e.Number = std::atoll(Text(row[0]).c_str());
            e.At = Text(row[1]);
            e.Kind = Text(row[2]) == "verify"    ? TEventKind::Verify
                     : Text(row[2]) == "requeue" ? TEventKind::Requeue
                                                 : TEventKind::Reprint;
            e.DocumentId = row[3];
            e.User = Text(row[4]);
            e.Text = Text(row[5]);
            events.push_back(std::move(e));
        }
        return events;
    }

    const std::string& Name() const override { return Db->Name(); }

private:
    // Creates the tables of a new ledger, or refuses one of a newer version than this program's.
    void Prepare() {
        // Reading the version and creating the tables belong to one transaction, so a failure part
        // way does not leave a half-made ledger with a version that claims more than is there.
        Db->BeginWrite();
        try {
            Db->LockSchema();
            // A ledger made already needs no right to create tables (a server's administrator may
            // have made them and granted the program's role only reading and writing rows).
            if (!Db->HasTable("ledger_schema")) Db->Script("CREATE TABLE ledger_schema (version INTEGER NOT NULL)");
            const auto rows = Db->Run("SELECT max(version) FROM ledger_schema");
            // max() over an empty table still gives one row, holding NULL. That case counts as
            // version 0, a new ledger, and so runs the first step below.
            const int version = rows.empty() || !rows[0][0] ? 0 : std::atoi(rows[0][0]->c_str());
            if (version > LedgerSchemaVersion)
                throw ELedgerError(Db->Name() + " 的结构版本是 " + std::to_string(version) + "，本程序只认识版本 " +
                                       std::to_string(LedgerSchemaVersion) + " 及以前的：请使用更新的 billprint",
                                   TErrorKind::Installation);
            // Each later version adds its step here: if (version < 3) { …; }
            if (version < 1) Db->Script(Db->SchemaVersion1().c_str());
            if (version < 2) {
                try {
                    Db->Script(Db->SchemaVersion2Step().c_str());
                } catch (const ELedgerError& e) {
                    // A server's tables an administrator made: the program's role may not alter them.
                    throw ELedgerError(std::string(e.what()) + "。账本的结构要从版本 " + std::to_string(version) +
                                           " 升级到版本 2（事件增加 requeue 一种），需要修改表 events 的权利：请以表的所有者运行一次 billprint，"
                                           "或由数据库管理员把 events 的 CHECK (kind IN ...) 改为含 'requeue'，再运行",
                                       TErrorKind::Installation);
                }
            }
            if (version < LedgerSchemaVersion) {
                // The old row is deleted before the new one goes in, so the table holds a single
                // version.
                Db->Run("DELETE FROM ledger_schema");
                Db->Run("INSERT INTO ledger_schema (version) VALUES ($1)", {static_cast<long long>(LedgerSchemaVersion)});
            }
            Db->Commit();
        } catch (...) {
            Db->Rollback();
            throw;
        }
    }

    // Runs before any transaction. The ID comes first, since the later messages use it to name the
    // entry. Id, IssuedAt and ArchiveSha256 are missing from the UTF-8 loop because their own
    // checks let only ASCII through; Outcome and SettledAt are not checked because BeginOne never
    // writes them from the entry.
    void Check(const TLedgerEntry& e) const {
        auto refuse = [&](const std::string& why) { throw ELedgerError(Db->Name() + "：文档 " + e.Id + " 的记录" + why); };
        if (!IsDocumentId(e.Id)) throw ELedgerError(Db->Name() + "：“" + e.Id + "”不是文档编号（YYYYMMDD-XXXXXXXXXX）");
        if (!e.IssuedAt.empty() && !IsUtcTime(e.IssuedAt)) refuse("时间 " + e.IssuedAt + " 不是 UTC 时间 YYYY-MM-DDTHH:MM:SSZ");
        if (!e.ArchiveSha256.empty() && !IsSha256Hex(e.ArchiveSha256)) refuse("的 SHA-256 不是 64 位小写十六进制");
        if (e.Pages < 0) refuse("页数为负");
        for (const std::string* text : {&e.Machine, &e.RunId, &e.JobName, &e.BillCode, &e.DocumentName, &e.FundAccount,
                                        &e.CustomerName, &e.Period, &e.Destination, &e.Receipt, &e.ArchivePath,
                                        &e.ProgramVersion})
            if (!IsUtf8(*text, TNulBytes::Refused)) refuse("含有不是有效 UTF-8 的文本");
    }

    // Must run inside the caller's transaction. A known ID is not an SQL error here: ON CONFLICT
    // skips the row and leaves added at 0. This matters on PostgreSQL, where a failed INSERT would
    // abort the transaction and with it the SELECT below and the rest of the group. The 17
    // parameters fill the first 17 columns; the last two, outcome and settled_at, are fixed in the
    // statement, whatever the entry says.
    TBeginResult BeginOne(const TLedgerEntry& e, const std::string& now) {
        long long added = 0;
        Db->Run((std::string("INSERT INTO documents (") + DocumentColumns +
                 ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, 'issuing', '')"
                 " ON CONFLICT (id) DO NOTHING")
                    .c_str(),
                {e.Id, e.IssuedAt.empty() ? now : e.IssuedAt, e.Machine, e.RunId, e.JobName, e.BillCode, e.DocumentName,
                 e.FundAccount, e.CustomerName, e.Period, std::string(ChannelWord(e.Channel)), e.Destination, e.Receipt,
                 e.Pages, e.ArchiveSha256, e.ArchivePath, e.ProgramVersion},
                &added);
        if (added > 0) return {true, TLedgerOutcome::Issuing};
        const auto rows = Db->Run((std::string("SELECT ") + DocumentColumns + " FROM documents WHERE id = $1").c_str(), {e.Id});
        // Neither inserted nor found: without a row there is nothing to compare, so this is an
        // error and not a rerun.
        if (rows.empty()) throw ELedgerError(Db->Name() + "：无法写入文档 " + e.Id + " 的记录");
        const TLedgerEntry existing = EntryFromRow(rows.front());
        if (!SameDocument(existing, e))
            throw ELedgerIdTaken(Db->Name() + " 中已有编号为 " + e.Id + " 的另一份文档（" + existing.IssuedAt + "，账户 " +
                                 existing.FundAccount + "，作业 " + existing.JobName + "）");
        // The stored row stays as first written, its time and run included. After a kill between
        // Begin and Settle a rerun gets {false, Issuing}; once settled as issued it gets {false,
        // Issued}, and the caller can tell the two apart.
        return {false, existing.Outcome};
    }

    std::unique_ptr<TSqlSession> Db;
};

}  // namespace

// These words are stored in the table, so changing one makes existing rows unreadable as that
// channel. The return after the switch serves a value outside the enumeration.
const char* ChannelWord(TLedgerChannel channel) {
    switch (channel) {
        case TLedgerChannel::Print: return "print";
        case TLedgerChannel::Pdf: return "pdf";
        case TLedgerChannel::Mail: return "mail";
    }
    return "pdf";
}

// Redirect and Unsettled have the word "issuing" written in their SQL, as does the INSERT in
// BeginOne, so it must stay the same in all of them.
const char* OutcomeWord(TLedgerOutcome outcome) {
    switch (outcome) {
        case TLedgerOutcome::Issuing: return "issuing";
        case TLedgerOutcome::Issued: return "issued";
        case TLedgerOutcome::Failed: return "failed";
        case TLedgerOutcome::Unknown: return "unknown";
    }
    return "unknown";
}

const char* EventKindWord(TEventKind kind) {
    switch (kind) {
        case TEventKind::Verify: return "verify";
        case TEventKind::Requeue: return "requeue";
        case TEventKind::Reprint: break;
    }
    return "reprint";
}

// Searches by way of ChannelWord, so each word is spelled in one place. A new channel must be
// added to this list too, or its stored rows read back as Pdf.
std::optional<TLedgerChannel> ChannelFromWord(std::string_view word) {
    for (TLedgerChannel c : {TLedgerChannel::Print, TLedgerChannel::Pdf, TLedgerChannel::Mail})
        if (word == ChannelWord(c)) return c;
    return std::nullopt;
}

// The match is exact, case included; a new outcome missing from this list would read back as
// Unknown.
std::optional<TLedgerOutcome> OutcomeFromWord(std::string_view word) {
    for (TLedgerOutcome o : {TLedgerOutcome::Issuing, TLedgerOutcome::Issued, TLedgerOutcome::Failed, TLedgerOutcome::Unknown})
        if (word == OutcomeWord(o)) return o;
    return std::nullopt;
}

// Whole seconds only, so several entries can share a time; that is why the searches also sort by
// ID. The text is 20 characters and its end mark, well within the buffer.
std::string UtcNowText() {
    const std::time_t now = std::time(nullptr);
    std::tm utc {};
    ::gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}


// The prefixes are matched at the very start and in lower case only. The SQLite session gets just
// the path, the PostgreSQL session the whole URL.
std::unique_ptr<TLedger> OpenLedger(const std::string& url, const TLedgerOptions& options) {
    if (url.rfind("sqlite:", 0) == 0) {
        // "sqlite:" is 7 characters long: "sqlite:/var/a.db" gives "/var/a.db".
        const std::string path = url.substr(7);
        if (path.empty()) throw ELedgerError("账本 URL “sqlite:” 后缺少文件路径", TErrorKind::CommandLine);
        // libsqlite3 is loaded only by a run that keeps a ledger: the SQLite module.
        auto* open = ModuleFunction<decltype(BillPrintOpenSqliteSession)>("sqlite", "BillPrintOpenSqliteSession",
                                                                          BILLPRINT_SQLITE_MODULE);
        std::unique_ptr<TSqlSession> session;
        // The module's function hands the session back through its last argument; the ledger then
        // takes it over and prepares the tables, so the caller gets a ledger ready for use or an
        // exception.
        open(path, options, session);
        return std::make_unique<TSqlLedger>(std::move(session));
    }
    if (url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0) {
        // libpq and what it brings (Kerberos, LDAP, TLS) are loaded only by a run whose ledger
        // is on a server: the PostgreSQL module.
        auto* open = ModuleFunction<decltype(BillPrintOpenPostgresSession)>("postgresql", "BillPrintOpenPostgresSession",
                                                                              BILLPRINT_POSTGRESQL_MODULE);
        std::unique_ptr<TSqlSession> session;
        open(url, options, session);
        return std::make_unique<TSqlLedger>(std::move(session));
    }
    // The URL is not shown: a mistyped one may hold a password.
    throw ELedgerError("账本 URL 无法识别：应为 sqlite:路径 或 postgresql://…", TErrorKind::CommandLine);
}
