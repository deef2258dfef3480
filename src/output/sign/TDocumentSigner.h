// The program's side of signing: the run's signing key, opened once through the signing module
// (billprint-sign.so, loaded only here, so a run that signs nothing never maps OpenSSL's CMS),
// and the signature added to each PDF whose bill code is signed.
#pragma once

#include <ctime>
#include <memory>
#include <string>

struct TSignKey;

// What the company profile says about signing (see TCompanyProfile).
struct TSigningSettings {
    std::string Key;           // a PKCS#12 file
    std::string PasswordFile;  // the owner-only file holding its password
    std::string Token;         // a PKCS#11 URI
    std::string TimestampUrl;  // an RFC 3161 time stamp authority: every signature is stamped
    unsigned Codes = 0;        // bit n: bill code n is signed
    bool Any() const { return !Key.empty() || !Token.empty(); }
    bool Signs(int code) const { return Any() && code >= 0 && code < 32 && (Codes >> code & 1u) != 0; }
    // The same for a job's code as read (one digit; anything else is signed never).
    bool Signs(const std::string& code) const {
        return code.size() == 1 && code[0] >= '0' && code[0] <= '9' && Signs(code[0] - '0');
    }
};

class TDocumentSigner {
public:
    // Opens the key the settings name and checks it at now. Throws ESignKeyError (exit status 4:
    // the run stops before its first document) when the key, its password file or its
    // certificate cannot be used, and EInstallError when the signing module is not installed.
    // The password is read from its owner-only file into memory kept out of core dumps and
    // wiped once the key is open; no message holds it. A token's PIN is read the same way and
    // kept, in such memory, for the run's signatures.
    // With a time stamp authority one stamp is asked for here: one that is refused or not
    // answered throws ESignKeyError too.
    TDocumentSigner(const TSigningSettings& settings, std::time_t now);
    ~TDocumentSigner();
    TDocumentSigner(const TDocumentSigner&) = delete;
    TDocumentSigner& operator=(const TDocumentSigner&) = delete;

    bool Signs(const std::string& code) const { return Settings.Signs(code); }
    // The PDF signed when code is among the codes signed, else as it is.
    std::string SignIfSigned(const std::string& code, std::string pdf, std::time_t signingTime) const {
        return Signs(code) ? Sign(pdf, signingTime) : pdf;
    }
    // The signer's name as its certificate gives it.
    const std::string& Signer() const { return SignerName; }
    // The PDF with the company's signature (see SignPdf), signed at signingTime; password opens
    // an encrypted one. Throws ESignError.
    std::string Sign(const std::string& pdf, std::time_t signingTime, const char* password = nullptr) const;

private:
    void OpenToken(std::time_t now);

    TSigningSettings Settings;
    TSignKey* Key = nullptr;
    std::string SignerName;
};
