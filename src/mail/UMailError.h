// The error of the e-statement pieces: an address book, a credentials or password file, a
// template, a message or a relay that cannot be used. Its message (UTF-8) never holds a password.
#pragma once

#include <stdexcept>

class EMailError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
