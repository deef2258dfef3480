// Sending through a real SMTP relay on the loopback address (aiosmtpd, started by the tests): the
// message delivered as sent, the encrypted attachment opened with qpdf, each answer of the relay
// told apart, the relay's URL and login checked, nothing printed and no secret anywhere.
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "MailTestSupport.h"
#include "TestJson.h"
#include "TestSupport.h"
#include "mail/UMailBook.h"
#include "mail/UMailDelivery.h"
#include "mail/UMailError.h"
#include "mail/UMailMessage.h"
#include "mail/UPdfLock.h"
#include "mail/USmtpRelay.h"

using namespace mailtest;

namespace {

const std::string From = "estatement@qlyf.example.com";

std::string Statement(const std::string& to, const std::string& password, std::string* messageId = nullptr) {
    TMailContent c;
    c.FromAddress = From;
    c.FromName = "青岚远帆基金管理有限公司";
    c.ToAddress = to;
    TMailFields f{"林书朗", "基金账户对账单", "2024年下半年", c.FromName, "400-826-5518"};
    c.Subject = MailSubject(f.Company, f.Document, f.Period);
    c.Body = TMailTemplate::Default().Fill(f);
    c.AttachmentName = AttachmentFileName(f.Document, f.Period);
    c.Attachment = EncryptPdf(StatementPdf(), password, "");
    c.MessageId = NewMessageId(From);
    c.Date = std::time(nullptr);
    if (messageId) *messageId = c.MessageId;
    return BuildMessage(c);
}

TSmtpSettings At(const std::string& url, const std::string& credentials = "", long timeout = 30) {
    TSmtpSettings s;
    s.Url = url;
    s.CredentialsFile = credentials;
    s.TimeoutSeconds = timeout;
    return s;
}

// Standard error of this process, caught while f runs.
template <typename F>
std::string CaptureStderr(const std::string& file, F f) {
    fflush(stderr);
    int saved = ::dup(2);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
    f();
    fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    return testsupport::ReadFile(file);
}

// A TCP port on 127.0.0.1 where nothing listens.
int ClosedPort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

// An IPv4 address of this machine that is not the loopback address, or "".
std::string MachineAddress() {
    std::string address;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        for (ifaddrs* i = list; i && address.empty(); i = i->ifa_next) {
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
            char text[INET_ADDRSTRLEN];
            ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
            if (!IsLoopbackHost(text)) address = text;
        }
        ::freeifaddrs(list);
    }
    return address;
}

TEST(SmtpRelay, DeliversTheStatementWithLoginAndTheCustomerOpensIt) {
    std::string dir = testsupport::TempDir("SmtpDelivers");
    const std::string login = "billprint", loginPassword = "relay-login-secret", customerPassword = "customer-pw-660100";
    TTestRelay relay(dir + "/relay", login, loginPassword);
    ASSERT_TRUE(relay.Started());
    WriteFileWithMode(dir + "/credentials", "# the relay's login\nuser = " + login + "\npassword=" + loginPassword + "\n", 0600);

    std::string messageId;
    std::string message = Statement("lin.shulang@example.com", customerPassword, &messageId);
    TSmtpResult result;
    std::string printed = CaptureStderr(dir + "/stderr", [&] {
        TSmtpRelay sender(At(relay.Url(), dir + "/credentials"));
        EXPECT_FALSE(sender.Encrypted());
        result = sender.Send(From, "lin.shulang@example.com", message);
    });
    EXPECT_EQ(result.Outcome, TSmtpOutcome::Accepted) << result.Reason;
    EXPECT_EQ(result.Code, 250);
    EXPECT_EQ(result.ServerText, "250 2.0.0 Queued as 0001");
    EXPECT_EQ(printed, "") << "nothing of the conversation is printed";
    for (const std::string& secret : {loginPassword, customerPassword}) EXPECT_EQ(result.Reason.find(secret), std::string::npos);

    std::vector<std::string> kept = relay.Messages();
    ASSERT_EQ(kept.size(), 1u);
    TJson envelope = TJson::Parse(testsupport::ReadFile(kept[0].substr(0, kept[0].size() - 4) + ".json"));
    EXPECT_EQ(envelope["mail_from"].String, From);
    ASSERT_EQ(envelope["rcpt_tos"].Array.size(), 1u);
    EXPECT_EQ(envelope["rcpt_tos"].Array[0].String, "lin.shulang@example.com");
    EXPECT_EQ(envelope["login"].String, login);
    EXPECT_EQ(testsupport::ReadFile(kept[0]), message) << "the relay got the message byte for byte";

    TJson m = TJson::Parse(ReadMessage(kept[0], dir + "/attachment.pdf"));
    EXPECT_EQ(m["subject"].String, "青岚远帆基金管理有限公司 基金账户对账单（2024年下半年）");
    EXPECT_EQ(m["to"].String, "lin.shulang@example.com");
    EXPECT_EQ(m["message_id"].String, messageId);
    ASSERT_EQ(m["parts"].Array.size(), 2u);
    EXPECT_EQ(m["parts"].Array[1]["filename"].String, "基金账户对账单_2024年下半年.pdf");

    std::string shown, err;
    ASSERT_EQ(RunTool({"/usr/bin/qpdf", "--show-encryption", "--password=" + customerPassword, dir + "/attachment.pdf"},
                      &shown, &err),
              0)
        << err;
    EXPECT_NE(shown.find("R = 6"), std::string::npos) << shown;
    EXPECT_NE(shown.find("stream encryption method: AESv3"), std::string::npos) << shown;
    EXPECT_NE(
        RunTool({"/usr/bin/qpdf", "--decrypt", "--password=another-customer", dir + "/attachment.pdf", dir + "/x.pdf"}),
        0);
    ASSERT_EQ(RunTool({"/usr/bin/qpdf", "--decrypt", "--password=" + customerPassword, dir + "/attachment.pdf",
                       dir + "/opened.pdf"},
                      nullptr, &err),
              0)
        << err;
    EXPECT_NE(PdfText(dir + "/opened.pdf").find("林书朗"), std::string::npos);
}

