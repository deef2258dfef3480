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

// A file of secrets read as every one is (ReadSecretFile): its bytes, or the refusal with its reason.
TSecretString ReadSecret(const std::string& path, const std::string& what, size_t limit) {
    TSecretString text;
    const std::string refused = ReadSecretFile(path, limit, text);
    if (!refused.empty()) throw ESignKeyError("无法读取" + what + " " + path + " " + refused);
    return text;
}

// A password or PIN: the file's first line.
TSecretString ReadSecretLine(const std::string& path, const std::string& what) {
    TSecretString text = ReadSecret(path, what, MaxPasswordBytes);
    KeepFirstLine(text);
    return text;
}

}  // namespace

TDocumentSigner::TDocumentSigner(const TSigningSettings& settings, std::time_t now) : Settings(settings) {
    auto* signer = ModuleFunction<decltype(BillPrintSignSigner)>("sign", "BillPrintSignSigner", BILLPRINT_SIGN_MODULE);
    if (!Settings.Token.empty()) {
        OpenToken(now);
    } else {
        if (Settings.Key.empty()) throw ESignKeyError("没有给出签名密钥");
        if (Settings.PasswordFile.empty())
            throw ESignKeyError("签名密钥 " + Settings.Key + " 没有密码文件（signing_key_password_file）");
        auto* open = ModuleFunction<decltype(BillPrintSignOpenPkcs12)>("sign", "BillPrintSignOpenPkcs12",
                                                                       BILLPRINT_SIGN_MODULE);
        TSecretString key = ReadSecret(Settings.Key, "签名密钥", MaxKeyBytes);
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
    if (!Settings.TimestampUrl.empty()) {
        try {
            ModuleFunction<decltype(BillPrintSignUseTimestamps)>("sign", "BillPrintSignUseTimestamps",
                                                                 BILLPRINT_SIGN_MODULE)(*Key, Settings.TimestampUrl);
        } catch (...) {
            ModuleFunction<decltype(BillPrintSignClose)>("sign", "BillPrintSignClose", BILLPRINT_SIGN_MODULE)(Key);
            Key = nullptr;
            throw;
        }
    }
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
