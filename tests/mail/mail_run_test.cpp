// A mass run that mails its documents, against a real SMTP relay on the loopback address: one
// message per customer of the address book with the PDF only that customer opens, the jobs the
// book cannot serve set aside, no password anywhere, a loose book refused, and a run killed while
// it sends finished by the next one without a message going twice.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "BatchTestSupport.h"
#include "CoreHandler.h"
#include "MailTestSupport.h"
#include "TestJson.h"
#include "TestSupport.h"
#include "batch/UJobFolder.h"
#include "data/UGbk.h"

using namespace mailtest;
using testsupport::FileExists;
using testsupport::ReadFile;

namespace {

const std::string From = "estatement@qlyf.example.com";
const std::string ExampleAccount = "660100381275", ExampleName = "林书朗";

struct TCustomer {
    std::string Job, Account, Name, Email, Password;
};

// Three customers of the book, each with a statement of their own (the example statement with
// their account and name).
const TCustomer Customers[] = {
    {"01-lin.job", "660100381275", "林书朗", "lin.shulang@example.com", "Lin-pw-1275"},
    {"02-zhou.job", "660100400001", "周雨桐", "zhou.yutong@example.com", "周的密码 0001"},
    {"03-he.job", "660100400002", "何以宁", "he.yining@example.com", "He\"pw,0002"},
};

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
    return text;
}

std::string CsvField(const std::string& value) { return "\"" + ReplaceAll(value, "\"", "\"\"") + "\""; }

class MailRun : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        Root = testsupport::TempDir("MailRun" + name);
        Dir = Root + "/jobs";
        std::filesystem::create_directories(Dir);
        WriteJobsAndBook(std::vector<TCustomer>(std::begin(Customers), std::end(Customers)));
        // A customer who did not ask for e-statements: no row.
        WriteFileWithMode(Dir + "/04-stranger.job", ReplaceAll(Example(), ExampleAccount, "660100499999"), 0644);
        Relay = std::make_unique<TTestRelay>(Root + "/relay");
        ASSERT_TRUE(Relay->Started());
    }

    static std::string Example() {
        return ReadFile(std::string(BILLPRINT_SOURCE_DIR) + "/examples/1-fund-account-statement.job");
    }

    // A statement for each customer (the example's, with their account and name) and the book.
    void WriteJobsAndBook(const std::vector<TCustomer>& customers) {
        std::string book = "email,fund_account,password,name\r\n";
        for (const TCustomer& c : customers) {
            std::string job = ReplaceAll(Example(), ExampleAccount, c.Account);
            job = ReplaceAll(job, Utf8ToGbk(ExampleName), Utf8ToGbk(c.Name));
            WriteFileWithMode(Dir + "/" + c.Job, job, 0644);
            book += CsvField(c.Email) + "," + c.Account + "," + CsvField(c.Password) + ",x\r\n";
        }
        Book = Root + "/book.csv";
        WriteFileWithMode(Book, book, 0600);
    }

    testsupport::TRunResult Run(const std::vector<std::string>& env = {}, const std::string& shard = "") {
        std::vector<std::string> args{"--batch", Dir, "x", "x", "--mail", Book, "--smtp", Relay->Url(), "--mail-from",
                                      From, "--workers", "2", "--results", Root + "/results.jsonl"};
        if (!shard.empty()) args.insert(args.end(), {"--shard", shard});
        args.insert(args.end(), MoreArgs.begin(), MoreArgs.end());
        return testsupport::RunBillPrint(args, env);
    }

    // What the relay kept: recipient -> the messages' JSON as a mail program reads them.
    std::multimap<std::string, TJson> Delivered() {
        std::multimap<std::string, TJson> out;
        int n = 0;
        for (const std::string& eml : Relay->Messages()) {
            TJson m = TJson::Parse(ReadMessage(eml, Root + "/attachment-" + std::to_string(++n) + ".pdf"));
            out.emplace(m["to"].String, m);
        }
        return out;
    }

    std::string Root, Dir, Book;
    std::vector<std::string> MoreArgs;  // given to every run after the others
    std::unique_ptr<TTestRelay> Relay;
};

// Under the journal a mail run's lines name jobs and rows, never a customer's value: not the
// account of the job without a row, not the address the relay refused with 550 (its reply quotes
// it), nor anyone's name or address. The .err files keep them.
TEST_F(MailRun, TheJournalGetsNoValueOfTheCustomers) {
    std::vector<TCustomer> customers(std::begin(Customers), std::end(Customers));
    customers.push_back({"05-wang.job", "660100400005", "王小明", "nobody.wang@example.com", "Wang-pw-0005"});
    WriteJobsAndBook(customers);
    const std::string log = Root + "/journal";
    WriteFileWithMode(log, "", 0600);
    struct stat st;
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    testsupport::TBackgroundRun run({"--batch", Dir, "x", "x", "--mail", Book, "--smtp", Relay->Url(), "--mail-from", From,
                                     "--workers", "2", "--results", Root + "/results.jsonl", "--watch"},
                                    {"JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)}, log);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return FileExists(Dir + "/failed/05-wang.job.err") &&
                                                    FileExists(Dir + "/failed/04-stranger.job.err") &&
                                                    Relay->Messages().size() == 3; }))
        << ReadFile(log);
    run.Stop();
    const std::string text = ReadFile(log);
    EXPECT_NE(text.find("<3>billprint: 作业 04-stranger.job 失败：基金账号“…”不在通讯录中"), std::string::npos) << text;
    EXPECT_NE(text.find("<3>billprint: 作业 05-wang.job 失败：邮件服务器拒收这封邮件（收件人被邮件服务器拒绝: “…”）"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("<6>job=01-lin.job status=done"), std::string::npos) << text;
    std::vector<std::string> values{"660100499999", "@example.com"};
    for (const TCustomer& c : customers) values.insert(values.end(), {c.Account, c.Name, c.Email});
    for (const std::string& value : values) EXPECT_EQ(text.find(value), std::string::npos) << value << " in " << text;
    EXPECT_NE(ReadFile(Dir + "/failed/04-stranger.job.err").find("660100499999"), std::string::npos);
    EXPECT_NE(ReadFile(Dir + "/failed/05-wang.job.err").find("nobody.wang@example.com"), std::string::npos);
}