TEST(SmtpRelay, EachAnswerOfTheRelayIsToldApart) {
    std::string dir = testsupport::TempDir("SmtpAnswers");
    TTestRelay relay(dir + "/relay");
    ASSERT_TRUE(relay.Started());
    TSmtpRelay sender(At(relay.Url()));
    const struct {
        std::string To;
        TSmtpOutcome Outcome;
        int Code;
        const char* Text;
        bool Kept;  // whether the relay kept the message
    } cases[] = {
        {"first@example.com", TSmtpOutcome::Accepted, 250, "250 2.0.0 Queued as 0001", true},
        {"busy@example.com", TSmtpOutcome::TryLater, 451, "451 4.2.1 Mailbox busy, try again later", false},
        {"nobody@example.com", TSmtpOutcome::Refused, 550, "550 5.1.1 <nobody@example.com>: no such mailbox here", false},
        {"reject@example.com", TSmtpOutcome::Refused, 554, "554 5.7.1 Message content rejected", false},
        {"defer@example.com", TSmtpOutcome::TryLater, 452, "452 4.3.1 Insufficient system storage", false},
        {"vanish@example.com", TSmtpOutcome::FateUnknown, 0, "", true},
        {"after@example.com", TSmtpOutcome::Accepted, 250, "250 2.0.0 Queued as 0003", true},
    };
    size_t kept = 0;
    for (const auto& c : cases) {
        TSmtpResult r = sender.Send(From, c.To, Statement(c.To, "pw"));
        EXPECT_EQ(r.Outcome, c.Outcome) << c.To << ": " << OutcomeName(r.Outcome) << " " << r.Reason;
        EXPECT_EQ(r.Code, c.Code) << c.To;
        EXPECT_EQ(r.ServerText, c.Text) << c.To;
        EXPECT_FALSE(r.Reason.empty());
        if (c.Outcome == TSmtpOutcome::Refused || c.Outcome == TSmtpOutcome::TryLater) {
            EXPECT_NE(r.Reason.find(c.Text), std::string::npos) << r.Reason;
        }
        if (c.Kept) ++kept;
        EXPECT_EQ(relay.Messages().size(), kept) << c.To;
    }

    // A relay that refuses the sender refuses every message: the run cannot go on.
    TSmtpResult blocked = sender.Send("blocked@qlyf.example.com", "first@example.com", Statement("first@example.com", "pw"));
    EXPECT_EQ(blocked.Outcome, TSmtpOutcome::Unreachable) << blocked.Reason;
    EXPECT_EQ(blocked.Code, 553);
    EXPECT_NE(blocked.Reason.find("拒绝发件人地址 blocked@qlyf.example.com: 553 5.7.1 Sender not allowed to relay"), std::string::npos)
        << blocked.Reason;
    EXPECT_EQ(relay.Messages().size(), kept);

    TSmtpRelay nowhere(At("smtp://127.0.0.1:" + std::to_string(ClosedPort()), "", 5));
    TSmtpResult r = nowhere.Send(From, "first@example.com", Statement("first@example.com", "pw"));
    EXPECT_EQ(r.Outcome, TSmtpOutcome::Unreachable) << r.Reason;
    EXPECT_NE(r.Reason.find("无法使用邮件服务器 smtp://127.0.0.1:"), std::string::npos) << r.Reason;
}

