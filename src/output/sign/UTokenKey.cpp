#include "UTokenKey.h"

#include <p11-kit/p11-kit.h>
#include <p11-kit/uri.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "USignError.h"

namespace {

[[noreturn]] void RefuseToken(const std::string& message) { throw ESignKeyError(message); }

std::string TokenReason(CK_RV rv) { return std::string("（") + p11_kit_strerror(rv) + "）"; }

// A token's text field: blank-padded, not terminated.
std::string TokenField(const unsigned char* field, size_t size) {
    return std::string(reinterpret_cast<const char*>(field), p11_kit_space_strlen(field, size));
}

// Who the token is, to find the same one again after a fork: its label, maker, model and serial.
std::string TokenWho(const CK_TOKEN_INFO& info) {
    return std::string(reinterpret_cast<const char*>(info.label), sizeof info.label) +
           std::string(reinterpret_cast<const char*>(info.manufacturerID), sizeof info.manufacturerID) +
           std::string(reinterpret_cast<const char*>(info.model), sizeof info.model) +
           std::string(reinterpret_cast<const char*>(info.serialNumber), sizeof info.serialNumber);
}

struct TUriDeleter {
    void operator()(P11KitUri* uri) const { p11_kit_uri_free(uri); }
};
using TUri = std::unique_ptr<P11KitUri, TUriDeleter>;

// The URI parsed. A PIN in it is refused (the URI stands in the company profile, which others
// may read): the PIN goes in the owner-only file. So is a pin-source, for the same reason: it
// would name a file read without that file's checks. An attribute p11-kit does not know is
// refused too, rather than matching more than was meant.
TUri ParseUri(const std::string& text) {
    TUri uri(p11_kit_uri_new());
    if (!uri) RefuseToken("内存不足");
    const int parsed = p11_kit_uri_parse(text.c_str(), P11_KIT_URI_FOR_ANY, uri.get());
    if (parsed != P11_KIT_URI_OK)
        RefuseToken("signing_token 不是有效的 PKCS#11 地址（" + std::string(p11_kit_uri_message(parsed)) + "）");
    // Named before anything else is said of the URI: no message below quotes a URI with a PIN.
    if (p11_kit_uri_get_pin_value(uri.get()))
        RefuseToken("signing_token 中不能写 PIN（pin-value）：请删去它，把 PIN 写进 signing_key_password_file "
               "所指的文件（只有其所有者可读）");
    if (p11_kit_uri_get_pin_source(uri.get()))
        RefuseToken("signing_token 中不能用 pin-source：请删去它，把 PIN 写进 signing_key_password_file "
               "所指的文件（只有其所有者可读）");
    if (p11_kit_uri_any_unrecognized(uri.get())) RefuseToken("signing_token " + text + " 中有不认识的属性");
    CK_ATTRIBUTE* type = p11_kit_uri_get_attribute(uri.get(), CKA_CLASS);
    if (type && (type->ulValueLen != sizeof(CK_OBJECT_CLASS) ||
                 *static_cast<CK_OBJECT_CLASS*>(type->pValue) != CKO_PRIVATE_KEY))
        RefuseToken("signing_token " + text + " 的 type 只能是 private（签名用的私钥）");
    return uri;
}

// A module named by its file may be loaded only from a file no other user can change.
void CheckModuleFile(const std::string& path) {
    if (path.empty() || path[0] != '/') RefuseToken("PKCS#11 模块必须以绝对路径给出（module-path）：" + path);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) RefuseToken("找不到 PKCS#11 模块 " + path);
    if ((st.st_uid != 0 && st.st_uid != ::geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        RefuseToken("PKCS#11 模块 " + path + " 可被其他用户改写，不能载入");
}

std::string TakeText(char* text) {
    std::string out = text ? text : "";
    std::free(text);
    return out;
}

void Unload(CK_FUNCTION_LIST* module) {
    p11_kit_module_finalize(module);
    p11_kit_module_release(module);
}

CK_FUNCTION_LIST* LoadModule(const std::string& path) {
    CK_FUNCTION_LIST* module = p11_kit_module_load(path.c_str(), 0);
    if (!module) {
        const char* why = p11_kit_message();
        RefuseToken("无法载入 PKCS#11 模块 " + path + (why ? "（" + std::string(why) + "）" : ""));
    }
    const CK_RV rv = p11_kit_module_initialize(module);
    if (rv != CKR_OK) {
        p11_kit_module_release(module);
        RefuseToken("无法初始化 PKCS#11 模块 " + path + TokenReason(rv));
    }
    return module;
}

struct TFoundToken {
    CK_FUNCTION_LIST* Module = nullptr;
    CK_SLOT_ID Slot = 0;
    CK_TOKEN_INFO Info{};
};

// The tokens of module the URI matches (and that are the one named by identity, when given).
void MatchTokens(CK_FUNCTION_LIST* module, P11KitUri* uri, const std::string& identity,
                 std::vector<TFoundToken>& found) {
    CK_INFO moduleInfo{};
    if (module->C_GetInfo(&moduleInfo) != CKR_OK || !p11_kit_uri_match_module_info(uri, &moduleInfo)) return;
    CK_ULONG count = 0;
    if (module->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK || count == 0) return;
    std::vector<CK_SLOT_ID> slots(count);
    if (module->C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK) return;
    slots.resize(count);
    const CK_SLOT_ID wanted = p11_kit_uri_get_slot_id(uri);
    for (CK_SLOT_ID slot : slots) {
        if (wanted != static_cast<CK_SLOT_ID>(-1) && slot != wanted) continue;
        CK_SLOT_INFO slotInfo{};
        if (module->C_GetSlotInfo(slot, &slotInfo) != CKR_OK || !p11_kit_uri_match_slot_info(uri, &slotInfo)) continue;
        // A token not yet initialized (a blank card, SoftHSM's free slot) holds no key.
        TFoundToken token{module, slot, {}};
        if (module->C_GetTokenInfo(slot, &token.Info) != CKR_OK || (token.Info.flags & CKF_TOKEN_INITIALIZED) == 0 ||
            !p11_kit_uri_match_token_info(uri, &token.Info))
            continue;
        if (!identity.empty() && TokenWho(token.Info) != identity) continue;
        found.push_back(token);
    }
}

// The one token the URI names, its module loaded and initialized: from moduleFile when it is
// known, else the URI's module, else whichever of p11-kit's registered modules has it. Every
// other module loaded on the way is released again.
TFoundToken FindToken(P11KitUri* uri, const std::string& text, const std::string& moduleFile,
                      const std::string& identity) {
    std::vector<CK_FUNCTION_LIST*> modules;
    const char* path = p11_kit_uri_get_module_path(uri);
    const char* name = p11_kit_uri_get_module_name(uri);
    if (!moduleFile.empty()) {
        modules.push_back(LoadModule(moduleFile));
    } else if (path) {
        CheckModuleFile(path);
        modules.push_back(LoadModule(path));
    } else if (name) {
        CK_FUNCTION_LIST** registered = p11_kit_modules_load(nullptr, 0);
        CK_FUNCTION_LIST* module = registered ? p11_kit_module_for_name(registered, name) : nullptr;
        const std::string file = module ? TakeText(p11_kit_module_get_filename(module)) : "";
        if (registered) p11_kit_modules_release(registered);
        if (file.empty()) RefuseToken("p11-kit 登记的模块中没有名为 " + std::string(name) + " 的 PKCS#11 模块");
        modules.push_back(LoadModule(file));
    } else {
        // Modules that fail to load or initialize are left out by p11-kit.
        CK_FUNCTION_LIST** registered = p11_kit_modules_load_and_initialize(0);
        for (CK_FUNCTION_LIST** m = registered; m && *m; ++m) modules.push_back(*m);
        std::free(registered);
        if (modules.empty()) RefuseToken("p11-kit 没有登记任何可用的 PKCS#11 模块：请在 signing_token 中用 module-path 给出模块");
    }
    std::vector<TFoundToken> found;
    for (CK_FUNCTION_LIST* module : modules) MatchTokens(module, uri, identity, found);
    for (CK_FUNCTION_LIST* module : modules)
        if (found.size() != 1 || module != found.front().Module) Unload(module);
    if (found.empty()) throw ETokenAbsent("找不到签名令牌：没有与 " + text + " 相符的令牌（令牌插好了吗？）");
    if (found.size() > 1)
        RefuseToken("与 " + text + " 相符的签名令牌不止一个：请在其中用 token= 或 serial= 指明是哪一个");
    return found.front();
}

std::string ObjectAttribute(CK_FUNCTION_LIST* module, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                      CK_ATTRIBUTE_TYPE type) {
    CK_ATTRIBUTE attribute{type, nullptr, 0};
    if (module->C_GetAttributeValue(session, object, &attribute, 1) != CKR_OK ||
        attribute.ulValueLen == CK_UNAVAILABLE_INFORMATION)
        return "";
    std::string value(attribute.ulValueLen, '\0');
    attribute.pValue = value.data();
    if (module->C_GetAttributeValue(session, object, &attribute, 1) != CKR_OK) return "";
    value.resize(attribute.ulValueLen);
    return value;
}

// The objects matching the template, at most limit of them.
std::vector<CK_OBJECT_HANDLE> FindObjects(CK_FUNCTION_LIST* module, CK_SESSION_HANDLE session,
                                          std::vector<CK_ATTRIBUTE> attributes, CK_ULONG limit) {
    std::vector<CK_OBJECT_HANDLE> objects(limit);
    CK_ULONG count = 0;
    CK_RV rv = module->C_FindObjectsInit(session, attributes.data(), attributes.size());
    if (rv == CKR_OK) {
        rv = module->C_FindObjects(session, objects.data(), limit, &count);
        module->C_FindObjectsFinal(session);
    }
    if (rv != CKR_OK) RefuseToken("无法在签名令牌上查找对象" + TokenReason(rv));
    objects.resize(count);
    return objects;
}

std::string Sha256(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw ESignError("无法签名：无法计算摘要");
    return std::string(reinterpret_cast<char*>(digest), length);
}

// An ECDSA signature as PKCS#11 gives it (r and s, each as long as the curve's order) turned into
// the DER ECDSA-Sig-Value that CMS holds.
std::string EcdsaDer(const std::string& raw) {
    if (raw.empty() || raw.size() % 2 != 0) throw ESignError("无法签名：令牌给出的 ECDSA 签名长度不对");
    const int half = static_cast<int>(raw.size() / 2);
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
    ECDSA_SIG* signature = ECDSA_SIG_new();
    BIGNUM* r = BN_bin2bn(bytes, half, nullptr);
    BIGNUM* s = BN_bin2bn(bytes + half, half, nullptr);
    unsigned char* der = nullptr;
    int length = 0;
    if (signature && r && s && ECDSA_SIG_set0(signature, r, s) == 1) {
        r = s = nullptr;  // the signature's now
        length = i2d_ECDSA_SIG(signature, &der);
    }
    BN_free(r);
    BN_free(s);
    ECDSA_SIG_free(signature);
    if (length <= 0) throw ESignError("无法签名：ECDSA 签名无法编码");
    std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(length));
    OPENSSL_free(der);
    return out;
}

}  // namespace

