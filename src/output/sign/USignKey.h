// The company's signing key and its certificates, opened once before a run's first document.
// A PKCS#12 file is read with its password; a key on a token stays there. The key must match the
// certificate, the certificate must be valid now and allow digital signatures, or the key is
// refused with the reason.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct TSignKey;

struct TSignKeyDeleter {
    void operator()(TSignKey* key) const;
};
using TSignKeyHandle = std::unique_ptr<TSignKey, TSignKeyDeleter>;

// Opens a PKCS#12 file's bytes (read by the caller, who names the file as path in messages)
// with its password. now: the time the certificate must be valid at. Throws ESignKeyError.
TSignKeyHandle OpenPkcs12Key(std::string_view bytes, const char* password, const std::string& path,
                             std::time_t now);

// Opens the key on a PKCS#11 token that uri names (see TTokenKey), logging in with pin, with its
// certificate (the token's certificate with the key's CKA_ID) and chain (the token's other
// certificates on its issuer path), refused as a PKCS#12 key is, and refused too when a signature
// the token makes does not verify with the certificate. The token is closed again in this
// process before the key is returned. Throws ESignKeyError.
TSignKeyHandle OpenTokenKey(const std::string& uri, std::string_view pin, std::time_t now);

// The signer's name as the certificate gives it (its subject's CN, else the whole subject).
std::string SignerName(const TSignKey& key);