// The relay may close the connection kept between two messages; the next message then goes on a
// new one, not into the "relay unreachable" that would stop a mass run.
TEST(SmtpRelay, AKeptConnectionTheRelayDroppedIsMadeAgain) {
    std::string dir = testsupport::TempDir("SmtpDroppedConnection");
    TTestRelay relay(dir + "/relay", "", "", "127.0.0.1", {"--drop-reused"});
    ASSERT_TRUE(relay.Started());
    TSmtpRelay sender(At(relay.Url()));
    for (const char* to : {"one@example.com", "two@example.com", "three@example.com"}) {
        TSmtpResult r = sender.Send(From, to, Statement(to, "pw"));
        EXPECT_EQ(r.Outcome, TSmtpOutcome::Accepted) << to << ": " << r.Reason;
    }
    EXPECT_EQ(relay.Messages().size(), 3u);
}

TEST(SmtpRelay, AWrongLoginStopsAtTheRelayWithoutShowingThePassword) {
    std::string dir = testsupport::TempDir("SmtpWrongLogin");
    TTestRelay relay(dir + "/relay", "billprint", "the-right-one");
    ASSERT_TRUE(relay.Started());
    WriteFileWithMode(dir + "/credentials", "user=billprint\npassword=a-wrong-secret\n", 0600);
    TSmtpRelay sender(At(relay.Url(), dir + "/credentials"));
    TSmtpResult r = sender.Send(From, "lin@example.com", Statement("lin@example.com", "pw"));
    EXPECT_EQ(r.Outcome, TSmtpOutcome::Unreachable) << r.Reason;
    EXPECT_NE(r.Reason.find("拒绝登录"), std::string::npos) << r.Reason;
    EXPECT_EQ(r.Reason.find("a-wrong-secret"), std::string::npos) << r.Reason;
    EXPECT_TRUE(relay.Messages().empty());
}

// A relay elsewhere than on this machine must offer STARTTLS: one that does not is not used, and
// nothing goes over the wire in clear. (The test relay listens on this machine's own network
// address, which is not the loopback address.)
TEST(SmtpRelay, ARelayAwayFromLoopbackWithoutStartTlsIsNotUsed) {
    std::string address = MachineAddress();
    if (address.empty()) GTEST_SKIP() << "this machine has no network address but the loopback one";
    std::string dir = testsupport::TempDir("SmtpNeedsStartTls");
    TTestRelay relay(dir + "/relay", "", "", address);
    ASSERT_TRUE(relay.Started());
    TSmtpRelay sender(At(relay.Url(), "", 5));
    EXPECT_TRUE(sender.Encrypted());
    TSmtpResult r = sender.Send(From, "lin@example.com", Statement("lin@example.com", "pw"));
    EXPECT_EQ(r.Outcome, TSmtpOutcome::Unreachable) << r.Reason;
    EXPECT_NE(r.Reason.find("STARTTLS"), std::string::npos) << r.Reason;
    EXPECT_TRUE(relay.Messages().empty());
}

