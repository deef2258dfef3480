// One run for e-mail and paper customers on the test CUPS server and a test relay: the e-mail
// customer mailed, the paper one, the one without a row and the one whose mailbox the relay
// refuses printed, each once, also when the run is killed as it hands a document over and is run
// again.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>

#include "../mail/MailTestSupport.h"
#include "BatchTestSupport.h"
#include "ShellTestSupport.h"
#include "TestSupport.h"
#include "data/UGbk.h"

using namespace shelltest;
namespace fs = std::filesystem;

namespace {

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
    return text;
}

}  // namespace

TEST(MixedPrinting, TheEmailCustomerIsMailedAndThePaperMissingAndRefusedOnesPrintedOnce) {
    NEED_CUPS();
    TServicesLock lock;
    const std::string example = testsupport::ReadFile(std::string(BILLPRINT_SOURCE_DIR) + "/examples/1-fund-account-statement.job");
    // Killed before the run's first refusal is printed, once CUPS has the refused one's job, once
    // the journal says CUPS took it.
    for (const char* point : {"", "mail-refused:1", "cups-created:2", "cups-journaled:2"}) {
        SCOPED_TRACE(point);
        const std::string root = testsupport::TempDir("MixedPrinting");
        const std::string dir = root + "/jobs", book = root + "/book.csv";
        fs::create_directories(dir);
        const struct {
            const char* Job;
            const char* Account;
            const char* Row;  // "" for none
        } customers[] = {
            {"01-mail.job", "660100700001", "fine.one@example.com,pw-1,email"},
            {"02-paper.job", "660100700002", ",,paper"},
            {"03-nobody.job", "660100700003", "nobody.three@example.com,pw-3,email"},
            {"04-stranger.job", "660100700004", ""},
        };
        std::string rows = "fund_account,email,password,channel\n";
        for (const auto& c : customers) {
            mailtest::WriteFileWithMode(dir + "/" + c.Job, ReplaceAll(example, "660100381275", c.Account), 0644);
            if (*c.Row) rows += std::string(c.Account) + "," + c.Row + "\n";
        }
        mailtest::WriteFileWithMode(book, rows, 0600);
        mailtest::TTestRelay relay(root + "/relay");
        ASSERT_TRUE(relay.Started());
        const std::vector<std::string> args{"--batch",     dir,         "x",     "x", "--mail", book, "--smtp", relay.Url(),
                                            "--mail-from", "estatement@qlyf.example.com", "--printer", Services().Queue,
                                            "--results",   root + "/results.jsonl"};
        const int before = NewestJobId();
        if (*point) {
            auto killed = testsupport::RunBillPrint(args, {std::string("BILLPRINT_TEST_CRASH=") + point});
            ASSERT_EQ(killed.ExitCode, 128 + SIGKILL) << killed.Stderr;
        }
        auto r = testsupport::RunBillPrint(args);
        ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
        EXPECT_TRUE(fs::is_empty(dir)) << "every job done";
        ASSERT_EQ(relay.Messages().size(), 1u) << "the e-mail customer's message, once";
        // The paper customer, the stranger and the refused one: three documents on the queue.
        const std::vector<int> accepted = AcceptedJobsAfter(before);
        EXPECT_EQ(accepted.size(), 3u);
        for (int id : JobsAfter(before, "billprint: "))
            if (!std::count(accepted.begin(), accepted.end(), id)) {
                EXPECT_EQ(JobAttributes(id)["job-state"], "canceled") << "job " << id << " without its document";
            }
        if (!*point) {
            for (const auto& l : testsupport::ReadResults(root + "/results.jsonl")) {
                EXPECT_EQ(l.Status, "done") << l.Job << ": " << l.Error;
                EXPECT_EQ(l.CupsJob > 0, l.Job != "01-mail.job") << l.Job;
            }
        }
    }
}
