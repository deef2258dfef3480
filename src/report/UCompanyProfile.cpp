#include "UCompanyProfile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "../platform/TInputFile.h"
#include "../platform/EInstallError.h"
#include "../platform/TKeyValueFile.h"
#include "../platform/TText.h"
#include "../data/UBillPrintError.h"

#ifndef BILLPRINT_SYSTEM_PROFILE
#define BILLPRINT_SYSTEM_PROFILE "/etc/billprint/company.conf"
#endif

TCompanyProfile TCompanyProfile::Defaults() {
    TCompanyProfile p;
    p.Company = "青岚远帆基金管理有限公司";
    p.Hotline = "400-826-5518";
    p.Hotline2 = "400-630-7788";
    p.Telephone = "(021)61085518";
    p.Address = "上海市浦东新区银城路166号青岚金融大厦18楼";
    p.Postcode = "200120";
    p.WebSite = "www.qlyf.com.cn";
    p.Email = "service@qlyf.com.cn";
    p.SpecialEmail = "zhuanhu@qlyf.com.cn";
    return p;
}

TCompanyProfile TCompanyProfile::Parse(const std::string& text, const std::string& fileName) {
    TCompanyProfile p = Defaults();
    const struct {
        const char* Key;
        std::string TCompanyProfile::*Field;
    } keys[] = {
        {"company", &TCompanyProfile::Company},     {"hotline", &TCompanyProfile::Hotline},     {"hotline2", &TCompanyProfile::Hotline2},
        {"telephone", &TCompanyProfile::Telephone}, {"address", &TCompanyProfile::Address},
        {"postcode", &TCompanyProfile::Postcode},   {"website", &TCompanyProfile::WebSite},
        {"email", &TCompanyProfile::Email},         {"special_email", &TCompanyProfile::SpecialEmail},
        {"private_use_font", &TCompanyProfile::PrivateUseFont},
        {"ledger", &TCompanyProfile::Ledger},
        {"ledger_password_file", &TCompanyProfile::LedgerPasswordFile},
        {"archive", &TCompanyProfile::Archive},
        {"sides", &TCompanyProfile::Sides},
        {"signing_key", &TCompanyProfile::SigningKey},
        {"signing_key_password_file", &TCompanyProfile::SigningKeyPasswordFile},
        {"signing_token", &TCompanyProfile::SigningToken},
        {"seal_image", &TCompanyProfile::SealImage},
        {"timestamp_url", &TCompanyProfile::TimestampUrl},
    };

    TKeyValueRules rules;
    rules.Blanks = TBlanks::SpaceTabAndReturn;
    // A key given twice: the later line holds.
    ReadKeyValueLines(text, rules, [&](const TKeyValueLine& line) {
        auto fail = [&](const std::string& why) {
            throw EInstallError("公司资料文件 " + fileName + " 第" + std::to_string(line.Number) + "行" + why);
        };
        if (!IsUtf8(line.Text, TNulBytes::Refused)) fail("不是UTF-8编码的文字");
        if (!line.HasEquals) fail("缺少“=”：" + std::string(line.Text));
        const std::string key(line.Key);
        const std::string value(Trim(line.Value, TBlanks::SpaceTabAndReturn));
        if (key == "continuation_headings") {
            // Left empty, as the shipped profile shows it: the built-in off.
            if (!value.empty() && value != "on" && value != "off")
                fail("的 continuation_headings 只能是 on 或 off，不能是“" + value + "”");
            p.ContinuationHeadings = value == "on";
            return;
        }
        if (key == "page_marks") {
            // Left empty, as the shipped profile shows it: the built-in none.
            const auto marks = value.empty() ? std::optional<TPageMarks>(TPageMarks::None) : PageMarksNamed(value);
            if (!marks) fail("的 page_marks 必须是 none、text 或 code：" + value);
            p.PageMarks = *marks;
            return;
        }
        if (key == "sign_codes") {
            // Left empty: the built-in codes.
            if (value.empty()) {
                p.SignCodes = TCompanyProfile::DefaultSignCodes;
                return;
            }
            unsigned codes = 0;
            size_t at = 0;
            while (at < value.size()) {
                const size_t end = value.find(',', at);
                const std::string code(Trim(value.substr(at, end == std::string::npos ? std::string::npos : end - at),
                                            TBlanks::SpaceTabAndReturn));
                if (code.size() != 1 || code[0] < '0' || code[0] > '8')
                    fail("的 sign_codes 必须是以逗号分隔的单据代码 0 到 8：" + value);
                codes |= 1u << (code[0] - '0');
                if (end == std::string::npos) break;
                at = end + 1;
            }
            p.SignCodes = codes;
            return;
        }
        if (key == "seal_size") {
            const bool digits = !value.empty() && value.size() <= 3 &&
                                value.find_first_not_of("0123456789") == std::string::npos;
            const int size = digits ? std::stoi(value) : 0;
            if (size < 10 || size > 80) fail("的 seal_size 必须是 10 到 80 之间的毫米数：" + value);
            p.SealSize = size;
            return;
        }
        bool known = false;
        for (const auto& k : keys)
            if (key == k.Key) {
                p.*(k.Field) = value;
                known = true;
                break;
            }
        if (!known) fail("有未知的项目“" + key + "”");
        // A font is named where it is, whatever folder the program is started in.
        if (key == "private_use_font" && !value.empty() && value[0] != '/')
            fail("的 private_use_font 必须是绝对路径：" + value);
        // The record's files are named where they are, whatever folder the run is started in.
        if ((key == "archive" || key == "ledger_password_file" || key == "signing_key" ||
             key == "signing_key_password_file" || key == "seal_image") &&
            !value.empty() && value[0] != '/')
            fail("的 " + key + " 必须是绝对路径：" + value);
        if (key == "signing_token" && !value.empty() && value.rfind("pkcs11:", 0) != 0)
            fail("的 signing_token 必须是 PKCS#11 地址 pkcs11:…：" + value);
        if (key == "sides" && !value.empty() && value != "one-sided" && value != "two-sided")
            fail("的 sides 必须是 one-sided 或 two-sided：" + value);
        if (key == "ledger" && !value.empty() && value.rfind("sqlite:/", 0) != 0 &&
            value.rfind("postgresql://", 0) != 0 && value.rfind("postgres://", 0) != 0)
            fail("的 ledger 必须是 sqlite:/绝对路径 或 postgresql://…：" + value);
    });
    if (!p.SigningKey.empty() && !p.SigningToken.empty())
        throw EInstallError("公司资料文件 " + fileName + " 同时给出了 signing_key 和 signing_token：只能用其中一个签名");
    if (!p.SigningKey.empty() && p.SigningKeyPasswordFile.empty())
        throw EInstallError("公司资料文件 " + fileName + " 给出了 signing_key，却没有给出 signing_key_password_file");
    if (!p.SigningToken.empty() && p.SigningKeyPasswordFile.empty())
        throw EInstallError("公司资料文件 " + fileName +
                            " 给出了 signing_token，却没有给出存放令牌 PIN 的 signing_key_password_file");
    return p;
}