TEST_F(MailRun, DeliversOneLockedStatementPerCustomerAndSetsAsideTheJobWithoutARow) {
    testsupport::TRunResult r = Run();
    EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
    EXPECT_NE(r.Stderr.find("基金账号“660100499999”不在通讯录中"), std::string::npos) << r.Stderr;
    EXPECT_TRUE(FileExists(Dir + "/failed/04-stranger.job"));
    for (const TCustomer& c : Customers) EXPECT_FALSE(FileExists(Dir + "/" + c.Job)) << c.Job;

    std::vector<std::string> kept = Relay->Messages();
    ASSERT_EQ(kept.size(), 3u);
    int n = 0;
    for (const std::string& eml : kept) {
        const std::string pdf = Root + "/attachment-" + std::to_string(++n) + ".pdf";
        TJson m = TJson::Parse(ReadMessage(eml, pdf));
        const auto* c = std::find_if(std::begin(Customers), std::end(Customers),
                                     [&](const TCustomer& x) { return x.Email == m["to"].String; });
        ASSERT_NE(c, std::end(Customers)) << m["to"].String;
        EXPECT_EQ(&*c - Customers, n - 1) << "sent in job order";
        TJson envelope = TJson::Parse(ReadFile(eml.substr(0, eml.size() - 4) + ".json"));
        ASSERT_EQ(envelope["rcpt_tos"].Array.size(), 1u);
        EXPECT_EQ(envelope["rcpt_tos"].Array[0].String, c->Email);
        EXPECT_EQ(m["subject"].String, "青岚远帆基金管理有限公司 账户对账单（2024年07月01日至2024年12月31日）");
        EXPECT_NE(m["parts"].Array[0]["text"].String.find("尊敬的" + c->Name), std::string::npos);

        std::string shown, err;
        ASSERT_EQ(RunTool({"/usr/bin/qpdf", "--show-encryption", "--password=" + c->Password, pdf}, &shown, &err), 0) << err;
        EXPECT_NE(shown.find("R = 6"), std::string::npos) << shown;
        EXPECT_NE(shown.find("file encryption method: AESv3"), std::string::npos) << shown;
        EXPECT_NE(shown.find("print high resolution: allowed"), std::string::npos) << shown;
        EXPECT_NE(shown.find("modify anything: not allowed"), std::string::npos) << shown;
        // Another customer's password does not open it.
        const TCustomer& other = Customers[(&*c - Customers + 1) % 3];
        EXPECT_NE(RunTool({"/usr/bin/qpdf", "--check", "--password=" + other.Password, pdf}, &shown, &err), 0);
        ASSERT_EQ(RunTool({"/usr/bin/qpdf", "--decrypt", "--password=" + c->Password, pdf, pdf + ".open.pdf"}), 0);
        EXPECT_NE(PdfText(pdf + ".open.pdf").find(c->Name), std::string::npos) << "the statement is " << c->Name << "'s";
    }

    std::vector<testsupport::TResultLine> results = testsupport::ReadResults(Root + "/results.jsonl");
    ASSERT_EQ(results.size(), 4u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(results[i].Status, "done") << results[i].Error;
    EXPECT_EQ(results[3].Status, "failed");
    const std::string resultsText = ReadFile(Root + "/results.jsonl");
    for (const std::string& id : {std::string("message_id"), std::string("mail_to")})
        EXPECT_NE(resultsText.find(id), std::string::npos);
    for (const TCustomer& c : Customers)
        for (const std::string& text : {r.Stderr, resultsText, ReadFile(Dir + "/failed/04-stranger.job.err")})
            EXPECT_EQ(text.find(c.Password), std::string::npos) << "a password shows in " << text;
}

// Every kind of document finds its customer: the fund account it prints (field 42, on the contact
// card or in the certificate's text) and the name it greets (the account's holder; the investor
// named in a certificate).
TEST_F(MailRun, EveryKindOfDocumentGoesToTheAccountItPrints) {
    for (const TCustomer& c : Customers) std::filesystem::remove(Dir + "/" + c.Job);
    std::filesystem::remove(Dir + "/04-stranger.job");
    const std::pair<const char*, const char*> accounts[] = {
        {"660100517342", "杭州澄湖精密仪器制造股份有限公司"}, {"660100381275", "林书朗"}, {"660100294816", "周曼青"},
        {"660100726503", "陈予安"}, {"660100158820", "何清远"}, {"660100640918", "宁波远津股权投资合伙企业（有限合伙）"},
        {"660100853147", "苏沐阳"}, {"660100472066", "欧阳静姝"}, {"660100905532", "顾砚秋"},
    };
    std::string book = "fund_account,email,password\n";
    for (int i = 0; i < 9; ++i) {
        testsupport::CopyExample(testsupport::ExampleJobs[i], Dir);
        book += std::string(accounts[i].first) + ",customer" + std::to_string(i) + "@example.com,pw" + std::to_string(i) + "\n";
    }
    WriteFileWithMode(Book, book, 0600);
    testsupport::TRunResult r = Run();
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    std::multimap<std::string, TJson> delivered = Delivered();
    ASSERT_EQ(delivered.size(), 9u);
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(testsupport::ExampleJobs[i]);
        auto m = delivered.find("customer" + std::to_string(i) + "@example.com");
        ASSERT_NE(m, delivered.end());
        EXPECT_NE(m->second["parts"].Array[0]["text"].String.find(std::string("尊敬的") + accounts[i].second + "："),
                  std::string::npos)
            << m->second["parts"].Array[0]["text"].String;
    }
}

