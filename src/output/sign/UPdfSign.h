// A PAdES baseline B-B signature added to a PDF by an incremental update: the file's bytes stay as
// they are, and after them come a signature dictionary (ETSI.CAdES.detached, its /M the signing
// time), an invisible signature field on the first page (a widget with an empty rectangle, in the
// page's /Annots and the catalog's /AcroForm), new versions of that page and of the catalog, and
// a cross-reference section pointing back to the file's own.
//
// The signature is a detached CMS SignedData (OpenSSL) over every byte but the signature's own
// hexadecimal string: SHA-256, the signer's certificate in a signing-certificate-v2 attribute,
// the certificate chain included, no signing-time attribute (PAdES puts the time in /M).
// With the key's time stamp authority (TSignKey::TimestampUrl) the signer also carries a time
// stamp of its signature value (UTimestamp.h): PAdES baseline B-T.
#pragma once

#include <openssl/crypto.h>

#include <ctime>
#include <string>

struct TSignKey;

// Room for the CMS in the signature's /Contents, in bytes (written as twice as many hex digits):
// the size of this key's signature, measured once, and a margin (an ECDSA signature's length
// varies by a few bytes).
size_t SignatureRoom(const TSignKey& key);

// The signed file's bytes. pdf is a PDF of ours (one classic cross-reference table), or its copy
// encrypted with AES-256 (revision 6, as the e-statements are) opened with password: the strings
// of the objects added are then encrypted with the file's key, except the signature's /Contents,
// which stays as it is signed. signingTime goes into /M. Throws ESignError when the file cannot be
// read or signed.
std::string SignPdf(const std::string& pdf, const TSignKey& key, std::time_t signingTime,
                    const char* password = nullptr);

// The detached CMS SignedData over data, as DER (exposed for tests).
std::string DetachedSignature(const TSignKey& key, const unsigned char* digest, size_t digestLength);

// The DER of an OpenSSL object, written by its i2d function; "" when it cannot be encoded.
template <class T, class TEncode>
std::string DerOf(T* object, TEncode encode) {
    unsigned char* bytes = nullptr;
    const int length = encode(object, &bytes);
    if (length <= 0) return {};
    std::string der(reinterpret_cast<char*>(bytes), static_cast<size_t>(length));
    OPENSSL_free(bytes);
    return der;
}

// OpenSSL's last error as a message's tail ("（…）"), "" when there is none; clears the errors.
std::string SslReason();
