// A mass run that mails each document to its customer instead of printing it: the settings as
// given, and the run's handle on the mail module (billprint-mail.so), which holds what the run
// loads before its first job (the address book, the relay's settings and credentials, the owner
// password, the message template) and makes and sends each job's message. The module is loaded
// only by a run that mails, before its workers are forked.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "../mail/UMailDelivery.h"
#include "../mail/USmtpRelay.h"
#include "../output/mail/UMailSettings.h"

struct TMailSession;

// Everything a mail run needs, loaded once before the workers are forked (they prepare each
// job's message; the parent sends them through the relay).
class TMailer {
public:
    // Makes the process one that no core dump is made of (see KeepOutOfCoreDumps), then loads
    // the mail module, which reads and checks every file and setting; the company's name and
    // hotline come from the profile. Throws EInstallError when the module is not installed
    // or cannot be loaded (its message names the package), EMailError naming the file or
    // setting refused and why (never a secret).
    static std::shared_ptr<TMailer> Load(const TBatchMailSettings& settings, const std::string& company,
                                            const std::string& hotline);
    ~TMailer();
    TMailer(const TMailer&) = delete;
    TMailer& operator=(const TMailer&) = delete;

    // The message for one document: the PDF encrypted with its customer's password. Throws
    // EMailError when this customer's document cannot go out (no row for the account, a flagged
    // row, a password the PDF cannot take).
    TPreparedMail Prepare(const std::string& fundAccount, const TMailDocument& document) const;
    // Whether a fund account's documents are mailed in a run that prints (or writes) the others:
    // its row says email (or is flagged: Prepare then says why it cannot go); false for no row or
    // a row that says paper.
    bool ChoosesMail(const std::string& fundAccount) const;
    // How long the cap on messages per minute holds the next message back (zero: it may go now).
    std::chrono::milliseconds Delay() const;
    // Sends a prepared message; a 4xx answer is tried again after RetryPause, at most Retries()
    // times, pausing with sleep. Counts the message against the cap.
    TSmtpResult Send(const TPreparedMail& mail, const std::function<void(std::chrono::milliseconds)>& sleep);

    // The relay's URL without anything secret, for messages.
    const std::string& RelayUrl() const { return Url; }
    int Retries() const { return RetryCount; }

private:
    TMailer() = default;

    TMailSession* Session = nullptr;
    std::string Url;
    // How long a 4xx answer makes the run wait before it sends the message again, and how
    // many times it does so before the job is left for the next run.
    std::chrono::milliseconds RetryPause = std::chrono::seconds(30);
    int RetryCount = 3;
};
