// The errors of signing. A signing key that cannot be used (not opened, expired, not for
// signatures) stops the run before its first document, as a broken installation does; a document
// that cannot be signed is an output error of that document. Messages (UTF-8) never hold a
// password or a PIN.
#pragma once

#include <string>

#include "../../platform/ERunError.h"

class ESignKeyError : public ERunError {
public:
    explicit ESignKeyError(const std::string& message) : ERunError(message, TErrorKind::Installation) {}
};

class ESignError : public ERunError {
public:
    explicit ESignError(const std::string& message) : ERunError(message, TErrorKind::Output) {}
};

// No token matched the signing URI: taken out, or, for a software token, its files being written
// by another process at that moment.
class ETokenAbsent : public ESignKeyError {
public:
    using ESignKeyError::ESignKeyError;
};

// The time stamp authority did not answer (or answered that it cannot serve now) when the key
// was opened: an outage rather than a wrong setting. It stops the run as ESignKeyError does; a
// watching run ends so that its service manager starts it again later.
class ETimestampUnreachable : public ESignKeyError {
public:
    using ESignKeyError::ESignKeyError;
};
