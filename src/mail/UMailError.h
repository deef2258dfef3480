// The error of the e-statement pieces: an address book, a credentials or password file, a
// template, a message or a relay that cannot be used. Its message (UTF-8) never holds a password.
#pragma once

#include <string>

#include "../platform/ERunError.h"

class EMailError : public ERunError {
public:
    explicit EMailError(const std::string& message) : ERunError(message, TErrorKind::Output) {}
};
