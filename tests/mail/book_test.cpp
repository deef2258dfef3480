// The address book: RFC 4180 CSV with a header, rows that cannot be used flagged with the reason,
// the file refused unless only its owner can read it; never a password in an error.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "MailTestSupport.h"
#include "TestSupport.h"
#include "mail/UMailBook.h"
#include "mail/UMailError.h"
#include "mail/UMailFiles.h"

using namespace mailtest;
namespace fs = std::filesystem;

namespace {

std::string ErrorOf(const std::string& text) {
    try {
        TMailBook::Parse(text, "book.csv");
    } catch (const EMailError& e) {
        return e.what();
    }
    return "";
}

TEST(MailBook, ReadsQuotedFieldsInAnyColumnOrderWithMoreColumns) {
    // A byte-order mark, CR LF, header names in other case and with blanks, a quoted name with a
    // comma, a note over two lines with doubled quotes, a password with blanks and a comma.
    std::string text =
        "\xEF\xBB\xBF"
        "Name, EMAIL ,fund_account,Password,note\r\n"
        "\"林, 书朗\", lin@example.com ,660100381275,\" s3cret, \",\"line one\r\nsaid \"\"hi\"\"\"\r\n"
        "王五,wang.wu+bills@mail.example.cn,660100000002,p\"q,\r\n"
        "\r\n"
        "赵六,zhao@example.com,  660100000003  ,密码六,last line without end";
    TMailBook book = TMailBook::Parse(text, "book.csv");
    ASSERT_EQ(book.Entries().size(), 3u);
    EXPECT_EQ(book.Flagged(), 0u);

    const TMailBookEntry* lin = book.Find("660100381275");
    ASSERT_NE(lin, nullptr);
    EXPECT_EQ(lin->Email, "lin@example.com");
    EXPECT_EQ(lin->Password, " s3cret, ");  // a password is taken exactly as it stands
    EXPECT_EQ(lin->Line, 2);
    const TMailBookEntry* wang = book.Find("660100000002");
    ASSERT_NE(wang, nullptr);
    EXPECT_EQ(wang->Line, 4);  // the note of line 2 ran over line 3
    EXPECT_EQ(wang->Password, "p\"q");  // a quote inside an unquoted field stays as it is
    const TMailBookEntry* zhao = book.Find(" 660100000003 ");
    ASSERT_NE(zhao, nullptr);
    EXPECT_EQ(zhao->Line, 6);
    EXPECT_EQ(zhao->Password, "密码六");
    EXPECT_EQ(book.Find("660100000009"), nullptr);
}

TEST(MailBook, FlagsRowsThatCannotBeUsedWithTheReasonAndNeverThePassword) {
    std::string text =
        "fund_account,email,password\n"
        "A1,no-at-sign.example.com,pw-A1\n"
        "A2,\"a@example.com\r\nBcc: x@evil.example\",pw-A2\n"
        "A3,a@localhost,pw-A3\n"
        "A4,李@example.com,pw-A4\n"
        "A5,ok@example.com,\n"
        "A6,ok@example.com\n"
        "A7,ok@example.com,pw-A7,extra\n"
        "A8,one@example.com,pw-A8a\n"
        "A8,two@example.com,pw-A8b\n"
        ",ok@example.com,pw-none\n"
        "A9,ok@example.com,pw-A9\n";
    TMailBook book = TMailBook::Parse(text, "book.csv");
    const struct {
        const char* Account;
        const char* Reason;
    } cases[] = {
        {"A1", "缺少 @"},
        {"A2", "空白或控制字符"},
        {"A3", "域名不完整"},
        {"A4", "非 ASCII"},
        {"A5", "没有密码"},
        {"A6", "有 2 个字段，表头有 3 个"},
        {"A7", "有 4 个字段，表头有 3 个"},
        {"A8", "出现多次（第10行、第11行）"},
    };
    for (const auto& c : cases) {
        const TMailBookEntry* row = book.Find(c.Account);
        ASSERT_NE(row, nullptr) << c.Account;
        EXPECT_FALSE(row->Usable()) << c.Account;
        EXPECT_NE(row->Problem.find(c.Reason), std::string::npos) << c.Account << ": " << row->Problem;
        EXPECT_NE(row->Problem.find("第"), std::string::npos) << "the reason names the line: " << row->Problem;
    }
    EXPECT_TRUE(book.Find("A9")->Usable());
    EXPECT_EQ(book.Flagged(), 10u);  // A1..A8 (A8 twice) and the row without an account
    for (const TMailBookEntry& row : book.Entries())
        EXPECT_EQ(row.Problem.find("pw-"), std::string::npos) << row.Problem;
}

// The channel column: email or paper in any case; a paper row needs no address or password; a
// book without the column mails every row.
TEST(MailBook, TheChannelColumnSaysWhoIsMailedAndWhoGetsPaper) {
    TMailBook book = TMailBook::Parse("fund_account,email,password, Channel \n"
                                      "A1,a@example.com,pw-1,email\n"
                                      "A2,,,paper\n"
                                      "A3,c@example.com,pw-3, PAPER \n"
                                      "A4,not-an-address,,Email\n"
                                      "A5,,,paper,extra\n",
                                      "book.csv");
    const struct {
        const char* Account;
        bool Paper, Usable;
    } cases[] = {{"A1", false, true}, {"A2", true, true}, {"A3", true, true}, {"A4", false, false}, {"A5", true, false}};
    for (const auto& c : cases) {
        const TMailBookEntry* row = book.Find(c.Account);
        ASSERT_NE(row, nullptr) << c.Account;
        EXPECT_EQ(row->Paper, c.Paper) << c.Account;
        EXPECT_EQ(row->Usable(), c.Usable) << c.Account << ": " << row->Problem;
    }
    TMailBook without = TMailBook::Parse("fund_account,email,password\nA1,a@example.com,pw-1\n", "book.csv");
    EXPECT_FALSE(without.Find("A1")->Paper);
}

TEST(MailBook, AddressCheck) {
    for (const char* good : {"a@example.com", "first.last+tag@mail.example.com.cn", "o'neil@x-y.example",
                             "UPPER_case-1@EXAMPLE.COM"})
        EXPECT_EQ(MailAddressProblem(good), "") << good;
    for (const char* bad : {"", "a", "a@", "@example.com", "a@b@example.com", ".a@example.com", "a..b@example.com",
                            "a@example", "a@-x.example.com", "a@x..com", "a b@example.com", "a@example.com\r\nBcc: b@c.com",
                            "\"quoted\"@example.com", "<a@example.com>", "a@[127.0.0.1]", "名@example.com",
                            "a@例子.中国", "a,b@example.com"})
        EXPECT_NE(MailAddressProblem(bad), "") << bad;
    EXPECT_NE(MailAddressProblem(std::string(65, 'a') + "@example.com"), "");
    EXPECT_NE(MailAddressProblem("a@" + std::string(250, 'b') + ".com"), "");
}

TEST(MailBook, BrokenFilesAreRefusedWithTheLineAndWithoutValues) {
    const struct {
        const char* Text;
        const char* Error;
    } cases[] = {
        {"", "是空的"},
        {"fund_account,email\nA1,a@example.com\n", "缺少列: password"},
        {"account,mail,password\n", "缺少列: fund_account email"},
        {"fund_account,email,password,email\n", "两个 email 列"},
        {"fund_account,email,password\nA1,a@example.com,\"secret-1\n", "第2行：引号中的字段没有结束"},
        {"fund_account,email,password\nA1,a@example.com,\"secret-2\"x\n", "第2行：引号中的字段之后还有字符"},
        {"fund_account,email,password\nA1,a@example.com,secret-\xB9\xFE\n", "不是 UTF-8"},
        // The channel column takes email or paper only; the value itself is not quoted.
        {"fund_account,email,password,channel\nA1,a@example.com,secret-3,email\nA2,b@example.com,secret-4,post-secret\n",
         "第3行：channel 列的值应为 email 或 paper"},
        {"fund_account,email,password,channel\nA1,a@example.com,secret-5,\n", "第2行：channel 列"},
        {"fund_account,email,password,channel,Channel\n", "两个 channel 列"},
    };
    for (const auto& c : cases) {
        std::string error = ErrorOf(c.Text);
        EXPECT_NE(error.find(c.Error), std::string::npos) << c.Text << " -> " << error;
        EXPECT_NE(error.find("book.csv"), std::string::npos) << error;
        EXPECT_EQ(error.find("secret"), std::string::npos) << error;
    }
}

TEST(MailBook, TheFileMustBeTheOwnersAloneARegularFileAndNotALink) {
    std::string dir = testsupport::TempDir("MailBookFile");
    const std::string text = "fund_account,email,password\nA1,a@example.com,secret-A1\n";
    const std::string path = dir + "/book.csv";
    for (unsigned mode : {0600u, 0400u}) {
        WriteFileWithMode(path, text, mode);
        EXPECT_EQ(TMailBook::Load(path).Find("A1")->Password, "secret-A1") << std::oct << mode;
    }
    for (unsigned mode : {0644u, 0640u, 0604u, 0620u, 0602u}) {
        WriteFileWithMode(path, text, mode);
        try {
            TMailBook::Load(path);
            ADD_FAILURE() << "mode " << std::oct << mode << " was accepted";
        } catch (const EMailError& e) {
            std::string m = e.what();
            char octal[8];
            std::snprintf(octal, sizeof octal, "%04o", mode);
            EXPECT_NE(m.find(octal), std::string::npos) << m;
            EXPECT_NE(m.find("chmod 600"), std::string::npos) << m;
            EXPECT_EQ(m.find("secret"), std::string::npos) << m;
        }
    }
    WriteFileWithMode(path, text, 0600);
    fs::create_symlink(path, dir + "/link.csv");
    fs::create_directory(dir + "/folder.csv");
    ::chmod((dir + "/folder.csv").c_str(), 0700);
    ASSERT_EQ(::mkfifo((dir + "/fifo.csv").c_str(), 0600), 0);
    const struct {
        std::string Path;
        const char* Error;
    } refused[] = {
        {dir + "/link.csv", "符号链接"},
        {dir + "/folder.csv", "不是普通文件"},
        {dir + "/fifo.csv", "不是普通文件"},
        {dir + "/missing.csv", "无法打开"},
    };
    for (const auto& r : refused) {
        try {
            TMailBook::Load(r.Path);
            ADD_FAILURE() << r.Path << " was accepted";
        } catch (const EMailError& e) {
            EXPECT_NE(std::string(e.what()).find(r.Error), std::string::npos) << e.what();
        }
    }
    // Larger than the bound: refused before it is read (a sparse file).
    WriteFileWithMode(dir + "/huge.csv", text, 0600);
    ASSERT_EQ(::truncate((dir + "/huge.csv").c_str(), static_cast<off_t>(TMailBook::MaxBytes) + 1), 0);
    try {
        TMailBook::Load(dir + "/huge.csv");
        ADD_FAILURE() << "a file over the bound was accepted";
    } catch (const EMailError& e) {
        EXPECT_NE(std::string(e.what()).find("太大"), std::string::npos) << e.what();
    }
}

}  // namespace