// Each answer of the relay, in one run: the job of a message taken is deleted, one refused (at
// the recipient or after the data) or whose fate is unknown goes to failed/ with the relay's text
// or the Message-ID, one the relay keeps deferring stays for the next run (status 3). The one
// whose answer is lost comes last: nothing more is sent after it.
TEST_F(MailRun, EachAnswerOfTheRelayDecidesItsJob) {
    for (const TCustomer& c : Customers) std::filesystem::remove(Dir + "/" + c.Job);
    std::filesystem::remove(Dir + "/04-stranger.job");
    const std::vector<TCustomer> customers = {
        {"1-nobody.job", "660100500001", "甲", "nobody.one@example.com", "pw-1"},
        {"2-reject.job", "660100500002", "乙", "reject.two@example.com", "pw-2"},
        {"3-fine.job", "660100500003", "丙", "fine.three@example.com", "pw-3"},
        {"4-defer.job", "660100500004", "丁", "defer.four@example.com", "pw-4"},
        {"5-vanish.job", "660100500005", "戊", "vanish.five@example.com", "pw-5"},
    };
    WriteJobsAndBook(customers);
    testsupport::TRunResult r = Run({"BILLPRINT_TEST_MAIL_RETRY_PAUSE_MS=10"});
    EXPECT_EQ(r.ExitCode, 3) << r.Stderr;
    const struct {
        const char* Job;
        const char* Where;  // "failed", "kept" or "gone"
        const char* Reason;
    } expected[] = {
        {"1-nobody.job", "failed", "550"},
        {"2-reject.job", "failed", "554"},
        {"3-fine.job", "gone", ""},
        {"4-defer.job", "kept", ""},
        {"5-vanish.job", "failed", "Message-ID <"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.Job);
        const std::string where = e.Where;
        EXPECT_EQ(FileExists(Dir + "/" + e.Job), where == "kept");
        EXPECT_EQ(FileExists(Dir + "/failed/" + e.Job), where == "failed");
        if (where == "failed") {
            EXPECT_NE(ReadFile(Dir + "/failed/" + e.Job + ".err").find(e.Reason), std::string::npos);
        }
    }
    std::multimap<std::string, TJson> delivered = Delivered();
    EXPECT_EQ(delivered.count("fine.three@example.com"), 1u);
    std::vector<testsupport::TResultLine> results = testsupport::ReadResults(Root + "/results.jsonl");
    ASSERT_EQ(results.size(), 5u);
    EXPECT_EQ(results[2].Status, "done");
    EXPECT_EQ(results[3].Status, "not-run");
    EXPECT_NE(results[3].Error.find("下次运行"), std::string::npos) << results[3].Error;
    EXPECT_EQ(results[4].Status, "failed");
    EXPECT_FALSE(FileExists(Dir + "/.billprint-journal"));

    // A relay that cannot be reached stops the run; its jobs stay.
    Relay.reset();
    testsupport::TRunResult away = testsupport::RunBillPrint(
        {"--batch", Dir, "x", "x", "--mail", Book, "--smtp", "smtp://127.0.0.1:1", "--mail-from", From});
    EXPECT_EQ(away.ExitCode, 3) << away.Stderr;
    EXPECT_TRUE(FileExists(Dir + "/4-defer.job"));
    EXPECT_FALSE(FileExists(Dir + "/failed/4-defer.job"));
}