const char* TCompanyProfile::SystemPath() { return BILLPRINT_SYSTEM_PROFILE; }

std::string TCompanyProfile::FileToRead(const char* variable, const std::string& systemPath) {
    if (variable && *variable) return variable;
    struct stat info {};
    if (systemPath.empty() || (::lstat(systemPath.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR)))
        return "";
    return systemPath;
}

namespace {

TCompanyProfile LoadProfile() {
    const std::string path = TCompanyProfile::FileToRead(std::getenv("BILLPRINT_PROFILE"), TCompanyProfile::SystemPath());
    if (path.empty()) return TCompanyProfile::Defaults();
    TInputOptions options;
    options.Limit = MaxProfileBytes;
    std::string text;
    const TInputRead read = ReadInputFile(path, options, text);
    switch (read.Failure) {
        case TInputFailure::None: break;
        case TInputFailure::NotRegular: throw EInstallError("无法读取公司资料文件 " + path + ": 它不是普通文件");
        case TInputFailure::TooLarge:
            throw EInstallError("无法读取公司资料文件 " + path + ": 超过 " + std::to_string(MaxProfileBytes >> 20) +
                                " MB 的上限");
        default:
            throw EInstallError("无法读取公司资料文件 " + path +
                                (read.Error ? std::string(": ") + std::strerror(read.Error) : std::string()));
    }
    return TCompanyProfile::Parse(text, path);
}

std::unique_ptr<TCompanyProfile>& Loaded() {
    static std::unique_ptr<TCompanyProfile> current;
    return current;
}

}  // namespace

const TCompanyProfile& TCompanyProfile::Current() {
    std::unique_ptr<TCompanyProfile>& current = Loaded();
    if (!current) current = std::make_unique<TCompanyProfile>(LoadProfile());
    return *current;
}

void TCompanyProfile::Reload() {
    TCompanyProfile fresh = LoadProfile();
    std::unique_ptr<TCompanyProfile>& current = Loaded();
    if (current)
        *current = std::move(fresh);
    else
        current = std::make_unique<TCompanyProfile>(std::move(fresh));
}
