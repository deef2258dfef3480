// The company's contact details: built-in defaults and the key=value profile file.
#include <gtest/gtest.h>
#include <glib.h>

#include <regex>
#include <string>

#include "engine/EInstallError.h"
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
    };
    for (const auto& c : cases) {
        const std::string error = ErrorOf(c.Text);
        ASSERT_FALSE(error.empty()) << c.What;
        EXPECT_NE(error.find("/etc/billprint/profile"), std::string::npos) << c.What << ": " << error;
        EXPECT_NE(error.find(c.MustContain), std::string::npos) << c.What << ": " << error;
        EXPECT_TRUE(g_utf8_validate(error.data(), static_cast<gssize>(error.size()), nullptr)) << c.What;
    }
}

}  // namespace
