// A mass run that mails each document to its customer instead of printing it: what the run loads
// before its first job (the address book, the relay's settings and credentials, the owner
// password, the message template) and what each job's message is made of.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "../mail/UMailBook.h"
#include "../mail/UMailDelivery.h"
#include "../mail/UMailRate.h"
#include "../mail/USmtpRelay.h"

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

    bool Given() const { return !Book.empty(); }
};

// Everything a mail run needs, loaded once before the workers are forked (they prepare each
// job's message from the book and the setup; the parent sends them through the relay).
struct TBatchMail {
    TMailBook Book;
    TMailSetup Setup;
    std::unique_ptr<TSmtpRelay> Relay;
    TMailRate Rate{0};
    // How long a 4xx answer makes the run wait before it sends the message again, and how
    // many times it does so before the job is left for the next run.
    std::chrono::milliseconds RetryPause = std::chrono::seconds(30);
    int Retries = 3;

    // Reads and checks every file and setting; the company's name and hotline come from the
    // profile. Throws EMailError naming the file or setting refused and why (never a secret).
    static std::shared_ptr<TBatchMail> Load(const TBatchMailSettings& settings, const std::string& company,
                                            const std::string& hotline);
};
