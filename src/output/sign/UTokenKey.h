// A signing key held on a PKCS#11 token (a smart card, a USB key, an HSM), named by a pkcs11: URI
// (RFC 7512). The key never leaves the token: the token makes each signature, over the bytes we
// give it. p11-kit parses the URI and loads the token's module: the one the URI names
// (module-path, module-name), else the one of the modules p11-kit has registered whose token
// the URI matches.
//
// PKCS#11 state does not survive fork, and a mass run forks its workers after the key is opened
// and checked. So the open in the parent ends by finalizing and releasing the module, and every
// process opens the token for itself on its first signature (its own module instance, session
// and login, with the PIN kept in secret memory for the run) and keeps that for the documents
// after.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "../../platform/TSecretMemory.h"

struct TTokenPlace;

class TTokenKey {
public:
    enum class TKind { Rsa, Ecdsa };

    // Parses uri and opens the key it names with pin, in this process. Throws ESignKeyError with
    // the reason (a URI that is not one or holds a PIN, a module that does not load, no such
    // token or several, a wrong PIN, no such key or several); no message holds the PIN.
    TTokenKey(const std::string& uri, std::string_view pin);
    ~TTokenKey();
    TTokenKey(const TTokenKey&) = delete;
    TTokenKey& operator=(const TTokenKey&) = delete;

    // The token's label, for messages.
    const std::string& TokenLabel() const { return ShownName; }
    // The DER of every X.509 certificate on the token, with its CKA_ID.
    struct TCertificate {
        std::string Id;
        std::string Der;
    };
    std::vector<TCertificate> Certificates() const;
    // The key's CKA_ID (the certificate that goes with it has the same).
    const std::string& Id() const { return KeyId; }

    // The signature over data with SHA-256, as CMS holds it: PKCS#1 v1.5 for RSA, the DER
    // ECDSA-Sig-Value for ECDSA. Opens the token in this process first when this process has
    // not yet (see above). Throws ESignError.
    std::string Sign(const std::string& data) const;

    // Logs out, closes the session and finalizes and releases the module in this process; the
    // next signature opens it again. Done before a run forks.
    void Close() const;

private:
    std::string Uri;
    TSecretString Pin;
    std::string ModuleFile;     // the module's file, as found by the first open
    std::string TokenIdentity;  // the token's label, maker, model and serial, as found then
    std::string ShownName;
    std::string KeyId;
    TKind KeyKind = TKind::Rsa;
    bool HashesOnToken = false;     // RSA: CKM_SHA256_RSA_PKCS, else CKM_RSA_PKCS over a DigestInfo
    bool LoginEachSignature = false;  // CKA_ALWAYS_AUTHENTICATE
    mutable std::unique_ptr<TTokenPlace> Here;  // this process's module, session and key
    mutable std::mutex Guard;
    mutable pid_t Owner = 0;  // the process Here belongs to
};
