// The message: headers in encoded words, short CR LF lines, the body from the template, the
// attachment under its readable name, read back as a mail program reads them; values that could
// break a header refused; the rate cap.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "MailTestSupport.h"
#include "TestJson.h"
#include "TestSupport.h"
#include "mail/UMailError.h"
#include "mail/UMailMessage.h"
#include "mail/UMailRate.h"

using namespace mailtest;

namespace {

TMailContent SampleContent() {
    TMailContent c;
    c.FromAddress = "estatement@qlyf.example.com";
    c.FromName = "青岚远帆基金管理有限公司";
    c.ToAddress = "lin.shulang@example.com";
    TMailFields fields{"林书朗", "基金账户对账单", "2024年7月1日至2024年12月31日", c.FromName, "400-826-5518"};
    c.Subject = MailSubject(fields.Company, fields.Document, fields.Period);
    c.Body = TMailTemplate::Default().Fill(fields);
    c.AttachmentName = AttachmentFileName(fields.Document, fields.Period);
    c.Attachment = std::string("%PDF-1.7\n") + std::string(5000, '\x01') + "\n.\r\n.line\n%%EOF";
    c.MessageId = NewMessageId(c.FromAddress);
    c.Date = 1735660800;  // 2024-12-31 16:00 UTC
    return c;
}

TEST(MailMessage, AMailProgramReadsEveryHeaderTheBodyAndTheAttachment) {
    std::string dir = testsupport::TempDir("MailMessageRead");
    TMailContent c = SampleContent();
    // A long subject: several encoded words, none splitting a character.
    c.Subject = MailSubject(c.FromName + "（上海）有限责任公司客户服务中心电子对账单部", "基金账户对账单", "2024年7月1日至2024年12月31日");
    std::string raw = BuildMessage(c);
    WriteFileWithMode(dir + "/m.eml", raw, 0600);
    TJson m = TJson::Parse(ReadMessage(dir + "/m.eml", dir + "/attachment"));

    EXPECT_EQ(m["subject"].String, c.Subject);
    EXPECT_EQ(m["from_name"].String, c.FromName);
    EXPECT_EQ(m["from_address"].String, c.FromAddress);
    EXPECT_EQ(m["to"].String, c.ToAddress);
    EXPECT_EQ(m["message_id"].String, c.MessageId);
    EXPECT_TRUE(m["date_valid"].Bool) << m["date"].String;
    EXPECT_EQ(m["content_type"].String, "multipart/mixed");
    EXPECT_TRUE(m["defects"].Array.empty()) << raw.substr(0, 2000);
    EXPECT_LE(m["longest_line"].Int(), 78);
    EXPECT_FALSE(m["bare_lf"].Bool);

    ASSERT_EQ(m["parts"].Array.size(), 2u);
    const TJson& body = m["parts"].Array[0];
    EXPECT_EQ(body["type"].String, "text/plain");
    EXPECT_EQ(body["charset"].String, "utf-8");
    std::string text = body["text"].String;
    std::erase(text, '\r');
    for (const char* expected : {"尊敬的林书朗：", "基金账户对账单（2024年7月1日至2024年12月31日）", "输入您在本公司登记的电子对账单密码",
                                 "400-826-5518", "\n\n青岚远帆基金管理有限公司"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    const TJson& pdf = m["parts"].Array[1];
    EXPECT_EQ(pdf["type"].String, "application/pdf");
    EXPECT_EQ(pdf["disposition"].String, "attachment");
    EXPECT_EQ(pdf["filename"].String, "基金账户对账单_2024年7月1日至2024年12月31日.pdf");
    EXPECT_EQ(testsupport::ReadFile(dir + "/attachment"), c.Attachment);

    // Every header value that is not an address is in encoded words.
    std::regex subject("\r\nSubject: =\\?UTF-8\\?B\\?[A-Za-z0-9+/=]+\\?=(\r\n =\\?UTF-8\\?B\\?[A-Za-z0-9+/=]+\\?=)+\r\n");
    EXPECT_TRUE(std::regex_search(raw, subject)) << raw.substr(0, 800);
}

TEST(MailMessage, AValueThatCouldBreakAHeaderIsRefused) {
    const struct {
        const char* Field;
        void (*Spoil)(TMailContent&);
    } cases[] = {
        {"From name with CR LF", [](TMailContent& c) { c.FromName += "\r\nBcc: all@example.com"; }},
        {"From name with LF", [](TMailContent& c) { c.FromName += "\nX: y"; }},
        {"subject with CR", [](TMailContent& c) { c.Subject += "\rX: y"; }},
        {"subject with NUL", [](TMailContent& c) { c.Subject += std::string(1, '\0'); }},
        {"subject not UTF-8", [](TMailContent& c) { c.Subject += "\xB6\xD4"; }},
        {"file name with LF", [](TMailContent& c) { c.AttachmentName = "a\n.pdf"; }},
        {"To with CR LF", [](TMailContent& c) { c.ToAddress += "\r\nBcc: all@example.com"; }},
        {"To with a second address", [](TMailContent& c) { c.ToAddress += ", all@example.com"; }},
        {"From address with CR LF", [](TMailContent& c) { c.FromAddress = "a@example.com\r\nX: y"; }},
        {"Message-ID with CR LF", [](TMailContent& c) { c.MessageId += "\r\nBcc: all@example.com"; }},
        {"Message-ID without brackets", [](TMailContent& c) { c.MessageId = "abc@example.com"; }},
        {"body not UTF-8", [](TMailContent& c) { c.Body += "\xFF"; }},
        {"no subject", [](TMailContent& c) { c.Subject.clear(); }},
    };
    for (const auto& k : cases) {
        TMailContent c = SampleContent();
        k.Spoil(c);
        EXPECT_THROW(BuildMessage(c), EMailError) << k.Field;
    }
    // Line ends in the body are the body's: they become CR LF inside base64.
    TMailContent c = SampleContent();
    c.Body = "line\rBcc: x@example.com\n\r\n";
    EXPECT_EQ(BuildMessage(c).find("Bcc"), std::string::npos);
}

TEST(MailMessage, TemplatePlaceholders) {
    TMailFields f{"林书朗", "分红确认书", "2024年", "青岚远帆", "400"};
    EXPECT_EQ(TMailTemplate::Parse("{name}/{document}/{period}/{company}/{hotline} {{x}} }}", "t").Fill(f),
              "林书朗/分红确认书/2024年/青岚远帆/400 {x} }");
    const struct {
        const char* Text;
        const char* Error;
    } bad[] = {
        {"您好\n{password}", "第2行：未知的占位符 {password}"},
        {"{name", "第1行：“{”没有对应的“}”"},
        {"{ name }", "未知的占位符 { name }"},
        {"  \n", "是空的"},
        {"\xB6\xD4", "不是 UTF-8"},
    };
    for (const auto& b : bad) {
        try {
            TMailTemplate::Parse(b.Text, "my.txt");
            ADD_FAILURE() << b.Text << " was accepted";
        } catch (const EMailError& e) {
            EXPECT_NE(std::string(e.what()).find(b.Error), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("my.txt"), std::string::npos) << e.what();
        }
    }
    // A template file: a byte-order mark is skipped.
    std::string dir = testsupport::TempDir("MailTemplateFile");
    WriteFileWithMode(dir + "/t.txt", "\xEF\xBB\xBF{name}您好", 0644);
    EXPECT_EQ(TMailTemplate::Load(dir + "/t.txt").Fill(f), "林书朗您好");
}

TEST(MailMessage, FileNamesDatesAndMessageIds) {
    EXPECT_EQ(AttachmentFileName("对账单/副本", "2024\r\n\"年\""), "对账单_副本_2024___年_.pdf");
    EXPECT_EQ(AttachmentFileName("", ""), "document.pdf");
    EXPECT_EQ(MailSubject("公司", "对账单", ""), "公司 对账单");

    EXPECT_TRUE(std::regex_match(
        MailDate(1735660800),
        std::regex(
            "(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{1,2} (Jan|Dec) 202[45] [0-9]{2}:[0-9]{2}:[0-9]{2} [+-][0-9]{4}")))
        << MailDate(1735660800);

    std::set<std::string> ids;
    for (int i = 0; i < 100; ++i) {
        std::string id = NewMessageId("estatement@qlyf.example.com");
        EXPECT_TRUE(std::regex_match(id, std::regex("<[0-9a-f]{32}\\.[0-9]+@qlyf\\.example\\.com>"))) << id;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 100u);
    EXPECT_THROW(NewMessageId("not an address"), EMailError);
}

TEST(MailRate, NoMinuteHoldsMoreThanTheCap) {
    using namespace std::chrono;
    const TMailRate::TClock::time_point t0{};
    TMailRate rate(3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rate.Delay(t0 + seconds(i)), TMailRate::TClock::duration::zero());
        rate.Sent(t0 + seconds(i));
    }
    EXPECT_EQ(rate.Delay(t0 + seconds(2)), seconds(58));  // the first message leaves the window at 60 s
    EXPECT_EQ(rate.Delay(t0 + seconds(60)), TMailRate::TClock::duration::zero());
    rate.Sent(t0 + seconds(60));
    EXPECT_EQ(rate.Delay(t0 + seconds(60)), seconds(1));  // then the second, sent at 1 s
    TMailRate none(0);
    for (int i = 0; i < 1000; ++i) none.Sent(t0);
    EXPECT_EQ(none.Delay(t0), TMailRate::TClock::duration::zero());
}

}  // namespace
