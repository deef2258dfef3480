#include "UMailer.h"

#include <cstdlib>

#include "../mail/UMailModule.h"
#include "../platform/TSecretMemory.h"
#include "../platform/UModule.h"

namespace {

template <class F>
F* Mail(const char* entry) {
    return ModuleFunction<F>("mail", entry, BILLPRINT_MAIL_MODULE);
}

}  // namespace

std::shared_ptr<TMailer> TMailer::Load(const TBatchMailSettings& settings, const std::string& company,
                                             const std::string& hotline) {
    // The module reads the relay's login, the owner password and every customer's password: no
    // core dump of this run (its workers included, forked later) may hold them.
    KeepOutOfCoreDumps();
    std::shared_ptr<TMailer> mail(new TMailer);
    mail->Session = Mail<decltype(BillPrintMailOpen)>("BillPrintMailOpen")(settings, company, hotline);
    Mail<decltype(BillPrintMailRelayUrl)>("BillPrintMailRelayUrl")(*mail->Session, mail->Url);
    // Tests shorten the pause after a 4xx answer (milliseconds); a run never sets it.
    if (const char* pause = std::getenv("BILLPRINT_TEST_MAIL_RETRY_PAUSE_MS"))
        mail->RetryPause = std::chrono::milliseconds(std::strtol(pause, nullptr, 10));
    return mail;
}

TMailer::~TMailer() {
    if (Session) Mail<decltype(BillPrintMailClose)>("BillPrintMailClose")(Session);
}

TPreparedMail TMailer::Prepare(const std::string& fundAccount, const TMailDocument& document) const {
    TPreparedMail prepared;
    Mail<decltype(BillPrintMailPrepare)>("BillPrintMailPrepare")(*Session, fundAccount, document, prepared);
    return prepared;
}

bool TMailer::ChoosesMail(const std::string& fundAccount) const {
    bool mailed = false;
    Mail<decltype(BillPrintMailChoosesMail)>("BillPrintMailChoosesMail")(*Session, fundAccount, mailed);
    return mailed;
}

std::chrono::milliseconds TMailer::Delay() const {
    std::chrono::milliseconds delay{0};
    Mail<decltype(BillPrintMailDelay)>("BillPrintMailDelay")(*Session, delay);
    return delay;
}

TSmtpResult TMailer::Send(const TPreparedMail& mail, const std::function<void(std::chrono::milliseconds)>& sleep) {
    TSmtpResult result;
    Mail<decltype(BillPrintMailSend)>("BillPrintMailSend")(*Session, mail, RetryCount, RetryPause, sleep, result);
    return result;
}
