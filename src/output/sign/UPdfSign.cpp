#include "UPdfSign.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#include "USignError.h"
#include "USignKeyData.h"
#include "UTimestamp.h"
#include "UTokenKey.h"

std::string SslReason() {
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (code == 0) return "";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return std::string("（") + text + "）";
}

namespace {

[[noreturn]] void Fail(const std::string& what) { throw ESignError("无法签名：" + what + SslReason()); }

std::string Der(X509_ATTRIBUTE* attribute) {
    std::string der = DerOf(attribute, i2d_X509_ATTRIBUTE);
    if (der.empty()) Fail("签名属性无法编码");
    return der;
}

// The DER of the signed attributes as they are signed: a SET OF (tag 0x31) whose elements stand in
// the order of their encodings.
std::string SignedAttributesDer(CMS_SignerInfo* signer) {
    std::vector<std::string> attributes;
    const int count = CMS_signed_get_attr_count(signer);
    for (int i = 0; i < count; ++i) attributes.push_back(Der(CMS_signed_get_attr(signer, i)));
    std::sort(attributes.begin(), attributes.end());
    std::string body;
    for (const std::string& attribute : attributes) body += attribute;
    std::string der(1, '\x31');
    const size_t length = body.size();
    if (length < 0x80) {
        der += static_cast<char>(length);
    } else {
        std::string digits;
        for (size_t rest = length; rest > 0; rest >>= 8) digits.insert(digits.begin(), static_cast<char>(rest & 0xff));
        der += static_cast<char>(0x80 | digits.size());
        der += digits;
    }
    return der + body;
}

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// "D:YYYYMMDDHHmmSSZ" of a time, in UTC.
std::string PdfDate(std::time_t t) {
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "D:%Y%m%d%H%M%SZ", &utc);
    return text;
}

// The offset after "startxref" at the file's end: its own cross-reference table.
long long LastXref(const std::string& pdf) {
    const size_t at = pdf.rfind("startxref");
    if (at == std::string::npos) Fail("文件末尾没有 startxref");
    return std::atoll(pdf.c_str() + at + 9);
}

// A dictionary's text with more entries before its closing ">>".
std::string WithEntries(const std::string& dictionary, const std::string& entries) {
    const size_t end = dictionary.rfind(">>");
    if (end == std::string::npos) Fail("对象不是字典");
    return dictionary.substr(0, end) + " " + entries + " >>";
}

// Strings of the objects an update adds to an encrypted file (AES-256, revision 6: one key for the
// whole file): a random IV, then the text encrypted in CBC mode with PKCS#7 padding, as hex.
class TStringCipher {
public:
    explicit TStringCipher(std::string key) : Key(std::move(key)) {}
    bool Encrypts() const { return !Key.empty(); }

    std::string Literal(const std::string& text) const {
        if (!Encrypts()) return QPDFObjectHandle::newString(text).unparse();
        unsigned char iv[16];
        if (RAND_bytes(iv, sizeof iv) != 1) Fail("无法生成随机数");
        std::string out(reinterpret_cast<char*>(iv), sizeof iv);
        out.resize(sizeof iv + text.size() + 16);
        EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
        int length = 0, last = 0;
        const bool done =
            context &&
            EVP_EncryptInit_ex(context, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(Key.data()),
                               iv) == 1 &&
            EVP_EncryptUpdate(context, reinterpret_cast<unsigned char*>(&out[sizeof iv]), &length,
                              reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size())) == 1 &&
            EVP_EncryptFinal_ex(context, reinterpret_cast<unsigned char*>(&out[sizeof iv + length]), &last) == 1;
        EVP_CIPHER_CTX_free(context);
        if (!done) Fail("无法加密字符串");
        out.resize(sizeof iv + static_cast<size_t>(length + last));
        return "<" + Hex(out) + ">";
    }

    // A direct object as PDF text, its strings encrypted.
    std::string Unparse(QPDFObjectHandle object) const {
        if (object.isIndirect()) return object.unparse();
        if (object.isString()) return Literal(object.getStringValue());
        if (object.isArray()) {
            std::string out = "[";
            for (QPDFObjectHandle item : object.getArrayAsVector()) out += " " + Unparse(item);
            return out + " ]";
        }
        if (object.isDictionary()) {
            std::string out = "<<";
            for (const std::string& key : object.getKeys())
                out += " " + QPDFObjectHandle::newName(key).unparse() + " " + Unparse(object.getKey(key));
            return out + " >>";
        }
        return object.unparse();
    }