// This process's hold on the token: the module, a session logged in, the key.
struct TTokenPlace {
    CK_FUNCTION_LIST* Module = nullptr;
    CK_SLOT_ID Slot = 0;
    CK_SESSION_HANDLE Session = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE Key = CK_INVALID_HANDLE;
    bool LoggedIn = false;
    TTokenPlace() = default;
    TTokenPlace(const TTokenPlace&) = delete;
    TTokenPlace& operator=(const TTokenPlace&) = delete;
    ~TTokenPlace() {
        if (!Module) return;
        if (LoggedIn) Module->C_Logout(Session);
        if (Session != CK_INVALID_HANDLE) Module->C_CloseSession(Session);
        Unload(Module);
    }
};

namespace {

// What opening the token found besides the place.
struct TFound {
    std::string ModuleFile, Identity, ShownName, KeyId;
    CK_KEY_TYPE KeyType = 0;
    bool AlwaysAuthenticate = false;
    std::vector<CK_MECHANISM_TYPE> Mechanisms;
};

std::unique_ptr<TTokenPlace> OpenToken(const std::string& text, const TSecretString& pin, const std::string& moduleFile,
                                       const std::string& identity, TFound& found) {
    TUri uri = ParseUri(text);
    const TFoundToken token = FindToken(uri.get(), text, moduleFile, identity);
    auto place = std::make_unique<TTokenPlace>();
    place->Module = token.Module;
    place->Slot = token.Slot;
    CK_FUNCTION_LIST* module = token.Module;
    found.ModuleFile = TakeText(p11_kit_module_get_filename(module));
    found.Identity = TokenWho(token.Info);
    found.ShownName = TokenField(token.Info.label, sizeof token.Info.label);
    const std::string named = "签名令牌“" + found.ShownName + "”";
    CK_RV rv = module->C_OpenSession(token.Slot, CKF_SERIAL_SESSION, nullptr, nullptr, &place->Session);
    if (rv != CKR_OK) RefuseToken("无法打开" + named + TokenReason(rv));
    if ((token.Info.flags & CKF_LOGIN_REQUIRED) != 0) {
        rv = module->C_Login(place->Session, CKU_USER,
                             reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin.data())), pin.size());
        if (rv == CKR_PIN_INCORRECT || rv == CKR_PIN_LEN_RANGE)
            RefuseToken(named + "的 PIN 不对：请检查 signing_key_password_file 所指的文件");
        if (rv == CKR_PIN_LOCKED) RefuseToken(named + "的 PIN 已被锁定（输错次数过多）");
        if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) RefuseToken("无法登录" + named + TokenReason(rv));
        place->LoggedIn = rv == CKR_OK;
    }
    // The key: the URI's object and id, of the class of private keys.
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    std::vector<CK_ATTRIBUTE> wanted = {{CKA_CLASS, &keyClass, sizeof keyClass}};
    for (CK_ATTRIBUTE_TYPE type : {CKA_LABEL, CKA_ID})
        if (CK_ATTRIBUTE* a = p11_kit_uri_get_attribute(uri.get(), type)) wanted.push_back(*a);
    const std::vector<CK_OBJECT_HANDLE> keys = FindObjects(module, place->Session, wanted, 2);
    if (keys.empty()) RefuseToken(named + "上没有 " + text + " 所指的私钥");
    if (keys.size() > 1) RefuseToken(named + "上与 " + text + " 相符的私钥不止一个：请用 object= 或 id= 指明");
    place->Key = keys.front();
    found.KeyId = ObjectAttribute(module, place->Session, place->Key, CKA_ID);
    const std::string type = ObjectAttribute(module, place->Session, place->Key, CKA_KEY_TYPE);
    if (type.size() == sizeof(CK_KEY_TYPE)) std::memcpy(&found.KeyType, type.data(), sizeof found.KeyType);
    const std::string always = ObjectAttribute(module, place->Session, place->Key, CKA_ALWAYS_AUTHENTICATE);
    found.AlwaysAuthenticate = always.size() == sizeof(CK_BBOOL) && always[0] != 0;
    CK_ULONG count = 0;
    if (module->C_GetMechanismList(token.Slot, nullptr, &count) == CKR_OK) {
        found.Mechanisms.resize(count);
        if (module->C_GetMechanismList(token.Slot, found.Mechanisms.data(), &count) != CKR_OK) count = 0;
        found.Mechanisms.resize(count);
    }
    return place;
}

}  // namespace

