#include "UMailMessage.h"

#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "UMailError.h"
#include "UMailFiles.h"

namespace {

const char Base64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64(const std::string& bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t i = 0, n = bytes.size();
    for (; i + 3 <= n; i += 3) {
        unsigned v = (s[i] << 16) | (s[i + 1] << 8) | s[i + 2];
        out += Base64Digits[v >> 18];
        out += Base64Digits[(v >> 12) & 63];
        out += Base64Digits[(v >> 6) & 63];
        out += Base64Digits[v & 63];
    }
    if (i < n) {
        unsigned v = s[i] << 16;
        if (i + 1 < n) v |= s[i + 1] << 8;
        out += Base64Digits[v >> 18];
        out += Base64Digits[(v >> 12) & 63];
        out += i + 1 < n ? Base64Digits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string RandomHex(size_t bytes) {
    std::string raw(bytes, '\0');
    size_t got = 0;
    while (got < bytes) {
        ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EMailError(std::string("无法取得随机数: ") + std::strerror(errno));
        }
        got += static_cast<size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : raw) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// A text that goes into a header (encoded or not): UTF-8 without control characters.
void CheckHeaderText(const std::string& text, const char* field) {
    if (!IsUtf8(text)) throw EMailError(std::string("邮件的") + field + "不是 UTF-8 文本");
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) throw EMailError(std::string("邮件的") + field + "含有控制字符（换行等），不能写入邮件头");
}

void CheckAddress(const std::string& address, const char* field) {
    std::string why = MailAddressProblem(address);
    if (!why.empty()) throw EMailError(std::string("邮件的") + field + "不能用：" + why);
}

// The length of the UTF-8 character that starts with byte c.
size_t CharLength(unsigned char c) { return c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4; }

// RFC 2231: a parameter value in UTF-8, percent-encoded, in numbered sections that keep each
// header line short, never splitting an escape.
std::string Rfc2231Parameter(const std::string& name, const std::string& value) {
    static const char keep[] = "!#$&+-.^_`|~";
    std::string encoded;
    for (unsigned char c : value) {
        if (std::isalnum(c) || (c != 0 && std::strchr(keep, c))) {
            encoded += static_cast<char>(c);
        } else {
            static const char digits[] = "0123456789ABCDEF";
            encoded += '%';
            encoded += digits[c >> 4];
            encoded += digits[c & 15];
        }
    }
    if (encoded.size() <= 48) return ";\r\n " + name + "*=UTF-8''" + encoded;
    std::string out;
    size_t pos = 0;
    for (int section = 0; pos < encoded.size() || section == 0; ++section) {
        size_t take = std::min<size_t>(48, encoded.size() - pos);
        // Do not end a section inside an escape "%XX".
        if (pos + take < encoded.size()) {
            if (take >= 1 && encoded[pos + take - 1] == '%') take -= 1;
            else if (take >= 2 && encoded[pos + take - 2] == '%') take -= 2;
        }
        out += ";\r\n " + name + "*" + std::to_string(section) + "*=" + (section == 0 ? "UTF-8''" : "") +
               encoded.substr(pos, take);
        pos += take;
    }
    return out;
}

std::string CrLf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

// --- the template ------------------------------------------------------------------------------

TMailTemplate TMailTemplate::Default() {
    return Parse(
        "尊敬的{name}：\n"
        "\n"
        "您好！附件是{company}为您寄送的{document}（{period}），为 PDF 文件。\n"
        "\n"
        "为保护您的个人信息，附件已加密。请用 PDF 阅读器（如 Adobe Acrobat Reader、WPS、"
        "手机上的文件或邮件应用）打开附件，在提示输入密码时，输入您在本公司登记的电子对账单密码。"
        "本邮件不会写出您的密码；如忘记密码，请致电本公司客服热线 {hotline} 重新设置。\n"
        "\n"
        "附件只可阅读和打印，不可修改。如对账单内容与您的记录不符，请及时与本公司联系。\n"
        "\n"
        "本邮件由系统自动发送，请勿直接回复。\n"
        "\n"
        "{company}\n",
        "内置邮件模板");
}

TMailTemplate TMailTemplate::Load(const std::string& path) {
    return Parse(ReadSettingFile(path, "邮件模板", MaxBytes), path);
}

TMailTemplate TMailTemplate::Parse(const std::string& text, const std::string& name) {
    TMailTemplate t;
    t.Source = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? text.substr(3) : text;
    if (!IsUtf8(t.Source)) throw EMailError("邮件模板 " + name + " 不是 UTF-8 文本");
    if (t.Source.find_first_not_of(" \t\r\n") == std::string::npos) throw EMailError("邮件模板 " + name + " 是空的");
    try {
        t.Fill(TMailFields{});  // meets every placeholder
    } catch (const EMailError& e) {
        throw EMailError(std::string("邮件模板 ") + name + " " + e.what());
    }
    return t;
}

std::string TMailTemplate::Fill(const TMailFields& fields) const {
    std::string out;
    const std::string& s = Source;
    for (size_t i = 0; i < s.size();) {
        if (s.compare(i, 2, "{{") == 0) { out += '{'; i += 2; continue; }
        if (s.compare(i, 2, "}}") == 0) { out += '}'; i += 2; continue; }
        if (s[i] == '{') {
            size_t close = s.find('}', i);
            std::string key = close == std::string::npos ? std::string() : s.substr(i + 1, close - i - 1);
            const std::string* value = key == "name" ? &fields.Customer : key == "document" ? &fields.Document
                                     : key == "period" ? &fields.Period : key == "company" ? &fields.Company
                                     : key == "hotline" ? &fields.Hotline : nullptr;
            if (!value) {
                size_t line = 1 + static_cast<size_t>(std::count(s.begin(), s.begin() + static_cast<long>(i), '\n'));
                throw EMailError("第" + std::to_string(line) + "行：" +
                                 (close == std::string::npos ? std::string("“{”没有对应的“}”（字面的花括号请写作 {{ 和 }}）")
                                                             : "未知的占位符 {" + key.substr(0, 40) +
                                                                   "}（可用 {name}、{document}、{period}、{company}、{hotline}）"));
            }
            out += *value;
            i = close + 1;
            continue;
        }
        out += s[i++];
    }
    return out;
}

// --- the message -------------------------------------------------------------------------------

std::string NewMessageId(const std::string& fromAddress) {
    CheckAddress(fromAddress, "发件人地址");
    return "<" + RandomHex(16) + "." + std::to_string(static_cast<long long>(std::time(nullptr))) + "@" +
           fromAddress.substr(fromAddress.rfind('@') + 1) + ">";
}

std::string MailSubject(const std::string& company, const std::string& document, const std::string& period) {
    std::string subject = company;
    if (!document.empty()) subject += (subject.empty() ? "" : " ") + document;
    if (!period.empty()) subject += "（" + period + "）";
    return subject;
}

std::string AttachmentFileName(const std::string& document, const std::string& period) {
    std::string base = document.empty() ? std::string("document") : document;
    if (!period.empty()) base += "_" + period;
    std::string name;
    for (unsigned char c : base) {
        if (c < 0x20 || c == 0x7F || std::strchr("/\\\"*:<>?|", c)) name += '_';
        else name += static_cast<char>(c);
    }
    return name + ".pdf";
}

std::string MailDate(std::time_t when) {
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm local;
    ::localtime_r(&when, &local);
    long offset = local.tm_gmtoff / 60;
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    char text[64];
    std::snprintf(text, sizeof text, "%s, %d %s %04d %02d:%02d:%02d %c%02ld%02ld", days[local.tm_wday], local.tm_mday,
                  months[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec, sign,
                  offset / 60, offset % 60);
    return text;
}

std::string Base64Lines(const std::string& bytes) {
    std::string flat = Base64(bytes), out;
    out.reserve(flat.size() + flat.size() / 76 * 2 + 2);
    for (size_t i = 0; i < flat.size(); i += 76) out += flat.substr(i, 76) + "\r\n";
    return out;
}

std::string EncodedWords(const std::string& utf8) {
    // 39 bytes make 52 base64 characters: a word of 64 characters, "Subject: " and a word fit in 78.
    constexpr size_t chunk = 39;
    std::string out;
    size_t i = 0;
    do {
        size_t end = i;
        while (end < utf8.size()) {
            size_t len = CharLength(static_cast<unsigned char>(utf8[end]));
            if (end + len - i > chunk) break;
            end += len;
        }
        if (!out.empty()) out += "\r\n ";
        out += "=?UTF-8?B?" + Base64(utf8.substr(i, end - i)) + "?=";
        i = end;
    } while (i < utf8.size());
    return out;
}

std::string BuildMessage(const TMailContent& c) {
    CheckAddress(c.FromAddress, "发件人地址");
    CheckAddress(c.ToAddress, "收件人地址");
    CheckHeaderText(c.FromName, "发件人名称");
    CheckHeaderText(c.Subject, "主题");
    CheckHeaderText(c.AttachmentName, "附件文件名");
    CheckHeaderText(c.MessageId, "Message-ID");
    if (!IsUtf8(c.Body)) throw EMailError("邮件正文不是 UTF-8 文本");
    {
        const std::string& id = c.MessageId;
        size_t at = id.find('@');
        if (id.size() < 5 || id.front() != '<' || id.back() != '>' || at == std::string::npos ||
            id.find_first_of(" <>\"()[],;:\\", 1) != id.size() - 1 || at == 1 || at + 2 >= id.size())
            throw EMailError("邮件的 Message-ID 格式不对");
    }
    if (c.Subject.empty()) throw EMailError("邮件没有主题");
    if (c.AttachmentName.empty()) throw EMailError("邮件的附件没有文件名");

    std::string boundary = "=_billprint_" + RandomHex(12);
    std::string m;
    m.reserve(c.Attachment.size() * 4 / 3 + c.Body.size() * 2 + 2048);
    m += "From: " + (c.FromName.empty() ? std::string() : EncodedWords(c.FromName) + "\r\n ") + "<" + c.FromAddress + ">\r\n";
    m += "To: <" + c.ToAddress + ">\r\n";
    m += "Date: " + MailDate(c.Date) + "\r\n";
    m += "Message-ID: " + c.MessageId + "\r\n";
    m += "Subject: " + EncodedWords(c.Subject) + "\r\n";
    m += "MIME-Version: 1.0\r\n";
    // An automatic message: out-of-office replies are not sent back to it (RFC 3834).
    m += "Auto-Submitted: auto-generated\r\n";
    m += "Content-Type: multipart/mixed;\r\n boundary=\"" + boundary + "\"\r\n";
    m += "\r\n";
    m += "This is a message in MIME format.\r\n";
    m += "\r\n--" + boundary + "\r\n";
    m += "Content-Type: text/plain; charset=UTF-8\r\n";
    m += "Content-Transfer-Encoding: base64\r\n\r\n";
    m += Base64Lines(CrLf(c.Body));
    m += "\r\n--" + boundary + "\r\n";
    m += "Content-Type: application/pdf" + Rfc2231Parameter("name", c.AttachmentName) + "\r\n";
    m += "Content-Disposition: attachment" + Rfc2231Parameter("filename", c.AttachmentName) + "\r\n";
    m += "Content-Transfer-Encoding: base64\r\n\r\n";
    m += Base64Lines(c.Attachment);
    m += "\r\n--" + boundary + "--\r\n";
    return m;
}
