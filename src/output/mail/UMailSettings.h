// What a mass run that mails is given, and what the mail module (billprint-mail.so) is opened
// with: the mass run fills it from its command line or configuration file, the module reads and
// checks every file it names.
#pragma once

#include <string>

// The e-statement settings as given (--mail BOOK --smtp URL --mail-from ADDRESS and the rest, or
// the same keys in a configuration file).
struct TBatchMailSettings {
    std::string Book;               // --mail: the address book (CSV, owner-only)
    std::string Smtp;               // --smtp: the relay's URL
    std::string From;               // --mail-from: the sender's address
    std::string Credentials;        // --smtp-credentials: user= and password= (owner-only)
    std::string CaFile;             // --smtp-ca-file: the authorities the relay's certificate is checked against
    std::string OwnerPasswordFile;  // --owner-password-file: the PDFs' owner password (owner-only)
    std::string Template;           // --mail-template: the message's text
    unsigned Rate = 0;              // --mail-rate: messages per minute at most (0: no cap)
    unsigned Timeout = 60;          // --smtp-timeout: seconds the relay may take to answer

    bool Given() const { return !Book.empty(); }
};