TTokenKey::TTokenKey(const std::string& uri, std::string_view pin) : Uri(uri), Pin(SecretText(pin)) {
    TFound found;
    Here = OpenToken(Uri, Pin, "", "", found);
    Owner = ::getpid();
    ModuleFile = found.ModuleFile;
    TokenIdentity = found.Identity;
    ShownName = found.ShownName;
    KeyId = found.KeyId;
    LoginEachSignature = found.AlwaysAuthenticate;
    auto has = [&](CK_MECHANISM_TYPE m) {
        return std::find(found.Mechanisms.begin(), found.Mechanisms.end(), m) != found.Mechanisms.end();
    };
    const std::string named = "签名令牌“" + ShownName + "”";
    if (found.KeyType == CKK_RSA) {
        KeyKind = TKind::Rsa;
        HashesOnToken = has(CKM_SHA256_RSA_PKCS);
        if (!HashesOnToken && !has(CKM_RSA_PKCS)) RefuseToken(named + "不能做 RSA PKCS#1 签名");
    } else if (found.KeyType == CKK_EC) {
        KeyKind = TKind::Ecdsa;
        if (!has(CKM_ECDSA)) RefuseToken(named + "不能做 ECDSA 签名");
    } else {
        RefuseToken(named + "上的私钥既不是 RSA 也不是 ECDSA，不能用来签名");
    }
}

