#include "USmtpRelay.h"

#include <arpa/inet.h>
#include <strings.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>
#include <vector>

#include "../platform/TKeyValueFile.h"
#include "../platform/TLog.h"
#include "../platform/UCurl.h"
#include "UMailError.h"
#include "UMailFiles.h"

// --- credentials -------------------------------------------------------------------------------

TSmtpCredentials TSmtpCredentials::Load(const std::string& path) {
    TSecretString text = ReadPrivateFile(path, "邮件服务器登录信息文件", 64 * 1024);
    return Parse(text, path);
}

TSmtpCredentials TSmtpCredentials::Parse(std::string_view text, const std::string& name) {
    // Read in place: no copy of a line is made but the values kept.
    TSmtpCredentials c;
    bool haveUser = false, havePassword = false;
    ReadKeyValueLines(text, TKeyValueRules(), [&](const TKeyValueLine& line) {
        auto fail = [&](const std::string& why) {
            return EMailError("邮件服务器登录信息文件 " + name + " 第" + std::to_string(line.Number) + "行" + why);
        };
        if (line.Key == "user") {
            if (line.Repeated) throw fail("重复给出 user");
            c.User = SecretText(Trim(line.Value, TBlanks::SpaceAndTab));
            haveUser = true;
        } else if (line.Key == "password") {
            if (line.Repeated) throw fail("重复给出 password");
            c.Password = SecretText(line.Value);
            havePassword = true;
        } else {
            throw fail(!line.HasEquals ? std::string("不是“名称=值”的形式（应为 user=… 和 password=…）")
                                       : "有未知的名称“" + std::string(line.Key.substr(0, 40)) + "”（应为 user 和 password）");
        }
    });
    if (!haveUser || c.User.empty()) throw EMailError("邮件服务器登录信息文件 " + name + " 没有 user=…");
    if (!havePassword || c.Password.empty()) throw EMailError("邮件服务器登录信息文件 " + name + " 没有 password=…");
    if (!IsUtf8(c.User) || !IsUtf8(c.Password)) throw EMailError("邮件服务器登录信息文件 " + name + " 不是 UTF-8 文本");
    return c;
}

TSmtpCredentials::~TSmtpCredentials() {
    Scrub(User);
    Scrub(Password);
}

// --- the relay ---------------------------------------------------------------------------------

const char* OutcomeName(TSmtpOutcome outcome) {
    switch (outcome) {
        case TSmtpOutcome::Accepted: return "accepted";
        case TSmtpOutcome::TryLater: return "try-later";
        case TSmtpOutcome::Refused: return "refused";
        case TSmtpOutcome::Unreachable: return "unreachable";
        case TSmtpOutcome::FateUnknown: return "fate-unknown";
    }
    return "?";
}

bool IsLoopbackHost(const std::string& hostIn) {
    std::string host = hostIn;
    for (char& ch : host) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (host == "localhost" || host == "localhost.") return true;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    unsigned char address[16];
    if (::inet_pton(AF_INET, host.c_str(), address) == 1) return address[0] == 127;
    if (::inet_pton(AF_INET6, host.c_str(), address) == 1) {
        static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        return std::memcmp(address, loopback, 16) == 0;
    }
    return false;
}

namespace {

void GlobalInit() {
    if (!StartCurl()) throw EMailError("libcurl 无法初始化");
}

// A server's text for a log line: printable, valid UTF-8, one line, not too long.
std::string Printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) out += (c < 0x20 || c == 0x7F) ? ' ' : static_cast<char>(c);
    if (!IsUtf8(out))
        for (char& c : out)
            if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    if (out.size() > 500) {
        size_t cut = 500;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out = out.substr(0, cut) + "…";
    }
    return out;
}

enum class TStage { Session, MailFrom, Recipient, DataCommand, Body, EndOfData };

// What one transfer saw: the stage reached and the relay's replies. Only the relay's replies are
// kept; what was sent is looked at for its command word only (it may hold the login).
struct TConversation {
    const std::string* Message = nullptr;
    size_t Offset = 0;
    TStage Stage = TStage::Session;
    bool DataComplete = false;   // every byte of the message has been handed to libcurl (which
                                 // then ends the data with "." at once)
    bool ReplyAfterData = false; // a reply came after that
    std::vector<std::string> Reply;  // the lines of the last reply
    bool ReplyDone = true;
    bool InLogin = false;   // between AUTH and the relay's last reply to it
    bool Quitting = false;  // the replies to QUIT are not kept: they would hide the one that counts
    int Code = 0;

    std::string ReplyText() const {
        std::string text;
        for (const std::string& line : Reply) text += (text.empty() ? "" : " ") + line;
        return Printable(text);
    }
};

