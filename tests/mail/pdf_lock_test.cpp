// The encrypted attachment, checked with the qpdf program: AES-256 of revision 6, opened by its
// customer's password and by no other, printing allowed and changing not, the text all there.
#include <gtest/gtest.h>

#include "MailTestSupport.h"
#include "TestSupport.h"
#include "mail/UMailError.h"
#include "mail/UPdfLock.h"

using namespace mailtest;

namespace {

struct TQpdf {
    int Status;
    std::string Out;
};

TQpdf Qpdf(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"/usr/bin/qpdf"};
    all.insert(all.end(), args.begin(), args.end());
    TQpdf r;
    std::string err;
    r.Status = RunTool(all, &r.Out, &err);
    r.Out += err;
    return r;
}

TEST(EncryptedPdf, IsAes256OpensWithItsPasswordOnlyAndHoldsTheWholeText) {
    std::string dir = testsupport::TempDir("EncryptedPdf");
    const std::string user = "林-密码-1 x", owner = "company-owner-secret";
    WriteFileWithMode(dir + "/plain.pdf", StatementPdf(), 0600);
    WriteFileWithMode(dir + "/locked.pdf", EncryptPdf(StatementPdf(), user, owner, "对账单"), 0600);

    TQpdf shown = Qpdf({"--show-encryption", "--password=" + user, dir + "/locked.pdf"});
    ASSERT_EQ(shown.Status, 0) << shown.Out;
    for (const char* line : {"R = 6\n", "Supplied password is user password", "stream encryption method: AESv3",
                             "string encryption method: AESv3", "print high resolution: allowed",
                             "extract for accessibility: allowed", "modify document assembly: not allowed",
                             "modify forms: not allowed", "modify annotations: not allowed",
                             "modify other: not allowed"})
        EXPECT_NE(shown.Out.find(line), std::string::npos) << line << "\n" << shown.Out;
    EXPECT_EQ(Qpdf({"--requires-password", dir + "/locked.pdf"}).Status, 0) << "it opens without a password";
    EXPECT_NE(Qpdf({"--show-encryption", "--password=" + owner, dir + "/locked.pdf"})
                  .Out.find("Supplied password is owner password"),
              std::string::npos);

    // Another customer's password, or none, does not open it.
    for (const std::string& other : {std::string("林-密码-2 x"), std::string("林-密码-1"), std::string()}) {
        TQpdf r = Qpdf({"--decrypt", "--password=" + other, dir + "/locked.pdf", dir + "/other.pdf"});
        EXPECT_EQ(r.Status, 2) << "\"" << other << "\": " << r.Out;
        EXPECT_NE(r.Out.find("invalid password"), std::string::npos) << r.Out;
    }
    TQpdf opened = Qpdf({"--decrypt", "--password=" + user, dir + "/locked.pdf", dir + "/opened.pdf"});
    ASSERT_EQ(opened.Status, 0) << opened.Out;
    std::string text = PdfText(dir + "/opened.pdf");
    EXPECT_NE(text.find("林书朗"), std::string::npos) << text;
    EXPECT_EQ(text, PdfText(dir + "/plain.pdf"));
}

TEST(EncryptedPdf, WithoutAnOwnerPasswordEachDocumentGetsARandomOneOfItsOwn) {
    std::string dir = testsupport::TempDir("EncryptedPdfRandomOwner");
    std::string a = EncryptPdf(StatementPdf(), "pw", "");
    std::string b = EncryptPdf(StatementPdf(), "pw", "");
    EXPECT_NE(a, b);
    WriteFileWithMode(dir + "/a.pdf", a, 0600);
    TQpdf shown = Qpdf({"--show-encryption", "--password=pw", dir + "/a.pdf"});
    EXPECT_NE(shown.Out.find("Supplied password is user password"), std::string::npos) << shown.Out;
    EXPECT_NE(shown.Out.find("modify other: not allowed"), std::string::npos) << shown.Out;
}

// Readers prepare a typed password (SASLprep) before they try it: so is the password given.
TEST(EncryptedPdf, APasswordIsPreparedAsReadersPrepareWhatIsTyped) {
    const struct {
        const char* Given;
        const char* Prepared;
    } cases[] = {
        {"abc123", "abc123"},
        {"ａｂｃ１２３", "abc123"},           // full-width letters and digits
        {"密码　一 二", "密码 一 二"},  // ideographic and no-break spaces
        {"pa­ss​wo﻿rd", "password"},
        {"ﾊﾟｽ", "パス"},                      // half-width katakana
        {"Ⅻ²", "XII2"},
    };
    for (const auto& c : cases) EXPECT_EQ(PreparePdfPassword(c.Given), c.Prepared) << c.Given;

    std::string dir = testsupport::TempDir("EncryptedPdfPrepared");
    WriteFileWithMode(dir + "/locked.pdf", EncryptPdf(StatementPdf(), "ａｂｃ１２３", ""), 0600);
    EXPECT_EQ(Qpdf({"--decrypt", "--password=abc123", dir + "/locked.pdf", dir + "/opened.pdf"}).Status, 0);
    EXPECT_THROW(EncryptPdf(StatementPdf(), "​﻿", ""), EMailError);  // nothing left
}

TEST(EncryptedPdf, WhatCannotBeEncryptedIsRefusedWithoutThePassword) {
    const std::string& pdf = StatementPdf();
    const struct {
        const char* Name;
        std::string Input;
        std::string Password;
        const char* Error;
    } cases[] = {
        {"no password", pdf, "", "没有打开文件的密码"},
        {"not a PDF", "hello secret-pw", "secret-pw", "不能加密"},
        {"damaged (cut short)", pdf.substr(0, pdf.size() * 2 / 3), "secret-pw", "不能加密"},
        {"encrypted already", EncryptPdf(pdf, "secret-pw", ""), "secret-pw", "不能加密"},
    };
    for (const auto& c : cases) {
        try {
            EncryptPdf(c.Input, c.Password, "owner-secret-pw", "对账单");
            ADD_FAILURE() << c.Name << ": accepted";
        } catch (const EMailError& e) {
            std::string m = e.what();
            EXPECT_NE(m.find(c.Error), std::string::npos) << c.Name << ": " << m;
            EXPECT_NE(m.find("对账单"), std::string::npos) << c.Name << ": " << m;
            EXPECT_EQ(m.find("secret-pw"), std::string::npos) << c.Name << ": " << m;
        }
    }
}

TEST(EncryptedPdf, OwnerPasswordFile) {
    std::string dir = testsupport::TempDir("OwnerPasswordFile");
    WriteFileWithMode(dir + "/owner", "company secret\r\nsecond line\n", 0600);
    EXPECT_EQ(ReadOwnerPassword(dir + "/owner"), "company secret");
    WriteFileWithMode(dir + "/loose", "company secret\n", 0644);
    WriteFileWithMode(dir + "/empty", "\nsecond\n", 0600);
    for (const char* name : {"loose", "empty"}) {
        try {
            ReadOwnerPassword(dir + "/" + name);
            ADD_FAILURE() << name << ": accepted";
        } catch (const EMailError& e) {
            EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
        }
    }
}

}  // namespace
