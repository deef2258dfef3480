#include "UMailDelivery.h"

#include <ctime>
#include <thread>

#include "UMailError.h"
#include "UMailFiles.h"
#include "UPdfLock.h"
#include "../platform/TLog.h"

TMailSetup::~TMailSetup() { Scrub(OwnerPassword); }

const TMailBookEntry& RecipientOf(const TMailBook& book, const std::string& fundAccount) {
    const TMailBookEntry* entry = book.Find(fundAccount);
    if (!entry) throw EMailError("基金账号" + QuotedValue(fundAccount) + "不在通讯录中");
    if (!entry->Usable()) throw EMailError("基金账号" + QuotedValue(fundAccount) + "的邮件不能发送: " + entry->Problem);
    if (entry->Paper)
        throw EMailError("基金账号" + QuotedValue(fundAccount) +
                         "在通讯录中选择纸质对账单（channel 为 paper）：本次运行只发邮件，请同时用 --printer QUEUE 或 --pdf-dir OUT 运行");
    return *entry;
}

bool MailsTo(const TMailBook& book, const std::string& fundAccount) {
    const TMailBookEntry* entry = book.Find(fundAccount);
    return entry && (!entry->Paper || !entry->Usable());
}

TPreparedMail PrepareMail(const TMailSetup& setup, const TMailBook& book, const std::string& fundAccount,
                          const TMailDocument& document) {
    const TMailBookEntry& entry = RecipientOf(book, fundAccount);
    TMailContent content;
    content.FromAddress = setup.FromAddress;
    content.FromName = setup.Company;
    content.ToAddress = entry.Email;
    content.Subject = MailSubject(setup.Company, document.Document, document.Period);
    content.Body = setup.Template.Fill({document.Customer, document.Document, document.Period, setup.Company, setup.Hotline});
    content.AttachmentName = AttachmentFileName(document.Document, document.Period);
    content.Attachment = EncryptPdf(document.Pdf, entry.Password, setup.OwnerPassword, content.AttachmentName);
    if (document.Sign) {
        TSecretString password = PreparePdfPassword(entry.Password);
        try {
            content.Attachment = document.Sign(content.Attachment, password.c_str());
        } catch (...) {
            Scrub(password);
            throw;
        }
        Scrub(password);
    }
    content.MessageId = NewMessageId(setup.FromAddress);
    content.Date = std::time(nullptr);
    TPreparedMail mail;
    mail.MessageId = content.MessageId;
    mail.To = entry.Email;
    mail.Data = BuildMessage(content);
    return mail;
}

TSmtpResult SendWithRetries(TSmtpRelay& relay, const std::string& from, const TPreparedMail& mail, int retries,
                            std::chrono::milliseconds pause, const std::function<void(std::chrono::milliseconds)>& sleep) {
    for (int attempt = 0;; ++attempt) {
        TSmtpResult result = relay.Send(from, mail.To, mail.Data);
        if (result.Outcome != TSmtpOutcome::TryLater || attempt >= retries) return result;
        if (sleep) sleep(pause);
        else std::this_thread::sleep_for(pause);
    }
}
