// One document's e-mail, from the address book's row and the composed PDF to the relay's answer:
// what a mass run calls for each job, between the journal's records.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "UMailBook.h"
#include "UMailMessage.h"
#include "USmtpRelay.h"

// What every message of a run shares.
struct TMailSetup {
    std::string FromAddress;  // mail-from: the sender's address
    std::string Company;      // the company's name (sender's name, subject, body)
    std::string Hotline;      // the company's service hotline (body)
    TMailTemplate Template = TMailTemplate::Default();
    TSecretString OwnerPassword;  // from owner-password-file; empty: random for each document
    ~TMailSetup();
};

// The document as the customer sees it.
struct TMailDocument {
    std::string Customer;  // the customer's name as printed
    std::string Document;  // the document's title
    std::string Period;    // the period it covers
    std::string Pdf;       // the composed PDF, not encrypted
    // When the document is signed: signs the encrypted PDF, opened with the password given (as
    // prepared for the PDF), so that the signature covers the file the customer gets.
    std::function<std::string(const std::string& encrypted, const char* password)> Sign = {};
};

struct TPreparedMail {
    std::string MessageId;  // to be recorded before the message is sent
    std::string To;
    std::string Data;       // the whole message
};

// The customer's row for a fund account: throws EMailError with the reason a job fails for when
// the account has no row or its row cannot be used (never quoting a password), or the row says
// paper.
const TMailBookEntry& RecipientOf(const TMailBook& book, const std::string& fundAccount);

// How a fund account's documents go in a run that prints or writes the others: mailed (its row
// says email, or its row is flagged, so that the job fails with the row's reason) or printed (no
// row, or its row says paper).
bool MailsTo(const TMailBook& book, const std::string& fundAccount);

// The message for one document: the PDF encrypted with the row's password, the body from the
// template, a new Message-ID. Throws EMailError (the job's failure reason).
TPreparedMail PrepareMail(const TMailSetup& setup, const TMailBook& book, const std::string& fundAccount,
                          const TMailDocument& document);

// Sends a prepared message; a 4xx answer (nothing delivered) is tried again after pause, at most
// `retries` times; the last result is returned. sleep waits (tests give their own).
TSmtpResult SendWithRetries(TSmtpRelay& relay, const std::string& from, const TPreparedMail& mail, int retries = 3,
                            std::chrono::milliseconds pause = std::chrono::seconds(30),
                            const std::function<void(std::chrono::milliseconds)>& sleep = {});