// Over TLS the relay's certificate is checked: one signed by an authority given is taken, with
// STARTTLS away from the loopback address and with smtps:// on it; without that authority the
// relay is not used.
TEST(SmtpRelay, TlsWithTheRelaysCertificateChecked) {
    std::string dir = testsupport::TempDir("SmtpTls");
    std::string address = MachineAddress();
    std::string names = "subjectAltName=IP:127.0.0.1" + (address.empty() ? std::string() : ",IP:" + address);
    std::string err;
    ASSERT_EQ(RunTool({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                       "/CN=relay.test", "-addext", names, "-keyout", dir + "/key.pem", "-out", dir + "/cert.pem"},
                      nullptr, &err),
              0)
        << err;
    auto delivered = [&](TTestRelay& relay, const TSmtpSettings& settings) {
        TSmtpRelay sender(settings);
        EXPECT_TRUE(sender.Encrypted());
        TSmtpResult r = sender.Send(From, "lin@example.com", Statement("lin@example.com", "pw"));
        EXPECT_EQ(r.Outcome, TSmtpOutcome::Accepted) << settings.Url << ": " << r.Reason;
        if (relay.Messages().size() != 1) return false;
        std::string kept = relay.Messages()[0];
        return TJson::Parse(testsupport::ReadFile(kept.substr(0, kept.size() - 4) + ".json"))["tls"].Bool;
    };
    const std::vector<std::string> tls = {"--tls-cert", dir + "/cert.pem", "--tls-key", dir + "/key.pem"};

    std::vector<std::string> implicit = tls;
    implicit.push_back("--implicit-tls");
    TTestRelay smtps(dir + "/smtps", "", "", "127.0.0.1", implicit);
    ASSERT_TRUE(smtps.Started());
    TSmtpSettings settings = At("smtps://127.0.0.1:" + std::to_string(smtps.Port));
    TSmtpResult untrusted = TSmtpRelay(settings).Send(From, "lin@example.com", Statement("lin@example.com", "pw"));
    EXPECT_EQ(untrusted.Outcome, TSmtpOutcome::Unreachable) << untrusted.Reason;
    EXPECT_NE(untrusted.Reason.find("证书未通过验证"), std::string::npos) << untrusted.Reason;
    EXPECT_TRUE(smtps.Messages().empty());
    settings.CaFile = dir + "/cert.pem";
    EXPECT_TRUE(delivered(smtps, settings)) << "smtps";

    if (address.empty()) GTEST_SKIP() << "this machine has no network address but the loopback one (STARTTLS untried)";
    TTestRelay starttls(dir + "/starttls", "", "", address, tls);
    ASSERT_TRUE(starttls.Started());
    settings = At(starttls.Url());
    settings.CaFile = dir + "/cert.pem";
    EXPECT_TRUE(delivered(starttls, settings)) << "STARTTLS";
}

TEST(SmtpRelay, TheUrlAndTheLoginFileAreChecked) {
    for (const char* host : {"localhost", "127.0.0.1", "127.1.2.3", "[::1]", "LOCALHOST"})
        EXPECT_TRUE(IsLoopbackHost(host)) << host;
    for (const char* host : {"mail.example.com", "10.0.0.1", "128.0.0.1", "[::2]", "localhost.example.com", "0.0.0.0"})
        EXPECT_FALSE(IsLoopbackHost(host)) << host;

    EXPECT_TRUE(TSmtpRelay(At("smtp://mail.example.com:587")).Encrypted());
    EXPECT_TRUE(TSmtpRelay(At("smtps://mail.example.com")).Encrypted());
    EXPECT_TRUE(TSmtpRelay(At("smtps://127.0.0.1")).Encrypted());
    EXPECT_FALSE(TSmtpRelay(At("smtp://localhost:2525")).Encrypted());
    const struct {
        const char* Url;
        const char* Error;
    } urls[] = {
        {"smtp://user:url-secret@mail.example.com", "不得含有用户名或密码"},
        {"http://mail.example.com", "应以 smtps:// 或 smtp:// 开头"},
        {"mail.example.com", "应以 smtps:// 或 smtp:// 开头"},
        {"smtp://", "地址不对"},
    };
    for (const auto& u : urls) {
        try {
            TSmtpRelay r(At(u.Url));
            ADD_FAILURE() << u.Url << ": accepted";
        } catch (const EMailError& e) {
            EXPECT_NE(std::string(e.what()).find(u.Error), std::string::npos) << u.Url << ": " << e.what();
            EXPECT_EQ(std::string(e.what()).find("url-secret"), std::string::npos) << e.what();
        }
    }

    std::string dir = testsupport::TempDir("SmtpLoginFile");
    const struct {
        const char* Text;
        unsigned Mode;
        const char* Error;
    } files[] = {
        {"user=a\npassword=file-secret\n", 0644, "chmod 600"},
        {"user=a\npassword=file-secret\n", 0660, "chmod 600"},
        {"user=a\n", 0600, "没有 password"},
        {"password=file-secret\n", 0600, "没有 user"},
        {"user=a\npassword=file-secret\nport=25\n", 0600, "第3行有未知的名称“port”"},
        {"user=a\nfile-secret\n", 0600, "第2行不是“名称=值”的形式"},
        {"user=a\npassword=file-secret\npassword=file-secret\n", 0600, "第3行重复给出 password"},
    };
    for (const auto& f : files) {
        WriteFileWithMode(dir + "/login", f.Text, f.Mode);
        try {
            TSmtpRelay r(At("smtp://localhost", dir + "/login"));
            ADD_FAILURE() << f.Text << ": accepted";
        } catch (const EMailError& e) {
            EXPECT_NE(std::string(e.what()).find(f.Error), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find("file-secret"), std::string::npos) << e.what();
        }
    }
    WriteFileWithMode(dir + "/login", "user = a b \npassword= with blanks \n", 0600);
    TSmtpCredentials c = TSmtpCredentials::Load(dir + "/login");
    EXPECT_EQ(c.User, "a b");
    EXPECT_EQ(c.Password, " with blanks ");
}

}  // namespace

