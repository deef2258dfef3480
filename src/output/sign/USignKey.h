// The company's signing key and its certificates, opened once before a run's first document.
// A PKCS#12 file is read with its password; the key must match the certificate, the certificate
// must be valid now and allow digital signatures, or the key is refused with the reason.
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

// The signer's name as the certificate gives it (its subject's CN, else the whole subject).
std::string SignerName(const TSignKey& key);