// A relay that lost its answer to a message gets no more in the run. One that drops every
// connection after the data (delivering every message all the same) or never answers the end of
// the data costs that one job, set aside with the Message-ID to look for; one that never answers
// a recipient has nothing, and the job stays. Either way the other jobs stay for a later run
// (status 3), and a silent relay is given up after --smtp-timeout rather than the default minute.
TEST_F(MailRun, ARelayThatLosesAnAnswerGetsNothingMoreInTheRun) {
    const struct {
        std::vector<std::string> Relay;
        bool FirstSetAside;
    } cases[] = {
        {{"--drop-after-data", "all"}, true},
        {{"--stall-after-data"}, true},
        {{"--stall-at-recipient"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Relay[0]);
        TearDown();
        SetUp();
        std::filesystem::remove(Dir + "/04-stranger.job");
        Relay = std::make_unique<TTestRelay>(Root + "/lossy-relay", "", "", "127.0.0.1", c.Relay);
        ASSERT_TRUE(Relay->Started());
        const auto start = std::chrono::steady_clock::now();
        testsupport::TRunResult r = testsupport::RunBillPrint({"--batch", Dir, "x", "x", "--mail", Book, "--smtp", Relay->Url(),
                                                               "--mail-from", From, "--smtp-timeout", "2", "--results",
                                                               Root + "/results.jsonl"});
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(r.ExitCode, 3) << r.Stderr;
        EXPECT_LT(seconds, 40.0) << "a silent relay is given up after --smtp-timeout";
        EXPECT_EQ(Relay->Messages().size(), c.FirstSetAside ? 1u : 0u) << "nothing went after the first message";
        const std::string first = Customers[0].Job;
        EXPECT_EQ(FileExists(Dir + "/failed/" + first), c.FirstSetAside) << r.Stderr;
        EXPECT_EQ(FileExists(Dir + "/" + first), !c.FirstSetAside);
        if (c.FirstSetAside) {
            const std::string reason = ReadFile(Dir + "/failed/" + first + ".err");
            const std::string sentId = TJson::Parse(ReadMessage(Relay->Messages()[0], Root + "/attachment.pdf"))["message_id"].String;
            EXPECT_NE(reason.find("Message-ID " + sentId), std::string::npos) << reason;
            if (c.Relay[0] == "--stall-after-data") {
                EXPECT_NE(reason.find("2 秒内没有答复"), std::string::npos) << reason;
            }
            // --status lists it with the Message-ID to look for in the relay's log.
            testsupport::TRunResult status = testsupport::RunBillPrint({"--status", Dir, "--json"});
            EXPECT_EQ(status.ExitCode, 0) << status.Stderr;
            const TJson unknown = TJson::Parse(status.Stdout)["unknown_fate"];
            ASSERT_EQ(unknown.Array.size(), 1u) << status.Stdout;
            EXPECT_EQ(unknown.Array[0]["job"].String, first);
            EXPECT_EQ(unknown.Array[0]["message_id"].String, sentId);
            EXPECT_NE(testsupport::RunBillPrint({"--status", Dir}).Stdout.find(first + " Message-ID " + sentId), std::string::npos);
        }
        for (const TCustomer& other : {Customers[1], Customers[2]}) {
            EXPECT_TRUE(FileExists(Dir + "/" + other.Job)) << other.Job;
            EXPECT_FALSE(FileExists(Dir + "/failed/" + other.Job)) << other.Job;
        }
        std::vector<testsupport::TResultLine> results = testsupport::ReadResults(Root + "/results.jsonl");
        ASSERT_EQ(results.size(), 3u);
        EXPECT_EQ(results[0].Status, c.FirstSetAside ? "failed" : "not-run");
        EXPECT_EQ(results[1].Status, "not-run");
        EXPECT_EQ(results[2].Status, "not-run");
        EXPECT_FALSE(FileExists(Dir + "/.billprint-journal"));
    }
}

// A watching run waits after a lost answer, as it waits for CUPS, and sends the next message
// then: a relay that loses the first two answers (delivering the messages all the same) has the
// second after a pause of a second, the third after two more.
TEST_F(MailRun, AWatchingRunWaitsAfterALostAnswerAndGoesOn) {
    std::filesystem::remove(Dir + "/04-stranger.job");
    Relay = std::make_unique<TTestRelay>(Root + "/lossy-relay", "", "", "127.0.0.1", std::vector<std::string>{"--drop-after-data", "2"});
    ASSERT_TRUE(Relay->Started());
    testsupport::TBackgroundRun run({"--batch", Dir, "x", "x", "--mail", Book, "--smtp", Relay->Url(), "--mail-from", From,
                                     "--watch", "--results", Root + "/results.jsonl"},
                                    {}, Root + "/stderr");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !FileExists(Dir + "/" + Customers[2].Job); }, std::chrono::seconds(60)))
        << ReadFile(Root + "/stderr");
    EXPECT_TRUE(run.Running()) << "the watching run goes on";
    const std::vector<std::string> sent = Relay->Messages();
    ASSERT_EQ(sent.size(), 3u);
    auto at = [&](size_t i) { return std::filesystem::last_write_time(sent[i]); };
    EXPECT_GE(at(1) - at(0), std::chrono::milliseconds(800)) << "no pause after the first lost answer";
    EXPECT_GE(at(2) - at(1), std::chrono::milliseconds(1600)) << "the pause grows";
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(FileExists(Dir + "/failed/" + Customers[i].Job)) << Customers[i].Job;
        EXPECT_NE(ReadFile(Dir + "/failed/" + Customers[i].Job + ".err").find("Message-ID <"), std::string::npos);
    }
    EXPECT_FALSE(FileExists(Dir + "/failed/" + Customers[2].Job));
    const std::string log = ReadFile(Root + "/stderr");
    EXPECT_NE(log.find("秒后再向它发送下一封"), std::string::npos) << log;
    EXPECT_NE(log.find("又答复了"), std::string::npos) << log;
    EXPECT_EQ(run.Stop().first, 128 + SIGTERM);
}

// The processes of the run, as /proc shows them: the run and its workers.
std::vector<pid_t> RunAndWorkers(pid_t run) {
    std::vector<pid_t> pids{run};
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = ReadFile(entry.path().string() + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        int parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %*c %d", &parent) == 1 && parent == run) pids.push_back(std::stoi(name));
    }
    return pids;
}

// A mail run that crashes while it holds every password (the relay's login, the owner password,
// the book; the relay has the first message and has not answered) gives a core handler nothing
// that holds one: the run and its workers have no core limit and are not dumped at all. The
// handler (core_pattern, set for the test and put back) is shown to work on a process that holds
// the same passwords.
TEST_F(MailRun, ACrashedMailRunLeavesNoPasswordToACoreHandler) {
    testsupport::TCoreHandler handler;
    if (!handler.Ready()) GTEST_SKIP() << "no core handler: " << handler.Why;
    const std::string relayPassword = "Relay-login-secret-7Qv", ownerPassword = "Owner-secret-K2x9w";
    std::vector<std::string> passwords = {relayPassword, ownerPassword};
    for (const TCustomer& c : Customers) passwords.push_back(c.Password);

    const pid_t control = ::fork();
    ASSERT_GE(control, 0);
    if (control == 0) {
        std::string held;
        for (const std::string& p : passwords) held += p + "\n";
        asm volatile("" : : "r"(held.data()) : "memory");
        ::raise(SIGSEGV);
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(control, &status, 0), control);
    const std::string controlCore = handler.CoreOf(control);
    ASSERT_FALSE(controlCore.empty()) << "the core handler got nothing from a process that may be dumped";
    for (const std::string& p : passwords) ASSERT_NE(controlCore.find(p), std::string::npos) << p;

    Relay = std::make_unique<TTestRelay>(Root + "/silent-relay", "estatement", relayPassword, "127.0.0.1",
                                         std::vector<std::string>{"--stall-after-data"});
    ASSERT_TRUE(Relay->Started());
    WriteFileWithMode(Root + "/smtp.login", "user=estatement\npassword=" + relayPassword + "\n", 0600);
    WriteFileWithMode(Root + "/owner", ownerPassword + "\n", 0600);
    testsupport::TBackgroundRun run({"--batch", Dir, "x", "x", "--mail", Book, "--smtp", Relay->Url(), "--mail-from", From,
                                     "--smtp-credentials", Root + "/smtp.login", "--owner-password-file", Root + "/owner",
                                     "--smtp-timeout", "120", "--workers", "2"},
                                    {}, Root + "/stderr");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Relay->Messages().size() == 1; })) << ReadFile(Root + "/stderr");
    const std::vector<pid_t> pids = RunAndWorkers(run.Pid);
    ASSERT_GE(pids.size(), 2u) << "the run and its workers";
    for (pid_t pid : pids) {
        const std::string limits = ReadFile("/proc/" + std::to_string(pid) + "/limits");
        EXPECT_NE(limits.find("Max core file size        0                    0"), std::string::npos) << pid << ": " << limits;
    }
    // A worker first (the run goes on without it), then the run.
    for (size_t i = pids.size(); i-- > 0;) ::kill(pids[i], SIGSEGV);
    EXPECT_EQ(run.Wait(), 128 + SIGSEGV);
    for (pid_t pid : pids) {
        const std::string core = handler.CoreOf(pid);
        EXPECT_TRUE(core.empty()) << "process " << pid << " was dumped (" << core.size() << " bytes)";
        for (const std::string& p : passwords) EXPECT_EQ(core.find(p), std::string::npos) << pid << " holds " << p;
    }
}

