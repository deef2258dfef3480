// What a signing key holds, for the pieces of the signing module only.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

struct TSignKey {
    EVP_PKEY* Key = nullptr;
    X509* Certificate = nullptr;
    STACK_OF(X509)* Chain = nullptr;  // the certificates above it, as the key's holder gave them
    mutable size_t SignatureSize = 0;  // its CMS's size in bytes, once measured
    std::string TimestampUrl;          // its signatures' time stamp authority, if any
    TSignKey() = default;
    TSignKey(const TSignKey&) = delete;
    TSignKey& operator=(const TSignKey&) = delete;
    ~TSignKey();
};
