// --find and --verify-archive as the functions the command line calls.
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "RecordTestSupport.h"
#include "TestJson.h"
#include "TestSupport.h"
#include "record/TRecordQueries.h"

namespace {

class RecordQueries : public ::testing::Test {
protected:
    void SetUp() override {
        Store = std::make_unique<recordtest::TTestStore>("sqlite", ::testing::UnitTest::GetInstance()->current_test_info()->name());
        Ledger = Store->Open();
    }
    std::unique_ptr<recordtest::TTestStore> Store;
    std::unique_ptr<TLedger> Ledger;
};

TEST_F(RecordQueries, FindRefusesBadDatesAndIds) {
    auto request = [](std::string from, std::string to, std::string id) {
        TFindRequest r;
        r.From = std::move(from);
        r.To = std::move(to);
        r.Id = std::move(id);
        return r;
    };
    struct TCase {
        TFindRequest Request;
        const char* Said;
    } cases[] = {
        {request("2027-02-30", "", ""), "起始日期“2027-02-30”无效"},
        {request("", "2027/01/04", ""), "截止日期“2027/01/04”无效"},
        {request("2027-01-05", "2027-01-04", ""), "晚于"},
        {request("", "", "20270104"), "不是文档编号"},
    };
    for (const auto& c : cases) {
        try {
            FindDocuments(*Ledger, c.Request);
            ADD_FAILURE() << c.Said;
        } catch (const ELedgerError& e) {
            EXPECT_NE(std::string(e.what()).find(c.Said), std::string::npos) << e.what();
            EXPECT_EQ(e.Kind, TErrorKind::CommandLine);
        }
    }
}

TEST_F(RecordQueries, FindShowsATableAndJsonNewestFirst) {
    TLedgerEntry older = recordtest::SampleEntry("2027-01-03T08:00:00Z", "880001");
    TLedgerEntry newer = recordtest::SampleEntry("2027-01-04T08:00:00Z", "880001");
    newer.CustomerName = "Li";
    newer.Channel = TLedgerChannel::Mail;
    newer.Destination = "li@example.com";
    Ledger->BeginMany(std::vector<TLedgerEntry>{older, newer});
    Ledger->Settle(newer.Id, TLedgerOutcome::Issued, "<abc@billprint>");
    TFindRequest request;
    request.FundAccount = "880001";
    const auto found = FindDocuments(*Ledger, request);

    const auto lines = FindTable(found);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1].rfind(newer.Id, 0), 0u);
    EXPECT_EQ(lines[2].rfind(older.Id, 0), 0u);
    EXPECT_EQ(lines[3], "共 2 份文档");
    // Columns line up on a terminal, where "张三丰" takes six columns (nine bytes) and "Li" two:
    // the code column starts three bytes later on the older document's line.
    const size_t codeNewer = lines[1].find("  1  "), codeOlder = lines[2].find("  1  ");
    ASSERT_NE(codeNewer, std::string::npos);
    EXPECT_EQ(codeOlder, codeNewer + 3) << lines[1] << "\n" << lines[2];
    EXPECT_NE(lines[1].find("li@example.com <abc@billprint>"), std::string::npos) << lines[1];

    const TJson json = TJson::Parse(FindJson(found));
    ASSERT_EQ(json.Array.size(), 2u);
    EXPECT_EQ(json.Array[0]["id"].String, newer.Id);
    EXPECT_EQ(json.Array[0]["channel"].String, "mail");
    EXPECT_EQ(json.Array[0]["receipt"].String, "<abc@billprint>");
    EXPECT_EQ(json.Array[0]["outcome"].String, "issued");
    EXPECT_EQ(json.Array[1]["customer_name"].String, "张三丰");
    EXPECT_EQ(json.Array[1]["pages"].Int(), 2);
    EXPECT_EQ(TJson::Parse(FindJson({})).Array.size(), 0u);
}

TEST_F(RecordQueries, VerifyArchiveReportsEachMissingOrAlteredCopyAndRecordsTheCheck) {
    TArchive archive(testsupport::TempDir("verify-archive"));
    std::vector<TLedgerEntry> entries;
    for (const char* at : {"2027-01-03T08:00:00Z", "2027-01-04T08:00:00Z", "2027-01-04T09:00:00Z", "2027-01-06T08:00:00Z"}) {
        TLedgerEntry e = recordtest::SampleEntry(at);
        e.ArchiveSha256 = archive.Store(e.Id, "%PDF " + e.Id);
        e.ArchivePath = TArchive::RelativePathFor(e.Id);
        entries.push_back(e);
    }
    TLedgerEntry withoutCopy = recordtest::SampleEntry("2027-01-04T10:00:00Z");
    withoutCopy.ArchiveSha256.clear();
    withoutCopy.ArchivePath.clear();
    entries.push_back(withoutCopy);
    Ledger->BeginMany(entries);

    TVerifyReport all = VerifyArchive(*Ledger, archive, "", "", "root");
    EXPECT_TRUE(all.AllGood());
    EXPECT_EQ(all.Checked, 4);
    EXPECT_EQ(all.WithoutCopy, 1);

    ::unlink(archive.PathFor(entries[1].Id).c_str());
    std::ofstream(archive.PathFor(entries[2].Id), std::ios::app) << "x";
    ::unlink(archive.PathFor(entries[3].Id).c_str());  // out of the range checked below
    const TVerifyReport report = VerifyArchive(*Ledger, archive, "2027-01-03", "2027-01-05", "root");
    EXPECT_FALSE(report.AllGood());
    EXPECT_EQ(report.Checked, 3);
    ASSERT_EQ(report.Problems.size(), 2u);
    const auto lines = report.Lines();
    ASSERT_EQ(lines.size(), 3u);
    // Newest first, as the ledger lists them.
    EXPECT_EQ(lines[0], entries[2].Id + " 已被改动 " + archive.PathFor(entries[2].Id));
    EXPECT_EQ(lines[1].rfind(entries[1].Id + " 缺失 " + archive.PathFor(entries[1].Id), 0), 0u) << lines[1];
    EXPECT_NE(lines[2].find("缺失 1 份，被改动 1 份"), std::string::npos) << lines[2];

    const auto checks = Ledger->Events(std::nullopt);
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_EQ(checks[1].Number, report.EventNumber);
    EXPECT_EQ(checks[1].Kind, TEventKind::Verify);
    EXPECT_EQ(checks[1].User, "root");
    EXPECT_EQ(checks[1].Text, "2027-01-03 至 2027-01-05：" + lines[2]);

    EXPECT_THROW(VerifyArchive(*Ledger, archive, "2027-13-01", "", "root"), ELedgerError);
}

}  // namespace
