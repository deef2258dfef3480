/*
 * Turns a PKCS#12 file or a key on a PKCS#11 token into one TSignKey that owns the key, its
 * certificate and the chain. Either way the certificate's dates and usage are checked, key and
 * certificate are proved to be a pair, and the signature's size is measured before the handle is
 * returned. The handle exists before anything is put into it, so a throw on the way frees what was
 * gathered. A token is closed last, because the proof and the measurement both sign with it.
 */
#include "USignKey.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstddef>
#include <exception>
#include <vector>

#include "UPdfSign.h"
#include "USignError.h"
#include "USignKeyData.h"
#include "UTokenKey.h"

void TSignKeyDeleter::operator()(TSignKey* key) const { delete key; }

TSignKey::TSignKey() = default;

TSignKey::~TSignKey() {
    EVP_PKEY_free(Key);
    X509_free(Certificate);
    // Frees the stack together with its certificates; null is fine here and above, so a
    // half-filled key can be destroyed.
    sk_X509_pop_free(Chain, X509_free);
}

namespace {

// Refuses a certificate that is not valid at now or does not allow digital signatures.
void CheckCertificate(X509* certificate, std::time_t now, const std::string& path) {
    std::time_t at = now;
    // X509_cmp_time gives -1 for a time earlier than or equal to at, so a certificate is expired
    // in the very second of its notAfter and valid from the second of its notBefore.
    if (X509_cmp_time(X509_get0_notAfter(certificate), &at) < 0)
        throw ESignKeyError("签名密钥 " + path + " 的证书已过期，不能用来签名");
    if (X509_cmp_time(X509_get0_notBefore(certificate), &at) > 0)
        throw ESignKeyError("签名密钥 " + path + " 的证书尚未生效，不能用来签名");
    // A certificate without a key usage extension sets no limit and passes.
    if ((X509_get_extension_flags(certificate) & EXFLAG_KUSAGE) != 0 &&
        (X509_get_key_usage(certificate) & KU_DIGITAL_SIGNATURE) == 0)
        throw ESignKeyError("签名密钥 " + path + " 的证书不允许数字签名（密钥用法中没有 digitalSignature）");
}

}  // namespace

TSignKeyHandle OpenPkcs12Key(std::string_view bytes, const char* password, const std::string& path,
                             std::time_t now) {
    ERR_clear_error();
    BIO* in = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
    PKCS12* p12 = in ? d2i_PKCS12_bio(in, nullptr) : nullptr;
    BIO_free(in);
    if (!p12) throw ESignKeyError("签名密钥 " + path + " 不是 PKCS#12 文件" + SslReason());
    TSignKeyHandle key(new TSignKey);
    const int parsed = PKCS12_parse(p12, password, &key->Key, &key->Certificate, &key->Chain);
    PKCS12_free(p12);
    if (!parsed) {
        ERR_clear_error();
        throw ESignKeyError("无法打开签名密钥 " + path + "：密码不对或文件已损坏");
    }
    if (!key->Key || !key->Certificate)
        throw ESignKeyError("签名密钥 " + path + " 中没有私钥和与之配对的证书");
    if (!X509_check_private_key(key->Certificate, key->Key)) {
        ERR_clear_error();
        throw ESignKeyError("签名密钥 " + path + " 中的私钥与证书不配对");
    }
    CheckCertificate(key->Certificate, now, path);
    SignatureRoom(*key);  // measured now, before the workers that share it are forked
    return key;
}

namespace {

// Owns the certificates not yet placed in a key: those left in Items are freed at the end of the
// scope, also when a throw ends it.
struct TCertificates {
    std::vector<X509*> Items;
    TCertificates() = default;
    TCertificates(const TCertificates&) = delete;
    TCertificates& operator=(const TCertificates&) = delete;
    ~TCertificates() {
        for (X509* item : Items) X509_free(item);
    }
    X509* Take(size_t i) {
        X509* item = Items[i];
        Items.erase(Items.begin() + static_cast<std::ptrdiff_t>(i));
        return item;
    }
};

// True when a signature the token makes over a test text verifies with the certificate's key.
bool TokenSignsForCertificate(const TTokenKey& token, EVP_PKEY* publicKey) {
    // The public key of a token key comes out of the certificate, so comparing the two would prove
    // nothing; a real signature does.
    const std::string text = "billprint: does this key go with its certificate?";
    std::string signature;
    try {
        signature = token.Sign(text);
    } catch (const ESignError& e) {
        // A failure while the key is being opened stops the run, so it must not pass as one
        // document's error.
        throw ESignKeyError(e.what());
    }
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const bool verified =
        context && EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, publicKey) == 1 &&
        EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                         reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
    EVP_MD_CTX_free(context);
    ERR_clear_error();
    return verified;
}

}  // namespace

