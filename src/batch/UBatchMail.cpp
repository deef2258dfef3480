#include "UBatchMail.h"

#include <cstdlib>

#include "../mail/UMailError.h"
#include "../mail/UMailFiles.h"
#include "../mail/UPdfLock.h"

std::shared_ptr<TBatchMail> TBatchMail::Load(const TBatchMailSettings& settings, const std::string& company,
                                             const std::string& hotline) {
    auto mail = std::make_shared<TBatchMail>();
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
    mail->Relay = std::make_unique<TSmtpRelay>(smtp);
    mail->Rate = TMailRate(settings.Rate);
    // Tests shorten the pause after a 4xx answer (milliseconds); a run never sets it.
    if (const char* pause = std::getenv("BILLPRINT_TEST_MAIL_RETRY_PAUSE_MS"))
        mail->RetryPause = std::chrono::milliseconds(std::strtol(pause, nullptr, 10));
    return mail;
}
