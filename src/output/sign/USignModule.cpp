// The signing module (billprint-sign.so): the key and the signature, built apart so that only a
// run that signs loads OpenSSL's CMS.
#include "USignModule.h"

#include <exception>

#include "UPdfSign.h"
#include "USignError.h"
#include "USignKey.h"
#include "USignKeyData.h"
#include "UTimestamp.h"
#include "UTokenKey.h"

TSignKey* BillPrintSignOpenPkcs12(const char* bytes, size_t size, const char* password, const std::string& path,
                                  std::time_t now) {
    return OpenPkcs12Key(std::string_view(bytes, size), password, path, now).release();
}

TSignKey* BillPrintSignOpenToken(const std::string& uri, const char* pin, size_t size, std::time_t now) {
    return OpenTokenKey(uri, std::string_view(pin, size), now).release();
}

void BillPrintSignClose(TSignKey* key) { TSignKeyDeleter()(key); }

void BillPrintSignUseTimestamps(TSignKey& key, const std::string& url) {
    TimestampAuthorityName(url);  // refuses a URL that is not one before anything is sent
    key.TimestampUrl = url;
    key.SignatureSize = 0;
    try {
        SignatureRoom(key);
        // The stamped signature was measured with the token: let it go again before the run
        // forks its workers (each opens it for itself).
        if (key.Token) key.Token->Close();
    } catch (const ESignError& e) {
        if (key.Token) key.Token->Close();
        key.TimestampUrl.clear();
        const std::string message = std::string(e.what()) + "；签名需要 timestamp_url 所指的时间戳服务，没有输出任何文档";
        if (dynamic_cast<const ETimestampUnanswered*>(&e)) throw ETimestampUnreachable(message);
        throw ESignKeyError(message);
    }
}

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