namespace {

// What a mass run does for each job: the row looked up, the message prepared (its Message-ID known
// before it goes), sent; a busy mailbox tried again three times, then left for the next run.
TEST(MailDelivery, EachDocumentGoesToItsRowsAddressOpenedByItsRowsPassword) {
    std::string dir = testsupport::TempDir("MailDelivery");
    TTestRelay relay(dir + "/relay");
    ASSERT_TRUE(relay.Started());
    TMailBook book = TMailBook::Parse(
        "fund_account,email,password\n"
        "660100381275,lin@example.com,pw-lin\n"
        "660100000002,busy.wang@example.com,pw-wang\n"
        "660100000003,not-an-address,pw-zhao\n",
        "book.csv");
    TMailSetup setup;
    setup.FromAddress = From;
    setup.Company = "青岚远帆基金管理有限公司";
    setup.Hotline = "400-826-5518";
    TMailDocument document{"林书朗", "基金账户对账单", "2024年下半年", StatementPdf()};

    TPreparedMail mail = PrepareMail(setup, book, "660100381275", document);
    EXPECT_EQ(mail.To, "lin@example.com");
    EXPECT_NE(mail.Data.find("Message-ID: " + mail.MessageId + "\r\n"), std::string::npos);
    TSmtpRelay sender(At(relay.Url()));
    TSmtpResult r = SendWithRetries(sender, From, mail);
    EXPECT_EQ(r.Outcome, TSmtpOutcome::Accepted) << r.Reason;
    ASSERT_EQ(relay.Messages().size(), 1u);
    ReadMessage(relay.Messages()[0], dir + "/lin.pdf");
    std::string err;
    ASSERT_EQ(RunTool({"/usr/bin/qpdf", "--decrypt", "--password=pw-lin", dir + "/lin.pdf", dir + "/lin-open.pdf"},
                      nullptr, &err),
              0)
        << err;
    EXPECT_NE(RunTool({"/usr/bin/qpdf", "--decrypt", "--password=pw-wang", dir + "/lin.pdf", dir + "/x.pdf"}), 0);

    int pauses = 0;
    TSmtpResult busy = SendWithRetries(sender, From, PrepareMail(setup, book, "660100000002", document), 3,
                                       std::chrono::milliseconds(10), [&](std::chrono::milliseconds) { ++pauses; });
    EXPECT_EQ(busy.Outcome, TSmtpOutcome::TryLater);
    EXPECT_EQ(pauses, 3);
    EXPECT_EQ(relay.Messages().size(), 1u);

    const struct {
        const char* Account;
        const char* Reason;
    } failing[] = {
        {"660100000009", "基金账号“660100000009”不在通讯录中"},
        {"660100000003", "基金账号“660100000003”的邮件不能发送: 通讯录第4行：电子邮件地址缺少 @"},
    };
    for (const auto& f : failing) {
        try {
            PrepareMail(setup, book, f.Account, document);
            ADD_FAILURE() << f.Account;
        } catch (const EMailError& e) {
            EXPECT_EQ(std::string(e.what()), f.Reason);
        }
    }
}

}  // namespace
