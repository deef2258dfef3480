/*
 * Fetches an RFC 3161 time stamp over a signature value and adds it to the signer.
 * AddSignatureTimestamp passes the value to TimestampToken, which hashes it, builds one request,
 * posts it until an answer comes or the tries run out, and checks the answer against that same
 * request before taking the token out. An outage that may pass is retried and ends as
 * ETimestampUnanswered; a refused address or a libcurl that does not start is an ESignKeyError,
 * and failures reported through Fail are an ESignError.
 */
#include "UTimestamp.h"

#include <curl/curl.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <chrono>
#include <thread>

#include "../../platform/TCHandle.h"
#include "../../platform/TText.h"
#include "../../platform/UCurl.h"
#include "UPdfSign.h"

namespace {

// A token with the authority's certificate chain is a few kilobytes; nothing near this is a token.
constexpr size_t MaxAnswerBytes = size_t{256} << 10;
constexpr long ConnectSeconds = 10;
// Limits the whole transfer, connecting included: with three tries and pauses of 1 and 2 seconds,
// a silent authority holds up a signature for about 93 seconds.
constexpr long AnswerSeconds = 30;
constexpr int Tries = 3;

[[noreturn]] void Fail(const std::string& what) { throw ESignError("无法为签名加上时间戳：" + what + SslReason()); }

void GlobalInit() {
    if (!StartCurl()) throw ESignKeyError("libcurl 无法初始化");
}

std::string Der(const TS_REQ* request) {
    std::string der = DerOf(request, i2d_TS_REQ);
    if (der.empty()) Fail("请求无法编码");
    return der;
}

// A request for a stamp over digest (SHA-256): a random 64-bit nonce, the certificate asked for.
TCHandle<TS_REQ, TS_REQ_free> Request(const unsigned char* digest, size_t length) {
    // The set functions below copy what they are given, so the handles may free imprint, algorithm
    // and nonce when this returns.
    TCHandle<TS_REQ, TS_REQ_free> request(TS_REQ_new());
    TCHandle<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free> imprint(TS_MSG_IMPRINT_new());
    TCHandle<X509_ALGOR, X509_ALGOR_free> algorithm(X509_ALGOR_new());
    TCHandle<BIGNUM, BN_free> random(BN_new());
    if (!request || !imprint || !algorithm || !random) Fail("内存不足");
    X509_ALGOR_set_md(algorithm.get(), EVP_sha256());
    if (BN_rand(random.get(), 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1) Fail("无法生成随机数");
    TCHandle<ASN1_INTEGER, ASN1_INTEGER_free> nonce(BN_to_ASN1_INTEGER(random.get(), nullptr));
    // The nonce ties the answer to this request. Without the certificate asked for last, Check
    // would find no signer to verify the token with.
    if (!nonce || TS_REQ_set_version(request.get(), 1) != 1 ||
        TS_MSG_IMPRINT_set_algo(imprint.get(), algorithm.get()) != 1 ||
        TS_MSG_IMPRINT_set_msg(imprint.get(), const_cast<unsigned char*>(digest), static_cast<int>(length)) != 1 ||
        TS_REQ_set_msg_imprint(request.get(), imprint.get()) != 1 || TS_REQ_set_nonce(request.get(), nonce.get()) != 1 ||
        TS_REQ_set_cert_req(request.get(), 1) != 1)
        Fail("无法建立请求");
    return request;
}

struct TAnswer {
    std::string Body;
    bool TooLong = false;
};

size_t TakeAnswer(char* data, size_t size, size_t count, void* closure) {
    auto* answer = static_cast<TAnswer*>(closure);
    const size_t bytes = size * count;
    // libcurl delivers the body in pieces, and a return smaller than the piece aborts the
    // transfer. The cap is 262144 bytes: with 262000 held, a piece of 144 still fits and one of
    // 145 does not.
    if (answer->Body.size() + bytes > MaxAnswerBytes) {
        answer->TooLong = true;
        return 0;
    }
    answer->Body.append(data, bytes);
    return bytes;
}

// One POST of the request. Returns the answer's body; a failure that may pass (no connection, a
// timeout, 5xx) sets transient and leaves why, any other throws.
std::string Post(const std::string& url, const std::string& shown, const std::string& query, bool& transient,
                 std::string& why) {
    TCHandle<CURL, curl_easy_cleanup> handle(curl_easy_init());
    if (!handle) Fail("libcurl 无法初始化");
    CURL* curl = handle.get();
    TCHandle<curl_slist, curl_slist_free_all> headers(
        curl_slist_append(nullptr, "Content-Type: application/timestamp-query"));
    // Appending to a list that is not empty returns the same head, so headers stays right and the
    // result can be dropped.
    if (headers) curl_slist_append(headers.get(), "Accept: application/timestamp-reply");
    TAnswer answer;
    char error[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, ConnectSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, AnswerSeconds);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    // libcurl does not copy these bytes: query must live until the transfer is over. DER may hold
    // zero bytes, hence the explicit size.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, query.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(query.size()));
    // Stops an answer that announces too great a length before its body is read; TakeAnswer counts
    // the bytes of one that announces none.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MaxAnswerBytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, TakeAnswer);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    const CURLcode done = curl_easy_perform(curl);
    // Tested before the other errors, since a transfer that TakeAnswer aborts also ends with a
    // code other than CURLE_OK and would be reported as a lost connection.
    if (answer.TooLong || done == CURLE_FILESIZE_EXCEEDED)
        Fail("时间戳服务 " + shown + " 的答复超过 " + std::to_string(MaxAnswerBytes >> 10) + " KB，不是时间戳");
    if (done != CURLE_OK) {
        // These codes can come from a network or server that recovers; any other, such as a failed
        // certificate check, throws at once.
        transient = done == CURLE_COULDNT_CONNECT || done == CURLE_COULDNT_RESOLVE_HOST ||
                    done == CURLE_OPERATION_TIMEDOUT || done == CURLE_RECV_ERROR || done == CURLE_SEND_ERROR ||
                    done == CURLE_GOT_NOTHING || done == CURLE_PARTIAL_FILE;
        why = "时间戳服务 " + shown + " 无法连接或没有答复（" + (*error ? error : curl_easy_strerror(done)) + "）";
        if (!transient) Fail(why);
        return "";
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // Redirects are not followed, so a 302 ends here as a refusal, as a 404 does, while a 503 is
    // worth another try.
    if (status != 200) {
        why = "时间戳服务 " + shown + " 答复 HTTP " + std::to_string(status);
        transient = status >= 500;
        if (!transient) Fail(why);
        return "";
    }
    transient = false;
    return answer.Body;
}

// The authority's own text for a message: one line of valid UTF-8, not too long.
std::string Printable(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    if (!IsUtf8(text))
        for (char& c : text)
            if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    if (text.size() > 200) {
        // Steps back to the start of a character, so that none is cut in half: in 100 three-byte
        // characters, byte 200 is the last of the 67th, cut falls to 198 and 66 characters stay.
        size_t cut = 200;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text = text.substr(0, cut) + "…";
    }
    return text;
}

// The reason an answer's status gives when it does not grant the stamp ("" when it does).
std::string Refusal(TS_RESP* response) {
    TS_STATUS_INFO* info = TS_RESP_get_status_info(response);
    // An answer without a status counts as -1, which is refused like any number but 0 and 1, the
    // two that come with a token.
    const long status = info ? ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(info)) : -1;
    if (status == 0 || status == 1) return "";
    static const char* const names[] = {"granted",   "grantedWithMods",    "rejection",
                                        "waiting",   "revocationWarning",  "revocationNotification"};
    std::string why = "状态 " + std::to_string(status);
    if (status >= 0 && status < 6) why += " " + std::string(names[status]);
    const STACK_OF(ASN1_UTF8STRING)* texts = info ? TS_STATUS_INFO_get0_text(info) : nullptr;
    for (int i = 0; texts && i < sk_ASN1_UTF8STRING_num(texts); ++i) {
        const ASN1_UTF8STRING* text = sk_ASN1_UTF8STRING_value(texts, i);
        why += "：" + Printable(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                                           static_cast<size_t>(ASN1_STRING_length(text))));
    }
    return why;
}

// Checks the answer against the request: granted, our imprint and nonce, the token's signature
// made by the certificate it carries, one for time stamping (that certificate is taken as it
// is: whether its issuer is trusted is for the reader of the signature to say).
void Check(TS_REQ* request, TS_RESP* response, const std::string& shown) {
    const std::string refusal = Refusal(response);
    if (!refusal.empty()) Fail("时间戳服务 " + shown + " 拒绝了请求（" + refusal + "）");
    PKCS7* token = TS_RESP_get_token(response);
    if (!token) Fail("时间戳服务 " + shown + " 的答复中没有时间戳");
    // The stack is ours but its certificates belong to the token, so sk_X509_free, not
    // sk_X509_pop_free, releases it.
    STACK_OF(X509)* signers = PKCS7_get0_signers(token, nullptr, 0);
    if (!signers || sk_X509_num(signers) != 1) {
        sk_X509_free(signers);
        Fail("时间戳服务 " + shown + " 的答复没有附上它的证书");
    }
    TCHandle<X509_STORE, X509_STORE_free> store(X509_STORE_new());
    // The signer's certificate is the only anchor in the store. Unless it is self-signed, OpenSSL
    // would without the partial chain flag go on to look for a root and fail.
    const bool stored = store && X509_STORE_add_cert(store.get(), sk_X509_value(signers, 0)) == 1 &&
                        X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN) == 1;
    sk_X509_free(signers);
    if (!stored) Fail("内存不足");
    // The request gives what the answer must match: version, imprint, nonce.
    TCHandle<TS_VERIFY_CTX, TS_VERIFY_CTX_free> verify(TS_REQ_to_TS_VERIFY_CTX(request, nullptr));
    if (!verify) Fail("内存不足");
    // The context takes the store over, hence release.
    TS_VERIFY_CTX_set_store(verify.get(), store.release());
    // A context made from a request leaves the signature check out.
    TS_VERIFY_CTX_add_flags(verify.get(), TS_VFY_SIGNATURE);
    if (TS_RESP_verify_response(verify.get(), response) != 1) Fail("时间戳服务 " + shown + " 的答复没有通过检查");
}

}  // namespace

