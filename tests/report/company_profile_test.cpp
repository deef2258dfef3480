// The company's contact details: built-in defaults and the key=value profile file.
#include <gtest/gtest.h>
#include <glib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "TestSupport.h"

#include "platform/EInstallError.h"
#include "report/UCompanyProfile.h"

namespace {

std::string ErrorOf(const std::string& text, const std::string& file = "/etc/billprint/profile") {
    try {
        TCompanyProfile::Parse(text, file);
    } catch (const EInstallError& e) {
        return e.what();
    }
    return "";
}

TEST(CompanyProfile, DefaultsArePlausible) {
    const TCompanyProfile p = TCompanyProfile::Defaults();
    EXPECT_TRUE(std::regex_match(p.Hotline, std::regex(R"(400-\d{3}-\d{4})"))) << p.Hotline;
    EXPECT_TRUE(std::regex_match(p.Hotline2, std::regex(R"(400-\d{3}-\d{4})"))) << p.Hotline2;
    EXPECT_NE(p.Hotline, p.Hotline2);
    EXPECT_TRUE(std::regex_match(p.Telephone, std::regex(R"(\(021\)\d{8})"))) << p.Telephone;
    EXPECT_EQ(p.Address.rfind("上海市", 0), 0u) << p.Address;
    EXPECT_TRUE(std::regex_match(p.Postcode, std::regex(R"(\d{6})"))) << p.Postcode;
    EXPECT_EQ(p.WebSite.rfind("www.", 0), 0u);
    EXPECT_NE(p.Email.find('@'), std::string::npos);
    EXPECT_NE(p.SpecialEmail.find('@'), std::string::npos);
    EXPECT_NE(p.Email, p.SpecialEmail);
    // The hotline prints in a gap of 13 half-width spaces (78 px at 9 pt, 6 px a character).
    EXPECT_LE(p.Hotline.size() * 6, 78u);
}

TEST(CompanyProfile, FileOverridesTheDefaults) {
    const std::string text =
        "\xEF\xBB\xBF# 公司资料\r\n"
        "hotline = 400-111-2222\r\n"
        "\r\n"
        "  # indented comment\n"
        "hotline2=400-333-4444\n"
        "telephone=(010)12345678\n"
        "address=北京市西城区金融大街1号A座8楼\n"
        "postcode=100033\n"
        "website=www.example.com.cn/?a=b\n"
        "email=kf@example.com.cn\n"
        "special_email=zh@example.com.cn";  // no line break at the end
    const TCompanyProfile p = TCompanyProfile::Parse(text, "profile.conf");
    EXPECT_EQ(p.Hotline, "400-111-2222");
    EXPECT_EQ(p.Hotline2, "400-333-4444");
    EXPECT_EQ(p.Telephone, "(010)12345678");
    EXPECT_EQ(p.Address, "北京市西城区金融大街1号A座8楼");
    EXPECT_EQ(p.Postcode, "100033");
    EXPECT_EQ(p.WebSite, "www.example.com.cn/?a=b");  // split at the first '='
    EXPECT_EQ(p.Email, "kf@example.com.cn");
    EXPECT_EQ(p.SpecialEmail, "zh@example.com.cn");

    // Keys not given keep their defaults.
    const TCompanyProfile partial = TCompanyProfile::Parse("postcode=100033\n", "p");
    EXPECT_EQ(partial.Postcode, "100033");
    EXPECT_EQ(partial.Hotline, TCompanyProfile::Defaults().Hotline);
    EXPECT_EQ(TCompanyProfile::Parse("", "p").Address, TCompanyProfile::Defaults().Address);

    // Tables continue under their headings only when asked; the later line holds.
    EXPECT_FALSE(TCompanyProfile::Defaults().ContinuationHeadings);
    EXPECT_TRUE(TCompanyProfile::Parse("continuation_headings = on\n", "p").ContinuationHeadings);
    EXPECT_FALSE(TCompanyProfile::Parse("continuation_headings=on\ncontinuation_headings=off\n", "p").ContinuationHeadings);
    EXPECT_FALSE(TCompanyProfile::Parse("continuation_headings=on\ncontinuation_headings=\n", "p").ContinuationHeadings);
    // The page marks: none unless the profile says text or code; left empty, none.
    EXPECT_EQ(TCompanyProfile::Defaults().PageMarks, TPageMarks::None);
    EXPECT_EQ(TCompanyProfile::Parse("page_marks = text \n", "p").PageMarks, TPageMarks::Text);
    EXPECT_EQ(TCompanyProfile::Parse("page_marks=code\n", "p").PageMarks, TPageMarks::Code);
    EXPECT_EQ(TCompanyProfile::Parse("page_marks=code\npage_marks=\n", "p").PageMarks, TPageMarks::None);
    // Signing: none without a key; the confirmations and certificates by default, or the codes named.
    EXPECT_FALSE(TCompanyProfile::Defaults().Signs());
    const TCompanyProfile signing =
        TCompanyProfile::Parse("signing_key=/etc/billprint/seal.p12\nsigning_key_password_file=/etc/billprint/seal.pw\n", "p");
    EXPECT_TRUE(signing.Signs());
    EXPECT_EQ(signing.SignCodes, 0b111110101u);
    EXPECT_EQ(TCompanyProfile::Parse("sign_codes= 2 , 8\n", "p").SignCodes, 1u << 2 | 1u << 8);
    EXPECT_EQ(TCompanyProfile::Parse("sign_codes=1\nsign_codes=\n", "p").SignCodes, TCompanyProfile::DefaultSignCodes);
    EXPECT_EQ(TCompanyProfile::Parse("seal_size=35\n", "p").SealSize, 35);
}

TEST(CompanyProfile, BadLinesAreNamedWithFileAndLine) {
    struct {
        const char* What;
        std::string Text;
        std::string MustContain;
    } cases[] = {
        {"missing '='", "hotline=400-111-2222\n\nhotline2 400-333-4444\n", "第3行"},
        {"unknown key", "# c\nfax=021-1234\n", "第2行"},
        {"unknown key is named", "Hotline=1\n", "“Hotline”"},
        {"not UTF-8", "address=\xC9\xCF\xBA\xA3\n", "第1行"},
        {"continuation headings neither on nor off", "# c\ncontinuation_headings=yes\n",
         "第2行的 continuation_headings 只能是 on 或 off，不能是“yes”"},
        {"continuation headings in capitals", "continuation_headings=ON\n", "不能是“ON”"},
        {"page marks of no kind", "hotline=1\npage_marks=Code\n", "第2行的 page_marks 必须是 none、text 或 code：Code"},
        {"a code that is none", "sign_codes=2,9\n", "第1行的 sign_codes 必须是以逗号分隔的单据代码 0 到 8：2,9"},
        {"an empty code", "sign_codes=2,,4\n", "sign_codes"},
        {"a relative key", "signing_key=seal.p12\n", "signing_key 必须是绝对路径"},
        {"a token that is no PKCS#11 URI", "signing_token=/dev/usb\n", "pkcs11:"},
        {"a seal too large", "seal_size=200\n", "seal_size 必须是 10 到 80"},
        {"a key without a password", "signing_key=/k.p12\n", "没有给出 signing_key_password_file"},
        {"a token without a PIN", "signing_token=pkcs11:token=seal\n", "没有给出存放令牌 PIN"},
        {"a key and a token", "signing_key=/k.p12\nsigning_key_password_file=/p\nsigning_token=pkcs11:token=a\n",
         "只能用其中一个"},
    };
    for (const auto& c : cases) {
        const std::string error = ErrorOf(c.Text);
        ASSERT_FALSE(error.empty()) << c.What;
        EXPECT_NE(error.find("/etc/billprint/profile"), std::string::npos) << c.What << ": " << error;
        EXPECT_NE(error.find(c.MustContain), std::string::npos) << c.What << ": " << error;
        EXPECT_TRUE(g_utf8_validate(error.data(), static_cast<gssize>(error.size()), nullptr)) << c.What;
    }
}

// Which file a run reads: the variable wins, else the system's profile when anything is at its path
// (a directory or an unreadable file there is read, so that the run fails naming it), else the
// built-in values.
TEST(CompanyProfile, TheVariableWinsOverTheSystemProfile) {
    namespace fs = std::filesystem;
    const std::string dir = testsupport::TempDir("profile-lookup");
    const std::string system = dir + "/company.conf";
    std::ofstream(system) << "hotline=400-111-2222\n";
    fs::create_directory(dir + "/a-folder");
    struct {
        const char* What;
        const char* Variable;
        std::string SystemPath;
        std::string Read;
    } cases[] = {
        {"variable set", "/srv/profile.conf", system, "/srv/profile.conf"},
        {"variable set, no system profile", "/srv/profile.conf", dir + "/none.conf", "/srv/profile.conf"},
        {"variable unset", nullptr, system, system},
        {"variable empty", "", system, system},
        {"no system profile", nullptr, dir + "/none.conf", ""},
        {"no folder for it", nullptr, dir + "/none/company.conf", ""},
        {"a folder in its place", nullptr, dir + "/a-folder", dir + "/a-folder"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TCompanyProfile::FileToRead(c.Variable, c.SystemPath), c.Read) << c.What;
}

// The package's /etc/billprint/company.conf shows every built-in value, commented out: taken in,
// its lines give the defaults exactly, and as shipped it changes nothing.
TEST(CompanyProfile, TheSystemProfileShowsTheBuiltInValues) {
    const std::string path = std::string(BILLPRINT_SOURCE_DIR) + "/debian/company.conf";
    const std::string shipped = testsupport::ReadFile(path);
    ASSERT_FALSE(shipped.empty()) << path;
    std::istringstream in(shipped);
    std::string line, uncommented;
    int values = 0;
    while (std::getline(in, line)) {
        // "#key=value": a value shown; "#key=" names a key that has no built-in value.
        if (std::regex_match(line, std::regex("#[a-z_0-9]+=.+"))) {
            uncommented += line.substr(1) + "\n";
            ++values;
        }
    }
    const TCompanyProfile d = TCompanyProfile::Defaults();
    for (const TCompanyProfile& p : {TCompanyProfile::Parse(uncommented, path), TCompanyProfile::Parse(shipped, path)}) {
        EXPECT_EQ(p.Company, d.Company);
        EXPECT_EQ(p.Hotline, d.Hotline);
        EXPECT_EQ(p.Hotline2, d.Hotline2);
        EXPECT_EQ(p.Telephone, d.Telephone);
        EXPECT_EQ(p.Address, d.Address);
        EXPECT_EQ(p.Postcode, d.Postcode);
        EXPECT_EQ(p.WebSite, d.WebSite);
        EXPECT_EQ(p.Email, d.Email);
        EXPECT_EQ(p.SpecialEmail, d.SpecialEmail);
    }
    EXPECT_EQ(values, 9);  // every key that has a built-in value
}

}  // namespace
