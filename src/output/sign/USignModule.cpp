// The signing module (billprint-sign.so): the key and the signature, built apart so that only a
// run that signs loads OpenSSL's CMS.
#include "USignModule.h"

#include <exception>

#include "UPdfSign.h"
#include "USignError.h"
#include "USignKey.h"

TSignKey* BillPrintSignOpenPkcs12(const char* bytes, size_t size, const char* password, const std::string& path,
                                  std::time_t now) {
    return OpenPkcs12Key(std::string_view(bytes, size), password, path, now).release();
}

TSignKey* BillPrintSignOpenToken(const std::string& uri, const char* pin, size_t size, std::time_t now) {
    return OpenTokenKey(uri, std::string_view(pin, size), now).release();
}

void BillPrintSignClose(TSignKey* key) { TSignKeyDeleter()(key); }

void BillPrintSignSigner(const TSignKey& key, std::string& name) { name = SignerName(key); }

void BillPrintSignPdf(const TSignKey& key, const std::string& pdf, std::time_t signingTime, const char* password,
                      std::string& result) {
    try {
        result = SignPdf(pdf, key, signingTime, password);
    } catch (const ESignError&) {
        throw;
    } catch (const std::exception& e) {
        throw ESignError(std::string("无法签名：") + e.what());
    }
}