size_t ReadBody(char* buffer, size_t size, size_t count, void* user) {
    auto* c = static_cast<TConversation*>(user);
    c->Stage = TStage::Body;
    size_t n = std::min(size * count, c->Message->size() - c->Offset);
    std::memcpy(buffer, c->Message->data() + c->Offset, n);
    c->Offset += n;
    // libcurl asks no further once it has the size's bytes: the last byte handed over is the end.
    if (c->Offset == c->Message->size()) {
        c->DataComplete = true;
        c->Stage = TStage::EndOfData;
    }
    return n;
}

int Watch(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    auto* c = static_cast<TConversation*>(user);
    if (type == CURLINFO_HEADER_OUT) {
        // The command word only: the rest may be the login.
        auto starts = [&](const char* word) {
            size_t len = std::strlen(word);
            return size >= len && ::strncasecmp(data, word, len) == 0;
        };
        // The lines that answer the relay's login challenges (334) are the login itself.
        if (c->InLogin) {
            c->ReplyDone = true;
            return 0;
        }
        if (starts("AUTH")) c->InLogin = true;
        else if (starts("MAIL FROM")) c->Stage = TStage::MailFrom;
        else if (starts("RCPT TO")) c->Stage = TStage::Recipient;
        else if (starts("DATA")) c->Stage = TStage::DataCommand;
        else if (starts("QUIT")) c->Quitting = true;
        c->ReplyDone = true;  // a new command: the next reply line starts a new reply
    } else if (type == CURLINFO_HEADER_IN && !c->Quitting) {
        std::string line(data, size);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (c->ReplyDone) {
            c->Reply.clear();
            c->ReplyDone = false;
        }
        if (c->Reply.size() < 20) c->Reply.push_back(line);
        if (line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
            std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2]))) {
            c->Code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
            if (line.size() == 3 || line[3] != '-') c->ReplyDone = true;  // the last line of a reply
        }
        if (c->ReplyDone && c->Code != 334) c->InLogin = false;
        if (c->DataComplete) c->ReplyAfterData = true;
    }
    return 0;
}

}  // namespace

