// The ledger's behaviours, each run on a SQLite file and on the test PostgreSQL server.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>

#include <gtest/gtest.h>

#include "RecordTestSupport.h"
#include "record/TDocumentId.h"

using recordtest::SampleEntry;
using recordtest::TTestStore;

namespace {

class LedgerTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (GetParam() == "postgresql") NEED_POSTGRES();
        Store = std::make_unique<TTestStore>(GetParam(), ::testing::UnitTest::GetInstance()->current_test_info()->name());
        Ledger = Store->Open();
    }
    std::unique_ptr<TTestStore> Store;
    std::unique_ptr<TLedger> Ledger;
};

std::vector<std::string> Ids(const std::vector<TLedgerEntry>& entries) {
    std::vector<std::string> ids;
    for (const auto& e : entries) ids.push_back(e.Id);
    return ids;
}

TEST_P(LedgerTest, BeginsSettlesAndLooksUpAnEntry) {
    const TLedgerEntry entry = SampleEntry("2027-01-04T09:30:00Z");
    const TBeginResult begun = Ledger->Begin(entry);
    EXPECT_TRUE(begun.Added);
    EXPECT_EQ(begun.Outcome, TLedgerOutcome::Issuing);

    auto found = Ledger->Lookup(entry.Id);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, entry);  // every column back as written, the customer's Chinese name too

    Ledger->Settle(entry.Id, TLedgerOutcome::Issued, "billprint-pdf-17");
    found = Ledger->Lookup(entry.Id);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->Outcome, TLedgerOutcome::Issued);
    EXPECT_EQ(found->Receipt, "billprint-pdf-17");
    EXPECT_EQ(found->SettledAt.size(), 20u) << found->SettledAt;
    // Settled again with no receipt: the outcome changes, the receipt stays.
    Ledger->Settle(entry.Id, TLedgerOutcome::Unknown, "");
    EXPECT_EQ(Ledger->Lookup(entry.Id)->Receipt, "billprint-pdf-17");

    EXPECT_FALSE(Ledger->Lookup(NewDocumentId({2027, 1, 4})));
    EXPECT_THROW(Ledger->Settle(NewDocumentId({2027, 1, 4}), TLedgerOutcome::Issued, ""), ELedgerError);
    EXPECT_THROW(Ledger->Settle(entry.Id, TLedgerOutcome::Issuing, ""), ELedgerError);
}

TEST_P(LedgerTest, TheSameDocumentBegunAgainIsANoOpAnotherUnderItsIdIsRefused) {
    TLedgerEntry entry = SampleEntry("2027-01-04T09:30:00Z");
    Ledger->Begin(entry);
    Ledger->Settle(entry.Id, TLedgerOutcome::Issued, "job 5");

    // A rerun after a kill: another run, another time, the same document.
    TLedgerEntry rerun = entry;
    rerun.RunId = "run-2";
    rerun.IssuedAt = "2027-01-04T10:00:00Z";
    const TBeginResult again = Ledger->Begin(rerun);
    EXPECT_FALSE(again.Added);
    EXPECT_EQ(again.Outcome, TLedgerOutcome::Issued);  // the caller learns it is out already
    EXPECT_EQ(Ledger->Lookup(entry.Id)->RunId, "run-1");

    TLedgerEntry other = entry;
    other.FundAccount = "880009999999";
    EXPECT_THROW(Ledger->Begin(other), ELedgerIdTaken);
    TLedgerEntry otherCopy = entry;
    otherCopy.ArchiveSha256 = std::string(64, 'b');
    EXPECT_THROW(Ledger->Begin(otherCopy), ELedgerIdTaken);
    EXPECT_EQ(Ledger->Lookup(entry.Id)->FundAccount, entry.FundAccount);
}