TTokenKey::~TTokenKey() { Close(); }

void TTokenKey::Close() const {
    std::lock_guard<std::mutex> lock(Guard);
    // A hold inherited across fork belongs to the parent's module instance: this process may not
    // call into it, not even to finalize it, so it is left as it is.
    if (Owner != ::getpid()) (void)Here.release();
    Here.reset();
    Owner = 0;
}

std::vector<TTokenKey::TCertificate> TTokenKey::Certificates() const {
    std::lock_guard<std::mutex> lock(Guard);
    if (!Here || Owner != ::getpid()) RefuseToken("签名令牌未打开");
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE x509 = CKC_X_509;
    const std::vector<CK_OBJECT_HANDLE> objects =
        FindObjects(Here->Module, Here->Session,
                    {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                     {CKA_CERTIFICATE_TYPE, &x509, sizeof x509}},
                    256);
    std::vector<TCertificate> certificates;
    for (CK_OBJECT_HANDLE object : objects) {
        TCertificate certificate{ObjectAttribute(Here->Module, Here->Session, object, CKA_ID),
                                 ObjectAttribute(Here->Module, Here->Session, object, CKA_VALUE)};
        if (!certificate.Der.empty()) certificates.push_back(std::move(certificate));
    }
    return certificates;
}

std::string TTokenKey::Sign(const std::string& data) const {
    std::lock_guard<std::mutex> lock(Guard);
    if (Owner != ::getpid()) {
        (void)Here.release();  // inherited across fork (see Close)
        Here.reset();
    }
    // A token that was there when the run opened it, but is not found now, is looked for again a
    // few times: the workers open it at the same moment, and a software token's files may be
    // being written by one of them while another reads them. Nothing else is tried again (a
    // wrong PIN would use up the token's tries).
    for (int attempt = 0; !Here; ++attempt) {
        try {
            TFound found;
            Here = OpenToken(Uri, Pin, ModuleFile, TokenIdentity, found);
            if (found.KeyId != KeyId) RefuseToken("签名令牌“" + ShownName + "”上的私钥已不是打开时的那一个");
        } catch (const ETokenAbsent& e) {
            Here.reset();
            if (attempt >= 4) throw ESignError(std::string("无法签名：") + e.what());
            std::this_thread::sleep_for(std::chrono::milliseconds(50 << attempt));
            continue;
        } catch (const ESignKeyError& e) {
            Here.reset();
            throw ESignError(std::string("无法签名：") + e.what());
        }
        Owner = ::getpid();
    }
    CK_MECHANISM mechanism{CKM_ECDSA, nullptr, 0};
    std::string input;
    if (KeyKind == TKind::Ecdsa) {
        input = Sha256(data);
    } else if (HashesOnToken) {
        mechanism.mechanism = CKM_SHA256_RSA_PKCS;
        input = data;
    } else {
        // The DigestInfo of SHA-256 (RFC 8017, 9.2): its DER prefix, then the digest.
        static const unsigned char prefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                               0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
        mechanism.mechanism = CKM_RSA_PKCS;
        input = std::string(reinterpret_cast<const char*>(prefix), sizeof prefix) + Sha256(data);
    }
    CK_FUNCTION_LIST* module = Here->Module;
    auto* bytes = reinterpret_cast<CK_BYTE*>(input.data());
    CK_ULONG length = 0;
    CK_RV rv = module->C_SignInit(Here->Session, &mechanism, Here->Key);
    if (rv == CKR_OK && LoginEachSignature)
        rv = module->C_Login(Here->Session, CKU_CONTEXT_SPECIFIC,
                             reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(Pin.data())), Pin.size());
    if (rv == CKR_OK) rv = module->C_Sign(Here->Session, bytes, input.size(), nullptr, &length);
    std::string signature(length, '\0');
    if (rv == CKR_OK)
        rv = module->C_Sign(Here->Session, bytes, input.size(), reinterpret_cast<CK_BYTE*>(signature.data()), &length);
    if (rv != CKR_OK) {
        Here.reset();  // the next document opens the token anew (it may have been taken out)
        throw ESignError("无法签名：签名令牌“" + ShownName + "”没有签名" + TokenReason(rv));
    }
    signature.resize(length);
    return KeyKind == TKind::Ecdsa ? EcdsaDer(signature) : signature;
}
