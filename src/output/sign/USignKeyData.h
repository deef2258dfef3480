// What a signing key holds, for the pieces of the signing module only.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

class TTokenKey;

struct TSignKey {
    // The private key; for a key on a token, the certificate's public key (the token signs).
    EVP_PKEY* Key = nullptr;
    X509* Certificate = nullptr;
    STACK_OF(X509)* Chain = nullptr;  // the certificates above it, as the key's holder gave them
    std::unique_ptr<TTokenKey> Token;  // the key on a token, which makes the signatures; else none
    mutable size_t SignatureSize = 0;  // its CMS's size in bytes, once measured
    std::string TimestampUrl;          // its signatures' time stamp authority, if any
    TSignKey();
    TSignKey(const TSignKey&) = delete;
    TSignKey& operator=(const TSignKey&) = delete;
    ~TSignKey();
};
