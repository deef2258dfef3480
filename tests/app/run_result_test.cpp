// The run's record as --json and as the system log line.
#include <gtest/gtest.h>

#include "TestJson.h"
#include "app/URunResult.h"

namespace {

TJobResult Printed() {
    TJobResult r;
    r.Outcome = TOutcome::Printed;
    r.JobFile = "/var/spool/host/job 17.txt";
    r.CodeRead = true;
    r.Code = "1";
    r.Document = "fund account statement";
    r.Pages = 2;
    r.Destination.Kind = TDestinationKind::Printer;
    r.Destination.Queue = "Office";
    r.Destination.Instance = "duplex";
    r.Destination.CupsJobId = 4711;
    r.Copies = 3;
    r.JobDeleted = true;
    r.Warnings = {"lblName: 欧阳青岚远帆 does not fit"};
    return r;
}

TEST(RunResult, JsonOfAPrintedDocument) {
    TJson j = TJson::Parse(ResultJson(Printed()));
    EXPECT_EQ(j["status"].Int(), 0);
    EXPECT_EQ(j["outcome"].String, "printed");
    EXPECT_EQ(j["destination"]["type"].String, "printer");
    EXPECT_EQ(j["destination"]["queue"].String, "Office");
    EXPECT_EQ(j["destination"]["instance"].String, "duplex");
    EXPECT_EQ(j["destination"]["job_id"].Int(), 4711);
    EXPECT_EQ(j["copies"].Int(), 3);
    ASSERT_EQ(j["warnings"].Array.size(), 1u);
    EXPECT_EQ(j["warnings"].Array[0].String, "lblName: 欧阳青岚远帆 does not fit");
    EXPECT_TRUE(j["error"].IsNull());
}

TEST(RunResult, JsonStaysValidWhateverTheTexts) {
    TJobResult r;
    r.Status = TExitStatus::JobBad;
    r.JobFile = std::string("/tmp/\xd5\xc5\"q\"\\\n\x01.job");  // GBK bytes, quotes, controls
    r.Error = "Cannot open file " + r.JobFile;
    TJson j = TJson::Parse(ResultJson(r));
    EXPECT_EQ(j["status"].Int(), 1);
    EXPECT_EQ(j["outcome"].String, "failed");
    EXPECT_TRUE(j["code"].IsNull());
    EXPECT_TRUE(j["destination"].IsNull());
    EXPECT_NE(j["job_file"].String.find("\"q\"\\\n\x01.job"), std::string::npos);
}

TEST(RunResult, TheLogLineNamesTheRunButNoValueOfTheJob) {
    const std::string line = SyslogLine(Printed());
    for (const char* part : {"job=\"/var/spool/host/job 17.txt\"", "code=1", "document=\"fund account statement\"",
                             "pages=2", "destination=cups:Office/duplex", "cups_job=4711", "copies=3",
                             "outcome=printed", "status=0", "job_deleted=yes", "warnings=1"})
        EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;
    EXPECT_EQ(line.find("欧阳"), std::string::npos) << line;  // a warning's value stays out
    EXPECT_EQ(line.find('\n'), std::string::npos);

    TJobResult failed;
    failed.Status = TExitStatus::OutputFailed;
    failed.JobFile = "/j";
    failed.Error = "打印失败：找不到打印队列 X\nsecond line";
    const std::string failedLine = SyslogLine(failed);
    EXPECT_NE(failedLine.find("status=3"), std::string::npos);
    EXPECT_NE(failedLine.find("error=\"打印失败：找不到打印队列 X"), std::string::npos) << failedLine;
    EXPECT_EQ(failedLine.find('\n'), std::string::npos);
    // The system log is the journal's: an error quoting the job's values names them only by place.
    failed.Error = "第2行 金额的值“8652012345678901.33”太长，压缩到最窄仍放不下";
    EXPECT_NE(SyslogLine(failed).find("error=\"第2行 金额的值“…”太长"), std::string::npos) << SyslogLine(failed);
}

}  // namespace