TSignKeyHandle OpenTokenKey(const std::string& uri, std::string_view pin, std::time_t now) {
    ERR_clear_error();
    TSignKeyHandle key(new TSignKey);
    key->Token = std::make_unique<TTokenKey>(uri, pin);
    const TTokenKey& token = *key->Token;
    // The key's certificate has its CKA_ID; of several, one valid now. The others on the token
    // may be its issuers.
    TCertificates others;
    for (const TTokenKey::TCertificate& certificate : token.Certificates()) {
        const auto* der = reinterpret_cast<const unsigned char*>(certificate.Der.data());
        X509* x509 = d2i_X509(nullptr, &der, static_cast<long>(certificate.Der.size()));
        if (x509) others.Items.push_back(x509);
        // Without the test for an empty ID, a key that has none would match certificates that have
        // none either.
        if (x509 && !token.Id().empty() && certificate.Id == token.Id()) {
            std::time_t at = now;
            const bool validNow = X509_cmp_time(X509_get0_notAfter(x509), &at) >= 0 &&
                                  X509_cmp_time(X509_get0_notBefore(x509), &at) <= 0;
            // The first match is taken whatever its dates, and a later one replaces it only when
            // valid now: of expired, valid, expired the second stays. If none is valid,
            // CheckCertificate names the reason.
            if (!key->Certificate || validNow) {
                X509* before = key->Certificate;
                // x509 was just pushed, so it is the last item; the one it displaces goes back to
                // others to be freed there.
                key->Certificate = others.Take(others.Items.size() - 1);
                if (before) others.Items.push_back(before);
            }
        }
    }
    ERR_clear_error();
    if (!key->Certificate)
        throw ESignKeyError("签名令牌“" + token.TokenLabel() + "”上没有与私钥配对的证书（CKA_ID 与私钥相同的 X.509 证书）");
    CheckCertificate(key->Certificate, now, uri);
    key->Key = X509_get_pubkey(key->Certificate);
    if (!key->Key || !TokenSignsForCertificate(token, key->Key))
        throw ESignKeyError("签名密钥 " + uri + " 的私钥与证书不配对");
    // The chain: issuer after issuer, up to one that issued itself.
    key->Chain = sk_X509_new_null();
    if (!key->Chain) throw ESignKeyError("内存不足");
    // A signer issued by A, itself issued by a self-issued R, gives the chain A, R. Taking each
    // issuer out of others makes the loop end, and an issuer not found just leaves the chain
    // shorter.
    for (X509* current = key->Certificate; X509_check_issued(current, current) != X509_V_OK;) {
        size_t i = 0;
        while (i < others.Items.size() && X509_check_issued(others.Items[i], current) != X509_V_OK) ++i;
        if (i == others.Items.size()) break;
        current = others.Take(i);
        if (!sk_X509_push(key->Chain, current)) {
            // Out of others and not in the chain, current has no owner at this point.
            X509_free(current);
            throw ESignKeyError("内存不足");
        }
    }
    ERR_clear_error();
    try {
        SignatureRoom(*key);
    } catch (const ESignError& e) {
        throw ESignKeyError(e.what());
    }
    // Before any fork: nothing of the token's module stays loaded in this process.
    token.Close();
    return key;
}

std::string SignerName(const TSignKey& key) {
    X509_NAME* subject = X509_get_subject_name(key.Certificate);
    const int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (at >= 0) {
        ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at));
        unsigned char* utf8 = nullptr;
        // The CN may be in another string type; a negative length means it could not be converted,
        // and the whole subject is used instead.
        const int length = ASN1_STRING_to_UTF8(&utf8, value);
        if (length >= 0) {
            std::string name(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
            OPENSSL_free(utf8);
            return name;
        }
    }
    char* line = X509_NAME_oneline(subject, nullptr, 0);
    std::string name = line ? line : "";
    OPENSSL_free(line);
    return name;
}