TSmtpRelay::TSmtpRelay(const TSmtpSettings& settings) : Settings(settings) {
    GlobalInit();
    CURLU* url = curl_url();
    if (!url) throw EMailError("libcurl 无法分配内存");
    struct Free {
        CURLU* Url;
        ~Free() { curl_url_cleanup(Url); }
    } freeUrl{url};
    if (settings.Url.find("://") == std::string::npos)
        throw EMailError("邮件服务器地址应以 smtps:// 或 smtp:// 开头（例如 smtps://mail.example.com）");
    if (curl_url_set(url, CURLUPART_URL, settings.Url.c_str(), 0) != CURLUE_OK)
        throw EMailError("邮件服务器地址不对（应为 smtps://主机[:端口] 或 smtp://主机[:端口]）");
    if (!CurlUrlPart(url, CURLUPART_USER).empty() || !CurlUrlPart(url, CURLUPART_PASSWORD).empty())
        throw EMailError("邮件服务器地址中不得含有用户名或密码：请把它们写进登录信息文件（smtp-credentials）");
    std::string scheme = CurlUrlPart(url, CURLUPART_SCHEME);
    std::string host = CurlUrlPart(url, CURLUPART_HOST);
    if (scheme != "smtp" && scheme != "smtps")
        throw EMailError("邮件服务器地址应以 smtps:// 或 smtp:// 开头，而不是“" + Printable(scheme) + "://”");
    if (host.empty()) throw EMailError("邮件服务器地址没有主机名");
    ShownUrl = CurlUrlPart(url, CURLUPART_URL);
    bool loopback = IsLoopbackHost(host);
    UsesTls = scheme == "smtps" || !loopback;

    if (!settings.CredentialsFile.empty()) Credentials = TSmtpCredentials::Load(settings.CredentialsFile);

    Handle = curl_easy_init();
    if (!Handle) throw EMailError("libcurl 无法初始化");
    curl_easy_setopt(Handle, CURLOPT_URL, ShownUrl.c_str());
    curl_easy_setopt(Handle, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(Handle, CURLOPT_NOSIGNAL, 1L);
    // STARTTLS is required on smtp:// unless the relay is this machine.
    curl_easy_setopt(Handle, CURLOPT_USE_SSL, static_cast<long>(scheme == "smtp" && loopback ? CURLUSESSL_NONE : CURLUSESSL_ALL));
    curl_easy_setopt(Handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(Handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.CaFile.empty()) curl_easy_setopt(Handle, CURLOPT_CAINFO, settings.CaFile.c_str());
    curl_easy_setopt(Handle, CURLOPT_CONNECTTIMEOUT, settings.TimeoutSeconds);
    curl_easy_setopt(Handle, CURLOPT_SERVER_RESPONSE_TIMEOUT, settings.TimeoutSeconds);
    curl_easy_setopt(Handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(Handle, CURLOPT_LOW_SPEED_TIME, settings.TimeoutSeconds);
    if (!Credentials.User.empty()) {
        curl_easy_setopt(Handle, CURLOPT_USERNAME, Credentials.User.c_str());
        curl_easy_setopt(Handle, CURLOPT_PASSWORD, Credentials.Password.c_str());
    }
    curl_easy_setopt(Handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(Handle, CURLOPT_READFUNCTION, ReadBody);
    // The conversation goes to Watch, which keeps the replies and prints nothing.
    curl_easy_setopt(Handle, CURLOPT_DEBUGFUNCTION, Watch);
    curl_easy_setopt(Handle, CURLOPT_VERBOSE, 1L);
}

TSmtpRelay::~TSmtpRelay() {
    if (Handle) curl_easy_cleanup(Handle);
}

TSmtpResult TSmtpRelay::Send(const std::string& from, const std::string& to, const std::string& message) {
    if (std::string why = MailAddressProblem(from); !why.empty()) throw EMailError("发件人地址不能用：" + why);
    if (std::string why = MailAddressProblem(to); !why.empty()) throw EMailError("收件人地址不能用：" + why);
    bool retry = false;
    TSmtpResult r = Transfer(from, to, message, retry);
    if (retry) {
        // The connection kept from the last message had gone (the relay closes idle ones) before
        // anything of this message was sent: once more on a new one.
        curl_easy_setopt(Handle, CURLOPT_FRESH_CONNECT, 1L);
        r = Transfer(from, to, message, retry);
        curl_easy_setopt(Handle, CURLOPT_FRESH_CONNECT, 0L);
    }
    return r;
}

namespace {
size_t DropReplyBody(char*, size_t size, size_t count, void*) { return size * count; }
}  // namespace

TSmtpResult TSmtpRelay::Probe() {
    TConversation c;
    const std::string none;
    c.Message = &none;
    char error[CURL_ERROR_SIZE] = "";
    // Without a recipient and without an upload, libcurl says the command given after the login.
    curl_easy_setopt(Handle, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(Handle, CURLOPT_CUSTOMREQUEST, "NOOP");
    curl_easy_setopt(Handle, CURLOPT_WRITEFUNCTION, DropReplyBody);
    curl_easy_setopt(Handle, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(Handle, CURLOPT_DEBUGDATA, &c);
    curl_easy_setopt(Handle, CURLOPT_ERRORBUFFER, error);
    const CURLcode rc = curl_easy_perform(Handle);
    curl_easy_setopt(Handle, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(Handle, CURLOPT_DEBUGDATA, nullptr);
    curl_easy_setopt(Handle, CURLOPT_FRESH_CONNECT, 0L);
    curl_easy_setopt(Handle, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(Handle, CURLOPT_WRITEFUNCTION, nullptr);
    curl_easy_setopt(Handle, CURLOPT_UPLOAD, 1L);

    TSmtpResult r;
    r.Code = c.Code;
    r.ServerText = c.ReplyText();
    const std::string relay = "邮件服务器 " + ShownUrl;
    const std::string curlText = Printable(error[0] ? error : curl_easy_strerror(rc));
    if (rc == CURLE_OK) {
        r.Outcome = TSmtpOutcome::Accepted;
        r.Reason = relay + " 可以连接" + (Credentials.User.empty() ? std::string() : "，登录成功") + ": " + r.ServerText;
        return r;
    }
    r.Outcome = TSmtpOutcome::Unreachable;
    if (rc == CURLE_LOGIN_DENIED)
        r.Reason = relay + " 拒绝登录（请检查登录信息文件中的用户名和密码）" + (r.ServerText.empty() ? "" : ": " + r.ServerText);
    else if (rc == CURLE_PEER_FAILED_VERIFICATION)
        r.Reason = relay + " 的证书未通过验证（" + curlText + "）";
    else if (rc == CURLE_USE_SSL_FAILED)
        r.Reason = relay + " 不支持 STARTTLS：只有本机的邮件服务器才可以不加密（或请使用 smtps://）";
    else
        r.Reason = "无法使用" + relay + ": " + curlText + (c.Code >= 400 ? "（" + r.ServerText + "）" : "");
    return r;
}

TSmtpResult TSmtpRelay::Transfer(const std::string& from, const std::string& to, const std::string& message,
                                 bool& retryOnNewConnection) {
    TConversation c;
    c.Message = &message;
    std::string mailFrom = "<" + from + ">";
    struct curl_slist* recipients = curl_slist_append(nullptr, ("<" + to + ">").c_str());
    if (!recipients) throw EMailError("libcurl 无法分配内存");
    char error[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(Handle, CURLOPT_MAIL_FROM, mailFrom.c_str());
    curl_easy_setopt(Handle, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(Handle, CURLOPT_READDATA, &c);
    curl_easy_setopt(Handle, CURLOPT_DEBUGDATA, &c);
    curl_easy_setopt(Handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
    curl_easy_setopt(Handle, CURLOPT_ERRORBUFFER, error);
    CURLcode rc = curl_easy_perform(Handle);
    curl_easy_setopt(Handle, CURLOPT_MAIL_RCPT, nullptr);
    curl_easy_setopt(Handle, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(Handle, CURLOPT_READDATA, nullptr);
    curl_easy_setopt(Handle, CURLOPT_DEBUGDATA, nullptr);
    curl_slist_free_all(recipients);

    long connects = 0;
    curl_easy_getinfo(Handle, CURLINFO_NUM_CONNECTS, &connects);
    retryOnNewConnection = rc != CURLE_OK && connects == 0 && c.Code == 0 &&
                           (c.Stage == TStage::Session || c.Stage == TStage::MailFrom);

    TSmtpResult r;
    r.Code = c.Code;
    r.ServerText = c.ReplyText();
    std::string curlText = Printable(error[0] ? error : curl_easy_strerror(rc));
    const std::string relay = "邮件服务器 " + ShownUrl;
    if (rc == CURLE_OK) {
        r.Outcome = TSmtpOutcome::Accepted;
        r.Reason = relay + " 已接收邮件: " + r.ServerText;
        return r;
    }
    bool replied = c.Code != 0 && (c.Stage != TStage::EndOfData || c.ReplyAfterData);
    int kind = replied ? c.Code / 100 : 0;
    switch (c.Stage) {
        case TStage::Recipient:
        case TStage::DataCommand:
        case TStage::EndOfData:
            // The reply to a recipient or to its message may quote the customer's address.
            if (kind == 4) {
                r.Outcome = TSmtpOutcome::TryLater;
                r.Reason = relay + " 暂时不能接收邮件（稍后重试）: " + QuotedValue(r.ServerText);
                return r;
            }
            if (kind == 5) {
                r.Outcome = TSmtpOutcome::Refused;
                r.Reason = std::string(c.Stage == TStage::Recipient ? "收件人被邮件服务器拒绝: " : "邮件被邮件服务器拒绝: ") + QuotedValue(r.ServerText);
                return r;
            }
            if (c.Stage == TStage::EndOfData) {
                r.Outcome = TSmtpOutcome::FateUnknown;
                r.Code = 0;
                r.ServerText.clear();
                r.Reason = "邮件已全部发给" + relay +
                           (rc == CURLE_OPERATION_TIMEDOUT
                                ? "，但服务器在 " + std::to_string(Settings.TimeoutSeconds) + " 秒内没有答复"
                                : "，但连接在服务器答复之前中断（" + curlText + "）") +
                           "：不知道邮件是否送达，请在邮件服务器的日志中查找它的 Message-ID";
                return r;
            }
            break;
        case TStage::MailFrom:
            if (kind == 4) {
                r.Outcome = TSmtpOutcome::TryLater;
                r.Reason = relay + " 暂时不能接收邮件（稍后重试）: " + r.ServerText;
                return r;
            }
            if (c.Code == 552) {  // the declared size is too large: this message only
                r.Outcome = TSmtpOutcome::Refused;
                r.Reason = "邮件被邮件服务器拒绝（太大）: " + QuotedValue(r.ServerText);
                return r;
            }
            if (kind == 5) {
                r.Outcome = TSmtpOutcome::Unreachable;
                r.Reason = relay + " 拒绝发件人地址 " + from + ": " + r.ServerText;
                return r;
            }
            break;
        case TStage::Session:
        case TStage::Body:
            break;
    }
    r.Outcome = TSmtpOutcome::Unreachable;
    if (rc == CURLE_LOGIN_DENIED)
        r.Reason = relay + " 拒绝登录（请检查登录信息文件中的用户名和密码）" + (r.ServerText.empty() ? "" : ": " + r.ServerText);
    else if (rc == CURLE_PEER_FAILED_VERIFICATION)
        r.Reason = relay + " 的证书未通过验证（" + curlText + "）";
    else if (rc == CURLE_USE_SSL_FAILED)
        r.Reason = relay + " 不支持 STARTTLS：只有本机的邮件服务器才可以不加密（或请使用 smtps://）";
    else if (c.Stage == TStage::Body)
        r.Reason = "与" + relay + " 的连接在发送邮件数据时中断（" + curlText + "），邮件未送达";
    else
        r.Reason = "无法使用" + relay + ": " + curlText + (replied && kind >= 4 ? "（" + r.ServerText + "）" : "");
    return r;
}