std::string TimestampAuthorityName(const std::string& url) {
    GlobalInit();
    TCHandle<CURLU, curl_url_cleanup> parsed(curl_url());
    if (!parsed) throw ESignKeyError("libcurl 无法分配内存");
    // Nothing of the URL is shown until it is known to hold no password.
    if (url.find("://") == std::string::npos ||
        curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        throw ESignKeyError("签名时间戳服务的地址（timestamp_url）不对：应为 https://主机[:端口][/路径] 或 http://…");
    if (!CurlUrlPart(parsed.get(), CURLUPART_USER).empty() || !CurlUrlPart(parsed.get(), CURLUPART_PASSWORD).empty())
        throw ESignKeyError("签名时间戳服务的地址（timestamp_url）中不得含有用户名或密码（它们会出现在消息和日志中）；"
                            "需要登录的时间戳服务尚不支持");
    // The parser was told to accept unknown schemes so that the message can name the one given,
    // cut to 20 characters.
    const std::string scheme = CurlUrlPart(parsed.get(), CURLUPART_SCHEME);
    if (scheme != "http" && scheme != "https")
        throw ESignKeyError("签名时间戳服务的地址（timestamp_url）应以 https:// 或 http:// 开头，而不是 " +
                            scheme.substr(0, 20) + "://");
    const std::string host = CurlUrlPart(parsed.get(), CURLUPART_HOST);
    if (host.empty()) throw ESignKeyError("签名时间戳服务的地址（timestamp_url）没有主机名");
    const std::string port = CurlUrlPart(parsed.get(), CURLUPART_PORT);
    return scheme + "://" + host + (port.empty() ? "" : ":" + port);
}

std::string TimestampToken(const std::string& url, const unsigned char* data, size_t size) {
    const std::string shown = TimestampAuthorityName(url);
    ERR_clear_error();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned digestLength = 0;
    if (EVP_Digest(data, size, digest, &digestLength, EVP_sha256(), nullptr) != 1) Fail("无法计算摘要");
    // Built once: each try sends the same nonce, so the answer to whichever try succeeds fits this
    // request.
    TCHandle<TS_REQ, TS_REQ_free> request = Request(digest, digestLength);
    const std::string query = Der(request.get());
    std::string body, why;
    for (int attempt = 1;; ++attempt) {
        bool transient = false;
        body = Post(url, shown, query, transient, why);
        if (!transient) break;
        if (attempt == Tries)
            throw ETimestampUnanswered("无法为签名加上时间戳：" + why + "，已试 " + std::to_string(Tries) + " 次");
        // Waits 1 second after the first try and 2 after the second; a third failure has already
        // thrown.
        std::this_thread::sleep_for(std::chrono::seconds(attempt));
    }
    const unsigned char* at = reinterpret_cast<const unsigned char*>(body.data());
    TCHandle<TS_RESP, TS_RESP_free> response(d2i_TS_RESP(nullptr, &at, static_cast<long>(body.size())));
    if (!response) Fail("时间戳服务 " + shown + " 的答复不是 RFC 3161 时间戳答复");
    Check(request.get(), response.get(), shown);
    std::string token = DerOf(TS_RESP_get_token(response.get()), i2d_PKCS7);
    if (token.empty()) Fail("时间戳无法编码");
    return token;
}

void AddSignatureTimestamp(CMS_SignerInfo* signer, const std::string& url) {
    // signer must have signed already, as the stamp covers its signature value.
    const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(signer);
    const std::string token = TimestampToken(url, ASN1_STRING_get0_data(value), static_cast<size_t>(ASN1_STRING_length(value)));
    // An unsigned attribute lies outside what the signature covers, so adding it leaves the
    // signature valid. The token is itself a DER SEQUENCE and is stored as such.
    if (!CMS_unsigned_add1_attr_by_NID(signer, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE, token.data(),
                                       static_cast<int>(token.size())))
        Fail("无法加入时间戳属性");
}