TEST_P(LedgerTest, BeginManyWritesAllOrNone) {
    const TLedgerEntry first = SampleEntry("2027-01-04T09:00:00Z");
    Ledger->Begin(first);
    TLedgerEntry clash = first;
    clash.CustomerName = "李四";
    std::vector<TLedgerEntry> group = {SampleEntry("2027-01-04T09:01:00Z"), SampleEntry("2027-01-04T09:02:00Z"), clash};
    EXPECT_THROW(Ledger->BeginMany(group), ELedgerIdTaken);
    EXPECT_FALSE(Ledger->Lookup(group[0].Id));
    EXPECT_FALSE(Ledger->Lookup(group[1].Id));

    group.back() = first;  // the same document again is fine within a group
    const auto results = Ledger->BeginMany(group);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(results[0].Added);
    EXPECT_TRUE(results[1].Added);
    EXPECT_FALSE(results[2].Added);
    EXPECT_TRUE(Ledger->Lookup(group[1].Id));
}

TEST_P(LedgerTest, RefusesEntriesThatAreNotValid) {
    struct TCase {
        const char* What;
        void (*Spoil)(TLedgerEntry&);
    } cases[] = {
        {"no document ID", [](TLedgerEntry& e) { e.Id = "20270104-abc"; }},
        {"time not in UTC form", [](TLedgerEntry& e) { e.IssuedAt = "2027-01-04 09:30:00"; }},
        {"hash not hex", [](TLedgerEntry& e) { e.ArchiveSha256 = std::string(64, 'G'); }},
        {"text not UTF-8", [](TLedgerEntry& e) { e.CustomerName = "\xD5\xC5\xC8\xFD"; }},  // GBK bytes
        {"a NUL in a text", [](TLedgerEntry& e) { e.JobName = std::string("a\0b", 3); }},
        {"negative pages", [](TLedgerEntry& e) { e.Pages = -1; }},
    };
    for (const auto& c : cases) {
        TLedgerEntry entry = SampleEntry("2027-01-04T09:30:00Z");
        c.Spoil(entry);
        EXPECT_THROW(Ledger->Begin(entry), ELedgerError) << c.What;
    }
    EXPECT_TRUE(Ledger->Find({}).empty());
}

TEST_P(LedgerTest, FindsByAccountDateAndCodeNewestFirst) {
    TLedgerEntry a = SampleEntry("2027-01-02T23:59:59Z", "880001");
    TLedgerEntry b = SampleEntry("2027-01-03T00:00:00Z", "880001");
    TLedgerEntry c = SampleEntry("2027-01-05T08:00:00Z", "880001");
    TLedgerEntry d = SampleEntry("2027-01-04T08:00:00Z", "880002");
    c.BillCode = "6";
    Ledger->BeginMany(std::vector<TLedgerEntry>{a, b, c, d});

    TLedgerQuery byAccount;
    byAccount.FundAccount = "880001";
    EXPECT_EQ(Ids(Ledger->Find(byAccount)), (std::vector<std::string>{c.Id, b.Id, a.Id}));

    TLedgerQuery range;  // both ends included, by the date of issued_at
    range.From = "2027-01-03";
    range.To = "2027-01-04";
    EXPECT_EQ(Ids(Ledger->Find(range)), (std::vector<std::string>{d.Id, b.Id}));
    range.From = "2027-01-02";
    range.To = "2027-01-02";
    EXPECT_EQ(Ids(Ledger->Find(range)), (std::vector<std::string>{a.Id}));

    TLedgerQuery byCode;
    byCode.BillCode = "6";
    EXPECT_EQ(Ids(Ledger->Find(byCode)), (std::vector<std::string>{c.Id}));

    TLedgerQuery byId;
    byId.Id = d.Id;
    EXPECT_EQ(Ids(Ledger->Find(byId)), (std::vector<std::string>{d.Id}));

    TLedgerQuery limited;
    limited.Limit = 2;
    EXPECT_EQ(Ids(Ledger->Find(limited)), (std::vector<std::string>{c.Id, d.Id}));

    // A value is a value: quotes and SQL in it find nothing and break nothing.
    TLedgerQuery hostile;
    hostile.FundAccount = "' OR '1'='1";
    EXPECT_TRUE(Ledger->Find(hostile).empty());
}