// A dry run of a mail run: the book read, each customer's message made and dropped, the relay's
// address and login tried without a message; nothing sent, nothing in the folder changed. A
// login the relay refuses stops it as it would stop the run.
TEST_F(MailRun, ADryRunTriesTheRelayAndTheBookAndSendsNothing) {
    const struct {
        const char* Password;
        int Status;
    } cases[] = {{"relay-pw", 1}, {"wrong-pw", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Password);
        Relay = std::make_unique<TTestRelay>(Root + "/login-relay-" + c.Password, "estatement", "relay-pw");
        ASSERT_TRUE(Relay->Started());
        WriteFileWithMode(Root + "/smtp.login", std::string("user=estatement\npassword=") + c.Password + "\n", 0600);
        const auto listing = [&] {
            std::vector<std::string> names;
            for (const auto& e : std::filesystem::directory_iterator(Dir)) names.push_back(e.path().filename().string());
            std::sort(names.begin(), names.end());
            return names;
        };
        const auto before = listing();
        struct stat folderBefore, folderAfter;
        ASSERT_EQ(::stat(Dir.c_str(), &folderBefore), 0);
        testsupport::TRunResult r = testsupport::RunBillPrint({"--batch", Dir, "x", "x", "--mail", Book, "--smtp", Relay->Url(),
                                                               "--mail-from", From, "--smtp-credentials", Root + "/smtp.login",
                                                               "--check"});
        EXPECT_EQ(r.ExitCode, c.Status) << r.Stderr;
        EXPECT_TRUE(Relay->Messages().empty());
        EXPECT_EQ(listing(), before);
        ASSERT_EQ(::stat(Dir.c_str(), &folderAfter), 0);
        EXPECT_EQ(folderAfter.st_mtim.tv_nsec, folderBefore.st_mtim.tv_nsec);
        EXPECT_EQ(folderAfter.st_mtim.tv_sec, folderBefore.st_mtim.tv_sec);
        if (c.Status == 3) {
            EXPECT_NE(r.Stderr.find("拒绝登录"), std::string::npos) << r.Stderr;
            continue;
        }
        for (const TCustomer& customer : Customers)
            EXPECT_NE(r.Stdout.find("作业 " + customer.Job + "：可以输出"), std::string::npos) << r.Stdout;
        EXPECT_NE(r.Stdout.find("作业 04-stranger.job：会失败"), std::string::npos) << r.Stdout;
        EXPECT_NE(r.Stdout.find("660100499999"), std::string::npos) << "the account without a row is named: " << r.Stdout;
    }
}

// --mail-rate 1: after the first message the next waits a minute; asked to stop meanwhile, the
// run ends at once and the jobs not sent stay.
TEST_F(MailRun, TheRateCapHoldsMessagesBackAndAStopEndsTheWait) {
    std::filesystem::remove(Dir + "/04-stranger.job");
    testsupport::TBackgroundRun run({"--batch", Dir, "x", "x", "--mail", Book, "--smtp", Relay->Url(), "--mail-from", From,
                                     "--mail-rate", "1", "--results", Root + "/results.jsonl"},
                                    {}, Root + "/stderr");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Relay->Messages().size() == 1; })) << ReadFile(Root + "/stderr");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(Relay->Messages().size(), 1u) << "the cap holds the second message back";
    const auto [status, seconds] = run.Stop();
    EXPECT_EQ(status, 128 + SIGTERM);
    EXPECT_LT(seconds, 20.0);
    EXPECT_EQ(Relay->Messages().size(), 1u);
    EXPECT_FALSE(FileExists(Dir + "/" + Customers[0].Job));
    EXPECT_TRUE(FileExists(Dir + "/" + Customers[1].Job));
    EXPECT_TRUE(FileExists(Dir + "/" + Customers[2].Job));
    EXPECT_FALSE(FileExists(Dir + "/.billprint-journal"));
}

TEST_F(MailRun, RefusesABookOthersCanReadAndSendsNothing) {
    ::chmod(Book.c_str(), 0644);
    testsupport::TRunResult r = Run();
    EXPECT_EQ(r.ExitCode, 2) << r.Stderr;
    EXPECT_NE(r.Stderr.find(Book), std::string::npos) << r.Stderr;
    EXPECT_NE(r.Stderr.find("chmod 600"), std::string::npos) << "the reason says what mode it needs: " << r.Stderr;
    EXPECT_TRUE(Relay->Messages().empty());
    for (const TCustomer& c : Customers) EXPECT_TRUE(FileExists(Dir + "/" + c.Job));
    for (const TCustomer& c : Customers) EXPECT_EQ(r.Stderr.find(c.Password), std::string::npos);
}

