// The entry points of the signing module (billprint-sign.so), looked up by name when it is loaded.
// Only a run with a signing key loads it, so no other run maps OpenSSL's CMS or libqpdf for it.
// The entries throw ESignKeyError or ESignError with the reason; nothing else leaves the module.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

struct TSignKey;

extern "C" {
// OpenPkcs12Key (USignKey.h); the key is the caller's until BillPrintSignClose.
TSignKey* BillPrintSignOpenPkcs12(const char* bytes, size_t size, const char* password, const std::string& path,
                                  std::time_t now);
// OpenTokenKey (USignKey.h), the PIN being size bytes at pin; the same.
TSignKey* BillPrintSignOpenToken(const std::string& uri, const char* pin, size_t size, std::time_t now);
void BillPrintSignClose(TSignKey* key);
// Has every signature of key time stamped by the authority at url (UTimestamp.h), and measures the
// room a stamped signature takes with one real request: throws ESignKeyError when the URL is
// refused or the authority does not answer or grant the stamp.
void BillPrintSignUseTimestamps(TSignKey& key, const std::string& url);
// The signer's name, for messages.
void BillPrintSignSigner(const TSignKey& key, std::string& name);
// SignPdf (UPdfSign.h).
// password: the one that opens an encrypted PDF (nullptr for none).
void BillPrintSignPdf(const TSignKey& key, const std::string& pdf, std::time_t signingTime, const char* password,
                      std::string& result);
}