TEST_P(LedgerTest, UnsettledEntriesOfARunOrAMachine) {
    TLedgerEntry a = SampleEntry("2027-01-04T09:00:00Z");
    TLedgerEntry b = SampleEntry("2027-01-04T09:01:00Z");
    TLedgerEntry c = SampleEntry("2027-01-04T09:02:00Z");
    c.RunId = "run-2";
    c.Machine = "print-02";
    Ledger->BeginMany(std::vector<TLedgerEntry>{a, b, c});
    Ledger->Settle(a.Id, TLedgerOutcome::Issued, "1");

    EXPECT_EQ(Ids(Ledger->Unsettled({"run-1", ""})), (std::vector<std::string>{b.Id}));
    EXPECT_EQ(Ids(Ledger->Unsettled({"", "print-02"})), (std::vector<std::string>{c.Id}));
    EXPECT_EQ(Ids(Ledger->Unsettled({})), (std::vector<std::string>{b.Id, c.Id}));
    Ledger->Settle(b.Id, TLedgerOutcome::Failed, "");
    Ledger->Settle(c.Id, TLedgerOutcome::Unknown, "");
    EXPECT_TRUE(Ledger->Unsettled({}).empty());
}

TEST_P(LedgerTest, RecordsReprintsAndChecks) {
    const TLedgerEntry entry = SampleEntry("2027-01-04T09:00:00Z");
    Ledger->Begin(entry);
    TLedgerEvent reprint;
    reprint.Kind = TEventKind::Reprint;
    reprint.DocumentId = entry.Id;
    reprint.User = "wangwu";
    reprint.Text = "客户来电：原件遗失";
    const long long first = Ledger->RecordEvent(reprint);
    TLedgerEvent check;
    check.Kind = TEventKind::Verify;
    check.User = "root";
    check.Text = "checked 1";
    const long long second = Ledger->RecordEvent(check);
    EXPECT_GT(second, first);

    const auto ofDocument = Ledger->Events(entry.Id);
    ASSERT_EQ(ofDocument.size(), 1u);
    EXPECT_EQ(ofDocument[0].Kind, TEventKind::Reprint);
    EXPECT_EQ(ofDocument[0].Text, reprint.Text);
    EXPECT_EQ(ofDocument[0].User, "wangwu");
    EXPECT_EQ(ofDocument[0].At.size(), 20u);
    const auto ofRanges = Ledger->Events(std::nullopt);
    ASSERT_EQ(ofRanges.size(), 1u);
    EXPECT_EQ(ofRanges[0].Kind, TEventKind::Verify);
    EXPECT_FALSE(ofRanges[0].DocumentId);

    reprint.DocumentId = NewDocumentId({2027, 1, 4});
    EXPECT_THROW(Ledger->RecordEvent(reprint), ELedgerError);
}

TEST_P(LedgerTest, KeepsItsEntriesAcrossOpeningsNeedsNoRightToCreateThenAndRefusesANewerSchema) {
    const TLedgerEntry entry = SampleEntry("2027-01-04T09:00:00Z");
    Ledger->Begin(entry);
    Ledger.reset();
    // Opened again: the tables are there, nothing is made twice, and on a server no right to
    // create tables is needed (an administrator made them and granted the rows only).
    if (GetParam() == "postgresql") Store->Execute("REVOKE CREATE ON SCHEMA " + Store->SchemaName() + " FROM CURRENT_USER");
    Ledger = Store->Open();
    EXPECT_TRUE(Ledger->Lookup(entry.Id));
    EXPECT_TRUE(Ledger->Begin(SampleEntry("2027-01-04T09:10:00Z")).Added);
    Ledger.reset();

    Store->Execute("UPDATE ledger_schema SET version = " + std::to_string(LedgerSchemaVersion + 1));
    try {
        Store->Open();
        FAIL() << "a ledger of a newer version was opened";
    } catch (const ELedgerError& e) {
        EXPECT_NE(std::string(e.what()).find("结构版本是 " + std::to_string(LedgerSchemaVersion + 1)), std::string::npos)
            << e.what();
    }
}

