// The e-statement side, built as a module of its own (billprint-mail.so) that the program loads
// only when a run mails, so no other run loads libqpdf, libcurl and what they pull in.
#include "UMailModule.h"

#include <cstdlib>
#include <memory>

#include "UMailBook.h"
#include "UMailError.h"
#include "UMailFiles.h"
#include "UMailRate.h"
#include "UPdfLock.h"

// Everything a mail run shares, read before the workers are forked: they prepare each job's
// message from the book and the setup; the parent sends them through the relay.
struct TMailSession {
    TMailBook Book;
    TMailSetup Setup;
    std::unique_ptr<TSmtpRelay> Relay;
    TMailRate Rate{0};
};

TMailSession* BillPrintMailOpen(const TBatchMailSettings& settings, const std::string& company,
                                const std::string& hotline) {
    auto mail = std::make_unique<TMailSession>();
    if (settings.Smtp.empty()) throw EMailError("发送电子对账单需要邮件服务器：请用 --smtp URL（配置文件中 smtp=URL）");
    if (settings.From.empty())
        throw EMailError("发送电子对账单需要发件人地址：请用 --mail-from ADDRESS（配置文件中 mail-from=ADDRESS）");
    if (std::string why = MailAddressProblem(settings.From); !why.empty())
        throw EMailError("发件人地址 " + settings.From + " 不能使用：" + why);
    mail->Setup.FromAddress = settings.From;
    mail->Setup.Company = company;
    mail->Setup.Hotline = hotline;
    if (!settings.Template.empty()) mail->Setup.Template = TMailTemplate::Load(settings.Template);
    if (!settings.OwnerPasswordFile.empty()) mail->Setup.OwnerPassword = ReadOwnerPassword(settings.OwnerPasswordFile);
    mail->Book = TMailBook::Load(settings.Book);
    TSmtpSettings smtp;
    smtp.Url = settings.Smtp;
    smtp.CredentialsFile = settings.Credentials;
    smtp.CaFile = settings.CaFile;
    smtp.TimeoutSeconds = settings.Timeout;
    mail->Relay = std::make_unique<TSmtpRelay>(smtp);
    mail->Rate = TMailRate(settings.Rate);
    return mail.release();
}

void BillPrintMailClose(TMailSession* session) { delete session; }

void BillPrintMailRelayUrl(const TMailSession& session, std::string& url) { url = session.Relay->Url(); }

void BillPrintMailPrepare(const TMailSession& session, const std::string& fundAccount, const TMailDocument& document,
                          TPreparedMail& mail) {
    mail = PrepareMail(session.Setup, session.Book, fundAccount, document);
}

void BillPrintMailChoosesMail(const TMailSession& session, const std::string& fundAccount, bool& mailed) {
    mailed = MailsTo(session.Book, fundAccount);
}

void BillPrintMailDelay(const TMailSession& session, std::chrono::milliseconds& delay) {
    // Rounded up: a message never goes before the cap lets it.
    delay = std::chrono::ceil<std::chrono::milliseconds>(session.Rate.Delay(TMailRate::TClock::now()));
    if (delay.count() < 0) delay = std::chrono::milliseconds(0);
}

void BillPrintMailSend(TMailSession& session, const TPreparedMail& mail, int retries, std::chrono::milliseconds pause,
                       const std::function<void(std::chrono::milliseconds)>& sleep, TSmtpResult& result) {
    result = SendWithRetries(*session.Relay, session.Setup.FromAddress, mail, retries, pause, sleep);
    session.Rate.Sent(TMailRate::TClock::now());
}