TEST_F(MailRun, ARunKilledWhileSendingAndRunAgainSendsNoMessageTwice) {
    // Killed at each step of the second message: before it went, once the relay had it but
    // before the journal said so, and once the journal said so but before its job was deleted.
    struct TCase {
        const char* Point;
        bool SecondSetAside;  // its fate is unknown to the next run: failed/, with its Message-ID
    };
    for (const TCase& k : {TCase{"mail-sending:2", true}, TCase{"mail-accepted:2", true}, TCase{"mail-journaled:2", false}}) {
        SCOPED_TRACE(k.Point);
        TearDown();
        SetUp();
        testsupport::TRunResult killed = Run({std::string("BILLPRINT_TEST_CRASH=") + k.Point});
        EXPECT_EQ(killed.ExitCode, 128 + 9) << killed.Stderr;
        const size_t before = Relay->Messages().size();
        EXPECT_GE(before, 1u);

        testsupport::TRunResult again = Run();
        EXPECT_EQ(again.ExitCode, 1) << again.Stderr;
        std::multimap<std::string, TJson> delivered = Delivered();
        std::set<std::string> ids;
        for (const auto& [to, m] : delivered) ids.insert(m["message_id"].String);
        EXPECT_EQ(ids.size(), delivered.size()) << "no message went twice";
        for (const TCustomer& c : Customers) {
            EXPECT_LE(delivered.count(c.Email), 1u) << c.Email << " got the statement twice";
            EXPECT_FALSE(FileExists(Dir + "/" + c.Job)) << c.Job;
        }
        EXPECT_EQ(delivered.count(Customers[0].Email), 1u);
        EXPECT_EQ(delivered.count(Customers[2].Email), 1u);
        const std::string reason = FileExists(Dir + "/failed/02-zhou.job.err") ? ReadFile(Dir + "/failed/02-zhou.job.err") : "";
        if (k.SecondSetAside) {
            ASSERT_TRUE(FileExists(Dir + "/failed/02-zhou.job")) << again.Stderr;
            EXPECT_NE(reason.find("Message-ID <"), std::string::npos) << reason;
            // The relay got it or not, as the moment of the kill decides; the reason names it.
            if (delivered.count(Customers[1].Email)) {
                EXPECT_NE(reason.find(delivered.find(Customers[1].Email)->second["message_id"].String), std::string::npos);
            }
        } else {
            EXPECT_FALSE(FileExists(Dir + "/failed/02-zhou.job"));
            EXPECT_EQ(delivered.count(Customers[1].Email), 1u);
        }
        EXPECT_FALSE(FileExists(Dir + "/.billprint-journal")) << "the rerun finished everything";
    }
}

// A mail run recorded: each statement the relay took is in the ledger with its address and
// Message-ID; one whose fate a kill left unknown is flagged so, and never recorded as issued.
TEST_F(MailRun, EachMailedStatementIsRecordedAndOneOfUnknownFateIsFlagged) {
    const std::string ledger = Root + "/ledger.sqlite";
    MoreArgs = {"--ledger", "sqlite:" + ledger, "--archive", Root + "/archive"};
    testsupport::TRunResult killed = Run({"BILLPRINT_TEST_CRASH=mail-accepted:2"});
    ASSERT_EQ(killed.ExitCode, 128 + 9) << killed.Stderr;
    testsupport::TRunResult again = Run();
    EXPECT_EQ(again.ExitCode, 1) << again.Stderr;  // the stranger without a row
    std::map<std::string, std::string> messageIdTo;
    for (const auto& [to, m] : Delivered()) messageIdTo[to] = m["message_id"].String;

    testsupport::TRunResult found = testsupport::RunBillPrint({"--find", "--json", "--ledger", "sqlite:" + ledger});
    ASSERT_EQ(found.ExitCode, 0) << found.Stderr;
    const TJson entries = TJson::Parse(found.Stdout);
    ASSERT_EQ(entries.Array.size(), 3u) << found.Stdout;  // the stranger's never went out
    for (const TJson& e : entries.Array) {
        EXPECT_EQ(e["channel"].String, "mail");
        const std::string to = e["destination"].String;
        SCOPED_TRACE(to);
        ASSERT_TRUE(messageIdTo.count(to));
        if (to == Customers[1].Email) {
            // Killed once the relay had it, before the journal said so: the rerun cannot know.
            EXPECT_EQ(e["outcome"].String, "unknown");
        } else {
            EXPECT_EQ(e["outcome"].String, "issued");
            EXPECT_EQ(e["receipt"].String, messageIdTo[to]);
        }
    }
}

// A killed run of the shard that mails the first statement followed by a run of the whole folder,
// and a killed run of the whole folder followed by that shard: the later run finds in the killed
// run's journal that the relay took the statement (or may have), and no customer gets it twice.
TEST_F(MailRun, AKilledShardThenTheWholeFolderAndTheReverseMailEachStatementOnce) {
    const std::string first = TShard{0, 2}.Takes(Customers[0].Job) ? "0/2" : "1/2";
    const std::string second = first == "0/2" ? "1/2" : "0/2";
    struct TCase {
        std::string Killed;
        std::vector<std::string> Then;
        const char* Point;
        bool FirstSetAside;  // the first statement's fate is unknown: failed/, with its Message-ID
    } cases[] = {
        {first, {""}, "mail-journaled:1", false},
        {first, {""}, "mail-sending:1", true},
        {"", {first, second}, "mail-journaled:1", false},
        {"", {second, first}, "mail-accepted:1", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE("killed " + (c.Killed.empty() ? std::string("whole") : c.Killed) + " at " + c.Point);
        TearDown();
        SetUp();
        testsupport::TRunResult killed = Run({std::string("BILLPRINT_TEST_CRASH=") + c.Point}, c.Killed);
        ASSERT_EQ(killed.ExitCode, 128 + 9) << killed.Stderr;
        for (const std::string& shard : c.Then) {
            testsupport::TRunResult again = Run({}, shard);
            EXPECT_TRUE(again.ExitCode == 0 || again.ExitCode == 1) << shard << ": " << again.Stderr;
        }
        std::multimap<std::string, TJson> delivered = Delivered();
        for (const TCustomer& k : Customers) {
            EXPECT_LE(delivered.count(k.Email), 1u) << k.Email << " got the statement twice";
            EXPECT_FALSE(FileExists(Dir + "/" + k.Job)) << k.Job;
        }
        EXPECT_EQ(delivered.count(Customers[1].Email), 1u);
        EXPECT_EQ(delivered.count(Customers[2].Email), 1u);
        EXPECT_EQ(FileExists(Dir + "/failed/" + Customers[0].Job), c.FirstSetAside);
        if (!c.FirstSetAside) {
            EXPECT_EQ(delivered.count(Customers[0].Email), 1u);
        }
        for (const char* name : {".billprint-journal", ".billprint-journal-0-of-2", ".billprint-journal-1-of-2"})
            EXPECT_FALSE(FileExists(Dir + "/" + name)) << name << " left behind";
    }
}

// A job whose message's fate is unknown and that cannot be moved aside (failed/ is another
// user's folder) stays with its record: run after run, its message is never sent again.
TEST_F(MailRun, AJobOfUnknownFateThatCannotBeMovedAsideIsNeverSentAgain) {
    std::filesystem::remove(Dir + "/04-stranger.job");
    std::filesystem::create_directory(Dir + "/failed");
    if (::chown((Dir + "/failed").c_str(), testsupport::NobodyId, testsupport::NobodyId) != 0)
        GTEST_SKIP() << "only root can give failed/ to another user";
    testsupport::TRunResult killed = Run({"BILLPRINT_TEST_CRASH=mail-accepted:1"});
    EXPECT_EQ(killed.ExitCode, 128 + 9) << killed.Stderr;
    ASSERT_EQ(Relay->Messages().size(), 1u);
    for (int again = 0; again < 2; ++again) {
        SCOPED_TRACE(again);
        testsupport::TRunResult r = Run();
        EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
        EXPECT_NE(r.Stderr.find("Message-ID <"), std::string::npos) << r.Stderr;
        EXPECT_TRUE(FileExists(Dir + "/" + Customers[0].Job));
        EXPECT_TRUE(FileExists(Dir + "/.billprint-journal"));
        std::multimap<std::string, TJson> delivered = Delivered();
        EXPECT_EQ(delivered.count(Customers[0].Email), 1u) << "sent once, never again";
        EXPECT_EQ(delivered.count(Customers[1].Email), 1u);
        EXPECT_EQ(delivered.count(Customers[2].Email), 1u);
    }
}

}  // namespace