private:
    std::string Key;
};

void AppendXrefEntry(std::string& out, int object, size_t offset) {
    char line[40];
    std::snprintf(line, sizeof line, "%d 1\n%010zu 00000 n \n", object, offset);
    out += line;
}

}  // namespace

size_t SignatureRoom(const TSignKey& key) {
    if (key.SignatureSize == 0) {
        const unsigned char digest[32] = {};
        key.SignatureSize = DetachedSignature(key, digest, sizeof digest).size();
    }
    return key.SignatureSize + 256 + (key.TimestampUrl.empty() ? 0 : TimestampMargin);
}

std::string DetachedSignature(const TSignKey& key, const unsigned char* digest, size_t digestLength) {
    ERR_clear_error();
    const unsigned flags = CMS_PARTIAL | CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP;
    CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, key.Chain, nullptr, flags);
    if (!cms) Fail("无法建立 CMS 签名");
    std::string der;
    try {
        // CMS_CADES adds the signing-certificate-v2 attribute. The signer is left unsigned
        // (CMS_PARTIAL): OpenSSL's own signing would add a signing-time attribute, which PAdES
        // keeps out of the signed attributes, so the signature is made here over the
        // attributes as they stand. For a key on a token key.Key is the certificate's public
        // key: OpenSSL only checks that it is the certificate's, and the token signs below.
        CMS_SignerInfo* signer =
            CMS_add1_signer(cms, key.Certificate, key.Key, EVP_sha256(), flags | CMS_CADES);
        if (!signer) Fail("无法加入签名者");
        if (!CMS_signed_add1_attr_by_NID(signer, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data), -1))
            Fail("无法加入内容类型属性");
        if (!CMS_signed_add1_attr_by_NID(signer, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, digest,
                                         static_cast<int>(digestLength)))
            Fail("无法加入摘要属性");
        const std::string attributes = SignedAttributesDer(signer);
        size_t length = 0;
        std::vector<unsigned char> signature;
        if (key.Token) {
            // A key on a token: the token signs, OpenSSL held only the certificate's public key.
            const std::string made = key.Token->Sign(attributes);
            signature.assign(made.begin(), made.end());
            length = made.size();
        } else {
            EVP_MD_CTX* context = EVP_MD_CTX_new();
            bool signedOk = context && EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key.Key) == 1 &&
                            EVP_DigestSign(context, nullptr, &length,
                                           reinterpret_cast<const unsigned char*>(attributes.data()),
                                           attributes.size()) == 1;
            if (signedOk) {
                signature.resize(length);
                signedOk = EVP_DigestSign(context, signature.data(), &length,
                                          reinterpret_cast<const unsigned char*>(attributes.data()),
                                          attributes.size()) == 1;
            }
            EVP_MD_CTX_free(context);
            if (!signedOk) Fail("私钥签名失败");
        }
        if (!ASN1_STRING_set(CMS_SignerInfo_get0_signature(signer), signature.data(), static_cast<int>(length)))
            Fail("无法写入签名值");
        if (!key.TimestampUrl.empty()) AddSignatureTimestamp(signer, key.TimestampUrl);
        der = DerOf(cms, i2d_CMS_ContentInfo);
        if (der.empty()) Fail("CMS 签名无法编码");
    } catch (...) {
        CMS_ContentInfo_free(cms);
        throw;
    }
    CMS_ContentInfo_free(cms);
    return der;
}

