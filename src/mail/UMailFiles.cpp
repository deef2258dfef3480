#include "UMailFiles.h"

#include <string.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "../platform/TInputFile.h"
#include "../platform/TLog.h"
#include "UMailError.h"

namespace {

}  // namespace

TSecretString ReadPrivateFile(const std::string& path, const std::string& what, size_t maxBytes) {
    TSecretString text;
    const std::string refused = ReadSecretFile(path, maxBytes, text);
    if (!refused.empty()) throw EMailError(what + " " + path + " " + refused);
    return text;
}

std::string ReadSettingFile(const std::string& path, const std::string& what, size_t maxBytes) {
    TInputOptions options;
    options.Limit = maxBytes;
    options.NoFollow = true;
    options.SizeFirst = true;
    std::string text;
    const TInputRead read = ReadInputFile(path, options, text);
    if (read.Failure != TInputFailure::None) throw EMailError(what + " " + path + " " + InputFailureReason(read, path, maxBytes));
    return text;
}

std::string MailAddressProblem(const std::string& address) {
    if (address.empty()) return "没有电子邮件地址";
    for (unsigned char c : address) {
        if (c >= 0x80) return "电子邮件地址含有非 ASCII 字符（不支持国际化地址）";
        if (c <= ' ' || c == 0x7F) return "电子邮件地址含有空白或控制字符";
    }
    size_t at = address.rfind('@');
    if (at == std::string::npos) return "电子邮件地址缺少 @";
    if (address.find('@') != at) return "电子邮件地址含有多个 @";
    std::string local = address.substr(0, at), domain = address.substr(at + 1);
    if (local.empty()) return "电子邮件地址 @ 前为空";
    if (local.size() > 64) return "电子邮件地址 @ 前超过 64 个字符";
    if (address.size() > 254) return "电子邮件地址超过 254 个字符";
    // The local part as a dot-atom: atext characters, dots only between them.
    static const char* const specials = "!#$%&'*+-/=?^_`{|}~";
    if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string::npos)
        return "电子邮件地址 @ 前的点号位置不对";
    for (char c : local)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && !std::strchr(specials, c))
            return "电子邮件地址 @ 前含有不允许的字符" + QuotedValue(std::string(1, c));
    if (domain.empty()) return "电子邮件地址 @ 后为空";
    size_t start = 0;
    int labels = 0;
    for (;;) {
        size_t dot = domain.find('.', start);
        std::string label = domain.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (label.empty() || label.size() > 63) return "电子邮件地址的域名不对";
        if (label.front() == '-' || label.back() == '-') return "电子邮件地址的域名不对";
        for (char c : label)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return "电子邮件地址的域名不对";
        ++labels;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (labels < 2) return "电子邮件地址的域名不完整";
    return "";
}

void Scrub(std::string& secret) {
    if (!secret.empty()) ::explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

void Scrub(TSecretString& secret) {
    if (!secret.empty()) ::explicit_bzero(secret.data(), secret.size());
    secret.clear();
}