// --- one run for e-mail and paper customers (--mail with --pdf-dir) ---------------------------

// The customers of a mixed run, in job order: one who chose e-mail, one who chose paper, one whose
// mailbox the relay refuses at the recipient (550) and one refused after the data (554), and the
// stranger of SetUp without a row. Only the first is mailed; the others are written.
class MixedRun : public MailRun {
protected:
    void SetUp() override {
        MailRun::SetUp();
        for (const TCustomer& c : Customers) std::filesystem::remove(Dir + "/" + c.Job);
        std::string book = "fund_account,email,password,channel\n";
        for (const TCustomer& c : Mixed) {
            std::string job = ReplaceAll(Example(), ExampleAccount, c.Account);
            WriteFileWithMode(Dir + "/" + c.Job, ReplaceAll(job, Utf8ToGbk(ExampleName), Utf8ToGbk(c.Name)), 0644);
            book += c.Account + "," + c.Email + "," + c.Password + "," + (c.Email.empty() ? "paper" : "email") + "\n";
        }
        WriteFileWithMode(Book, book, 0600);
        Out = Root + "/out";
        std::filesystem::create_directories(Out);
        MoreArgs = {"--pdf-dir", Out, "--ledger", "sqlite:" + Root + "/ledger.sqlite"};
    }

    // Each customer's document exactly once, by the channel expected: mailed (or set aside, when
    // a kill left its message's fate unknown) or written, never both.
    void ExpectEachOnce(bool mailSetAside) {
        std::multimap<std::string, TJson> delivered = Delivered();
        EXPECT_EQ(delivered.size(), mailSetAside ? delivered.count(Mixed[0].Email) : 1u);
        EXPECT_LE(delivered.count(Mixed[0].Email), 1u);
        EXPECT_EQ(FileExists(Dir + "/failed/" + Mixed[0].Job), mailSetAside);
        if (!mailSetAside) {
            EXPECT_EQ(delivered.count(Mixed[0].Email), 1u);
        }
        EXPECT_FALSE(FileExists(Out + "/" + Mixed[0].Job + ".pdf")) << "the e-mail customer's document is not written";
        for (const std::string& job : {Mixed[1].Job, Mixed[2].Job, std::string("04-stranger.job"), Mixed[3].Job})
            EXPECT_TRUE(FileExists(Out + "/" + job + ".pdf")) << job;
        for (const auto& entry : std::filesystem::directory_iterator(Dir))
            EXPECT_FALSE(entry.is_regular_file()) << entry.path() << " left behind";
    }

    // The ledger: one entry per document, naming the channel it went by (the e-mail customer's
    // "unknown" when a kill left its fate so).
    void ExpectLedger(bool mailUnknown) {
        testsupport::TRunResult found =
            testsupport::RunBillPrint({"--find", "--json", "--ledger", "sqlite:" + Root + "/ledger.sqlite"});
        ASSERT_EQ(found.ExitCode, 0) << found.Stderr;
        const TJson entries = TJson::Parse(found.Stdout);
        ASSERT_EQ(entries.Array.size(), 5u) << found.Stdout;
        for (const TJson& e : entries.Array) {
            SCOPED_TRACE(e["destination"].String);
            const bool mailed = e["destination"].String == Mixed[0].Email;
            EXPECT_EQ(e["outcome"].String, mailed && mailUnknown ? "unknown" : "issued");
            EXPECT_EQ(e["channel"].String, mailed ? "mail" : "pdf");
            if (!mailed) {
                EXPECT_EQ(e["destination"].String.rfind(Out + "/", 0), 0u);
            }
        }
    }

    const std::vector<TCustomer> Mixed = {
        {"01-mail.job", "660100600001", "甲", "fine.one@example.com", "pw-1"},
        {"02-paper.job", "660100600002", "乙", "", ""},
        {"03-nobody.job", "660100600003", "丙", "nobody.three@example.com", "pw-3"},
        {"05-reject.job", "660100600005", "戊", "reject.five@example.com", "pw-5"},
    };
    std::string Out;
};