// A ledger of version 1 (whose events are reprints and checks only) opened by this program is
// taken to version 2 with its events kept, and takes a requeue then.
TEST_P(LedgerTest, AVersion1LedgerIsUpgradedWithItsEventsAndTakesRequeues) {
    const TLedgerEntry entry = SampleEntry("2027-01-04T09:00:00Z");
    Ledger->Begin(entry);
    TLedgerEvent reprint;
    reprint.Kind = TEventKind::Reprint;
    reprint.DocumentId = entry.Id;
    reprint.User = "wangwu";
    reprint.Text = "原件遗失";
    const long long number = Ledger->RecordEvent(reprint);
    Ledger.reset();
    // The events table as version 1 made it.
    if (GetParam() == "postgresql") {
        Store->Execute("ALTER TABLE events DROP CONSTRAINT events_kind_check");
        Store->Execute("ALTER TABLE events ADD CONSTRAINT events_kind_check CHECK (kind IN ('reprint', 'verify'))");
    } else {
        Store->Execute(
            "CREATE TABLE events1 (id INTEGER PRIMARY KEY, happened_at TEXT NOT NULL,"
            " kind TEXT NOT NULL CHECK (kind IN ('reprint', 'verify')), document_id TEXT REFERENCES documents (id),"
            " user_name TEXT NOT NULL, detail TEXT NOT NULL);"
            "INSERT INTO events1 SELECT * FROM events; DROP TABLE events; ALTER TABLE events1 RENAME TO events;"
            "CREATE INDEX events_by_document ON events (document_id)");
    }
    Store->Execute("UPDATE ledger_schema SET version = 1");
    EXPECT_THROW(Store->Execute("INSERT INTO events (happened_at, kind, user_name, detail) VALUES ('t', 'requeue', 'u', 'd')"),
                 std::runtime_error);

    Ledger = Store->Open();
    const auto kept = Ledger->Events(entry.Id);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].Number, number);
    EXPECT_EQ(kept[0].Text, reprint.Text);
    TLedgerEvent requeue;
    requeue.Kind = TEventKind::Requeue;
    requeue.User = "operator";
    requeue.Text = "2 个失败的作业移回重做";
    EXPECT_GT(Ledger->RecordEvent(requeue), number);
    const auto ofNone = Ledger->Events(std::nullopt);
    ASSERT_EQ(ofNone.size(), 1u);
    EXPECT_EQ(ofNone[0].Kind, TEventKind::Requeue);
}

// Two processes (a mass run and a single run the host started meanwhile) write one ledger at
// once, singly and in groups: nothing is lost.
TEST_P(LedgerTest, TwoProcessesWritingAtOnceLoseNothing) {
    Ledger.reset();
    constexpr int PerProcess = 120;
    pid_t children[2];
    for (int p = 0; p < 2; ++p) {
        children[p] = ::fork();
        ASSERT_GE(children[p], 0);
        if (children[p] == 0) {
            int status = 0;
            try {
                auto ledger = Store->Open();
                for (int i = 0; i < PerProcess; i += 6) {
                    if (p == 0) {
                        for (int k = 0; k < 6; ++k) ledger->Begin(SampleEntry("2027-01-04T09:00:00Z", "acc-p0"));
                    } else {
                        std::vector<TLedgerEntry> group;
                        for (int k = 0; k < 6; ++k) group.push_back(SampleEntry("2027-01-04T09:00:00Z", "acc-p1"));
                        ledger->BeginMany(group);
                    }
                }
            } catch (const std::exception& e) {
                ::write(2, e.what(), std::strlen(e.what()));
                status = 1;
            }
            ::_exit(status);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    Ledger = Store->Open();
    TLedgerQuery p0, p1;
    p0.FundAccount = "acc-p0";
    p1.FundAccount = "acc-p1";
    EXPECT_EQ(Ledger->Find(p0).size(), static_cast<size_t>(PerProcess));
    EXPECT_EQ(Ledger->Find(p1).size(), static_cast<size_t>(PerProcess));
}

INSTANTIATE_TEST_SUITE_P(Stores, LedgerTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace
