#include "TDocumentSigner.h"

#include <cstring>
#include <exception>

#include "../../platform/EInstallError.h"
#include "../../platform/TInputFile.h"
#include "../../platform/TSecretMemory.h"
#include "../../platform/UModule.h"
#include "USignError.h"
#include "USignModule.h"

#ifndef BILLPRINT_SIGN_MODULE
#define BILLPRINT_SIGN_MODULE ""
#endif

namespace {

// A key file and a password file hold a line or a few kilobytes; nothing larger is read.
constexpr size_t MaxKeyBytes = size_t{1} << 20;
constexpr size_t MaxPasswordBytes = 4096;

// The file's bytes, read as every secret is: a regular file, no symbolic link, owner-only.
template <class TText>
TText ReadSecretFile(const std::string& path, const std::string& what, size_t limit) {
    TInputOptions options;
    options.Limit = limit;
    options.NoFollow = true;
    options.OwnerOnly = true;
    options.SizeFirst = true;
    options.Secret = true;
    TText text;
    const TInputRead read = ReadInputFile(path, options, text);
    if (read.Failure != TInputFailure::None) {
        std::fill(text.begin(), text.end(), '\0');
        throw ESignKeyError("无法读取" + what + " " + path + " " + InputFailureReason(read, path, limit));
    }
    return text;
}

// A password or PIN: the file's first line (what follows its end, a newline an editor added, is
// no part of it).
TSecretString ReadSecretLine(const std::string& path, const std::string& what) {
    TSecretString text = ReadSecretFile<TSecretString>(path, what, MaxPasswordBytes);
    const size_t end = text.find_first_of("\r\n");
    if (end != TSecretString::npos) {
        std::fill(text.begin() + static_cast<std::ptrdiff_t>(end), text.end(), '\0');
        text.resize(end);
    }
    return text;
}

}  // namespace

TDocumentSigner::TDocumentSigner(const TSigningSettings& settings, std::time_t now) : Settings(settings) {
    if (!Settings.TimestampUrl.empty())
        throw ESignKeyError("签名时间戳（timestamp_url）尚不支持：请删去这一项");
    auto* signer = ModuleFunction<decltype(BillPrintSignSigner)>("sign", "BillPrintSignSigner", BILLPRINT_SIGN_MODULE);
    if (!Settings.Token.empty()) {
        OpenToken(now);
    } else {
        if (Settings.Key.empty()) throw ESignKeyError("没有给出签名密钥");
        if (Settings.PasswordFile.empty())
            throw ESignKeyError("签名密钥 " + Settings.Key + " 没有密码文件（signing_key_password_file）");
        auto* open = ModuleFunction<decltype(BillPrintSignOpenPkcs12)>("sign", "BillPrintSignOpenPkcs12",
                                                                       BILLPRINT_SIGN_MODULE);
        TSecretString key = ReadSecretFile<TSecretString>(Settings.Key, "签名密钥", MaxKeyBytes);
        TSecretString password = ReadSecretLine(Settings.PasswordFile, "签名密钥的密码文件");
        try {
            Key = open(key.data(), key.size(), password.c_str(), Settings.Key, now);
        } catch (...) {
            std::fill(password.begin(), password.end(), '\0');
            throw;
        }
        std::fill(password.begin(), password.end(), '\0');
        std::fill(key.begin(), key.end(), '\0');
    }
    signer(*Key, SignerName);
}

void TDocumentSigner::OpenToken(std::time_t now) {
    // No message quotes the URI here: it might hold a PIN, which the module refuses first.
    if (Settings.PasswordFile.empty())
        throw ESignKeyError("签名令牌（signing_token）没有给出存放 PIN 的文件（signing_key_password_file）");
    auto* open = ModuleFunction<decltype(BillPrintSignOpenToken)>("sign", "BillPrintSignOpenToken",
                                                                  BILLPRINT_SIGN_MODULE);
    // The module keeps the PIN for the whole run (every worker logs in with it), and the
    // token's own library may copy it: no core of this run, its workers included, is written.
    try {
        KeepOutOfCoreDumps();
    } catch (const std::exception& e) {
        throw ESignKeyError(e.what());
    }
    TSecretString pin = ReadSecretLine(Settings.PasswordFile, "签名令牌的 PIN 文件");
    try {
        Key = open(Settings.Token, pin.data(), pin.size(), now);
    } catch (...) {
        std::fill(pin.begin(), pin.end(), '\0');
        throw;
    }
    std::fill(pin.begin(), pin.end(), '\0');
}

TDocumentSigner::~TDocumentSigner() {
    if (!Key) return;
    try {
        ModuleFunction<decltype(BillPrintSignClose)>("sign", "BillPrintSignClose", BILLPRINT_SIGN_MODULE)(Key);
    } catch (const std::exception&) {
    }
}

std::string TDocumentSigner::Sign(const std::string& pdf, std::time_t signingTime, const char* password) const {
    auto* sign = ModuleFunction<decltype(BillPrintSignPdf)>("sign", "BillPrintSignPdf", BILLPRINT_SIGN_MODULE);
    std::string result;
    sign(*Key, pdf, signingTime, password, result);
    return result;
}