TEST_F(MixedRun, MailsTheEmailRowsAndWritesThePaperTheMissingAndTheRefusedOnes) {
    testsupport::TRunResult r = Run();
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    ExpectEachOnce(false);
    EXPECT_NE(r.Stderr.find("改为写入 PDF 目录"), std::string::npos) << r.Stderr;

    // The results: each done, by its channel; a refused one with the relay's answer.
    std::map<std::string, TJson> lines;
    TJson summary;
    std::istringstream text(ReadFile(Root + "/results.jsonl"));
    for (std::string line; std::getline(text, line);) {
        TJson j = TJson::Parse(line);
        if (j.Has("summary")) summary = j;
        else lines[j["job"].String] = j;
    }
    ASSERT_EQ(lines.size(), 5u);
    for (auto& [job, j] : lines) EXPECT_EQ(j["status"].String, "done") << job;
    EXPECT_EQ(lines["01-mail.job"]["message_id"].String.substr(0, 1), "<");
    EXPECT_NE(lines["03-nobody.job"]["mail_refused"].String.find("550"), std::string::npos);
    EXPECT_NE(lines["05-reject.job"]["mail_refused"].String.find("554"), std::string::npos);
    EXPECT_EQ(lines["03-nobody.job"]["output"].String, Out + "/03-nobody.job.pdf");
    EXPECT_FALSE(lines["02-paper.job"].Has("mail_refused"));
    EXPECT_EQ(summary["by_channel"]["mail"]["documents"].Number, 1);
    EXPECT_EQ(summary["by_channel"]["pdf"]["documents"].Number, 4);

    ExpectLedger(false);

    // Without the second output the book's paper customer fails, as one without a row does.
    MoreArgs.clear();
    WriteFileWithMode(Dir + "/02-paper.job", ReplaceAll(Example(), ExampleAccount, Mixed[1].Account), 0644);
    testsupport::TRunResult alone = Run();
    EXPECT_EQ(alone.ExitCode, 1) << alone.Stderr;
    EXPECT_NE(ReadFile(Dir + "/failed/02-paper.job.err").find("纸质"), std::string::npos);
}

// Killed as the e-mail customer's message goes (its fate unknown: set aside, never written), once
// the relay refused a message (the journal says so: the rerun writes it without mailing it
// again), and once the relay's taking of a message is journaled: run again, each document went
// out once, by one channel.
TEST_F(MixedRun, AKilledRunAndItsRerunPutEachDocumentOutOnceByOneChannel) {
    const struct {
        const char* Point;
        bool MailSetAside;
    } cases[] = {{"mail-sending:1", true}, {"mail-refused:1", false}, {"mail-journaled:1", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Point);
        TearDown();
        SetUp();
        testsupport::TRunResult killed = Run({std::string("BILLPRINT_TEST_CRASH=") + c.Point});
        ASSERT_EQ(killed.ExitCode, 128 + 9) << killed.Stderr;
        testsupport::TRunResult again = Run();
        EXPECT_EQ(again.ExitCode, c.MailSetAside ? 1 : 0) << again.Stderr;
        ExpectEachOnce(c.MailSetAside);
        if (std::string(c.Point) == "mail-refused:1") {
            EXPECT_NE(again.Stderr.find("上次运行中邮件服务器已拒收"), std::string::npos) << again.Stderr;
        }
        EXPECT_FALSE(FileExists(Dir + "/.billprint-journal"));
        ExpectLedger(c.MailSetAside);
    }
}

namespace {

// With a signing key that signs statements, each customer's copy is encrypted, then signed: it
// opens with the customer's password and the signature holds over the whole file.
TEST_F(MailRun, SignedStatementsAreEncryptedThenSigned) {
    const std::string keys = Root + "/keys";
    std::filesystem::create_directories(keys);
    std::string out, err;
    ASSERT_EQ(RunTool({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                       "-keyout", keys + "/seal.key", "-out", keys + "/seal.pem", "-days", "30", "-subj",
                       "/CN=Qinglan Test Seal", "-addext", "keyUsage=critical,digitalSignature"},
                      &out, &err),
              0)
        << err;
    ASSERT_EQ(RunTool({"/usr/bin/openssl", "pkcs12", "-export", "-inkey", keys + "/seal.key", "-in", keys + "/seal.pem", "-out",
                       keys + "/seal.p12", "-passout", "pass:seal-pw"},
                      &out, &err),
              0)
        << err;
    ::chmod((keys + "/seal.p12").c_str(), 0600);
    WriteFileWithMode(keys + "/seal-password", "seal-pw\n", 0600);
    WriteFileWithMode(Root + "/profile.conf",
                      "signing_key=" + keys + "/seal.p12\nsigning_key_password_file=" + keys +
                          "/seal-password\nsign_codes=1\n",
                      0644);
    const testsupport::TRunResult run = Run({"BILLPRINT_PROFILE=" + Root + "/profile.conf"});
    EXPECT_EQ(run.ExitCode, 1) << run.Stderr;  // the stranger's job has no row
    const std::multimap<std::string, TJson> delivered = Delivered();
    ASSERT_EQ(delivered.size(), 3u);
    for (int n = 1; n <= 3; ++n) {
        const std::string attachment = Root + "/attachment-" + std::to_string(n) + ".pdf";
        const TCustomer* customer = nullptr;
        std::string text;
        for (const TCustomer& c : Customers) {
            RunTool({"/usr/bin/pdftotext", "-enc", "UTF-8", "-upw", c.Password, attachment, "-"}, &text);
            if (text.find(c.Name) != std::string::npos) customer = &c;
        }
        ASSERT_NE(customer, nullptr) << attachment << " opens with no customer's password";
        std::string report, err;
        RunTool({"/usr/bin/pdfsig", "-nocert", "-upw", customer->Password, attachment}, &report, &err);
        EXPECT_NE(report.find("Signature is Valid"), std::string::npos) << report;
        EXPECT_NE(report.find("Total document signed"), std::string::npos) << report;
        EXPECT_EQ(run.Stderr.find("seal-pw"), std::string::npos);
    }
}

}  // namespace