std::string SignPdf(const std::string& pdf, const TSignKey& key, std::time_t signingTime, const char* password) {
    int rootId = 0, pageId = 0, size = 0;
    std::string catalog, page, id, encrypt;
    std::string fileKey;
    try {
        QPDF document;
        document.setSuppressWarnings(true);
        document.processMemoryFile("document", pdf.data(), pdf.size(), password);
        if (document.isEncrypted()) {
            int R = 0, P = 0, V = 0;
            QPDF::encryption_method_e streams, strings, files;
            document.isEncrypted(R, P, V, streams, strings, files);
            if (R != 6 || V != 5 || strings != QPDF::e_aesv3) Fail("只能为 AES-256（第 6 版）加密的文件签名");
            fileKey = document.getEncryptionKey();
            if (fileKey.size() != 32) Fail("无法取得文件的加密密钥（密码不对？）");
        }
        QPDFObjectHandle root = document.getRoot();
        rootId = root.getObjectID();
        std::vector<QPDFObjectHandle> pages = document.getAllPages();
        if (pages.empty()) Fail("文件没有页");
        if (pages.front().hasKey("/Annots") || root.hasKey("/AcroForm")) Fail("文件已有注释或表单");
        pageId = pages.front().getObjectID();
        const TStringCipher cipher(fileKey);
        catalog = cipher.Unparse(root.shallowCopy());
        page = cipher.Unparse(pages.front().shallowCopy());
        QPDFObjectHandle trailer = document.getTrailer();
        size = trailer.getKey("/Size").getIntValueAsInt();
        if (trailer.hasKey("/ID")) id = trailer.getKey("/ID").unparse();
        if (trailer.hasKey("/Encrypt")) encrypt = trailer.getKey("/Encrypt").unparse();
    } catch (const ESignError&) {
        throw;
    } catch (const std::exception& e) {
        throw ESignError(std::string("无法签名：文件无法读取（") + e.what() + "）");
    }
    if (rootId <= 0 || pageId <= 0 || size <= 0) Fail("文件的目录或页不是间接对象");
    const long long previous = LastXref(pdf);
    const TStringCipher cipher(fileKey);
    const int signatureId = size;
    const int fieldId = size + 1;

    std::string out = pdf;
    if (out.empty() || out.back() != '\n') out += '\n';
    const size_t signatureAt = out.size();
    out += std::to_string(signatureId) + " 0 obj\n<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached ";
    const size_t rangeAt = out.size();
    out += "/ByteRange [0 0000000000 0000000000 0000000000] ";
    out += "/Contents <";
    const size_t contentsAt = out.size() - 1;  // the '<'
    const size_t room = SignatureRoom(key);
    out += std::string(room * 2, '0');
    out += ">";
    const size_t contentsEnd = out.size();
    out += " /M " + cipher.Literal(PdfDate(signingTime)) + " >>\nendobj\n";
    const size_t fieldAt = out.size();
    out += std::to_string(fieldId) + " 0 obj\n<< /Type /Annot /Subtype /Widget /FT /Sig /T " + cipher.Literal("Signature1") + " /V " +
           std::to_string(signatureId) + " 0 R /P " + std::to_string(pageId) +
           " 0 R /Rect [0 0 0 0] /F 132 >>\nendobj\n";
    const size_t pageAt = out.size();
    out += std::to_string(pageId) + " 0 obj\n" + WithEntries(page, "/Annots [" + std::to_string(fieldId) + " 0 R]") +
           "\nendobj\n";
    const size_t catalogAt = out.size();
    out += std::to_string(rootId) + " 0 obj\n" +
           WithEntries(catalog, "/AcroForm << /Fields [" + std::to_string(fieldId) + " 0 R] /SigFlags 3 >>") +
           "\nendobj\n";
    const size_t xrefAt = out.size();
    out += "xref\n0 1\n0000000000 65535 f \n";
    std::vector<std::pair<int, size_t>> entries = {
        {rootId, catalogAt}, {pageId, pageAt}, {signatureId, signatureAt}, {fieldId, fieldAt}};
    std::sort(entries.begin(), entries.end());
    for (const auto& [object, offset] : entries) AppendXrefEntry(out, object, offset);
    out += "trailer\n<< /Size " + std::to_string(size + 2) + " /Root " + std::to_string(rootId) + " 0 R /Prev " +
           std::to_string(previous);
    if (!id.empty()) out += " /ID " + id;
    if (!encrypt.empty()) out += " /Encrypt " + encrypt;
    out += " >>\nstartxref\n" + std::to_string(xrefAt) + "\n%%EOF\n";

    char range[64];
    std::snprintf(range, sizeof range, "/ByteRange [0 %010zu %010zu %010zu]", contentsAt, contentsEnd,
                  out.size() - contentsEnd);
    out.replace(rangeAt, std::strlen(range), range);

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned digestLength = 0;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const bool hashed = context && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1 &&
                        EVP_DigestUpdate(context, out.data(), contentsAt) == 1 &&
                        EVP_DigestUpdate(context, out.data() + contentsEnd, out.size() - contentsEnd) == 1 &&
                        EVP_DigestFinal_ex(context, digest, &digestLength) == 1;
    EVP_MD_CTX_free(context);
    if (!hashed) Fail("无法计算摘要");
    const std::string cms = Hex(DetachedSignature(key, digest, digestLength));
    if (cms.size() > room * 2) Fail("签名超出预留的空间");
    out.replace(contentsAt + 1, cms.size(), cms);
    return out;
}
