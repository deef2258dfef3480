// Time stamps from the company's time stamp authority (RFC 3161), for signatures that must show
// they existed at a time a third party vouches for (PAdES baseline B-T).
//
// A request carries the SHA-256 of the signature value, a random nonce and asks for the
// authority's certificate; it is POSTed over HTTP(S) with libcurl (TLS verified as libcurl does by
// default, no redirects followed, a timeout, the answer's size capped). The answer must grant the
// stamp, carry our imprint and nonce, and its token's signature must hold against the authority's
// certificate the token carries, which must be one for time stamping. Whether that authority is
// trusted is the reader's matter: the token names it.
#pragma once

#include <openssl/cms.h>

#include <cstddef>
#include <string>

#include "USignError.h"

// Room kept in a signature's /Contents beyond what a time stamped signature measured: a token's
// serial number, nonce and time vary in length from one answer to the next.
constexpr size_t TimestampMargin = 2048;

// The authority's address as messages name it ("https://host[:port]": no path or query, which
// may hold a key). Throws ESignKeyError when url is not an http:// or https:// URL, or when it
// holds a user name or a password.
std::string TimestampAuthorityName(const std::string& url);

// The authority could not be reached, or answered 5xx, on every try.
class ETimestampUnanswered : public ESignError {
public:
    using ESignError::ESignError;
};

// A time stamp token (the DER of its ContentInfo) over the SHA-256 of data from the authority at
// url, checked. An authority that cannot be reached or answers 5xx is asked again twice, after a
// pause. Throws ETimestampUnanswered then, ESignError for any other reason.
std::string TimestampToken(const std::string& url, const unsigned char* data, size_t size);

// Adds the time stamp of signer's signature value as its unsigned signature-time-stamp attribute.
// Throws ESignError.
void AddSignatureTimestamp(CMS_SignerInfo* signer, const std::string& url);
