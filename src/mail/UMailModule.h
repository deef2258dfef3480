// The entry points of the mail module (billprint-mail.so), looked up by name when it is loaded.
// The module is the whole e-statement side (the address book, the encrypted PDF with libqpdf, the
// message, the SMTP relay with libcurl), so a run that does not mail loads neither library.
//
// A mail session is opaque to the program: it holds what every message of a run shares, read
// and checked once by BillPrintMailOpen. The entries throw EMailError (or std::exception) with
// the reason, as the functions they call do; nothing else leaves the module.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "../output/mail/UMailSettings.h"
#include "UMailDelivery.h"
#include "USmtpRelay.h"

struct TMailSession;

extern "C" {
// Reads and checks every file and setting of the run. Throws EMailError naming the file or
// setting refused and why (never a secret).
TMailSession* BillPrintMailOpen(const TBatchMailSettings& settings, const std::string& company,
                                const std::string& hotline);
void BillPrintMailClose(TMailSession* session);
// The relay's URL without anything secret, for messages.
void BillPrintMailRelayUrl(const TMailSession& session, std::string& url);
// The message for one document (see PrepareMail). Throws EMailError: this customer's document
// cannot go out.
void BillPrintMailPrepare(const TMailSession& session, const std::string& fundAccount, const TMailDocument& document,
                          TPreparedMail& mail);
// Whether a fund account's documents are mailed in a run that prints the others (see MailsTo).
void BillPrintMailChoosesMail(const TMailSession& session, const std::string& fundAccount, bool& mailed);
// How long the cap on messages per minute holds the next message back (zero: it may go now).
void BillPrintMailDelay(const TMailSession& session, std::chrono::milliseconds& delay);
// Sends a prepared message (see SendWithRetries; sleep waits between tries) and counts it
// against the cap.
void BillPrintMailSend(TMailSession& session, const TPreparedMail& mail, int retries, std::chrono::milliseconds pause,
                       const std::function<void(std::chrono::milliseconds)>& sleep, TSmtpResult& result);
}
