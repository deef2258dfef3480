#include "USignKey.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "UPdfSign.h"
#include "USignError.h"
#include "USignKeyData.h"

void TSignKeyDeleter::operator()(TSignKey* key) const { delete key; }

TSignKey::~TSignKey() {
    EVP_PKEY_free(Key);
    X509_free(Certificate);
    sk_X509_pop_free(Chain, X509_free);
}

namespace {

// Refuses a certificate that is not valid at now or does not allow digital signatures.
void CheckCertificate(X509* certificate, std::time_t now, const std::string& path) {
    std::time_t at = now;
    if (X509_cmp_time(X509_get0_notAfter(certificate), &at) < 0)
        throw ESignKeyError("签名密钥 " + path + " 的证书已过期，不能用来签名");
    if (X509_cmp_time(X509_get0_notBefore(certificate), &at) > 0)
        throw ESignKeyError("签名密钥 " + path + " 的证书尚未生效，不能用来签名");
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

std::string SignerName(const TSignKey& key) {
    X509_NAME* subject = X509_get_subject_name(key.Certificate);
    const int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (at >= 0) {
        ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at));
        unsigned char* utf8 = nullptr;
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
