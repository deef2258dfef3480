// An e-statement as an Internet message (RFC 5322, MIME): the company's address as sender, the
// customer's address as recipient, a subject naming the company, the document and its period in
// UTF-8 encoded words (RFC 2047), a plain-text UTF-8 body, and the encrypted PDF attached in
// base64 under a readable file name (RFC 2231 parameters). Lines end in CR LF and none is longer
// than 78 characters. Every value is checked before it reaches a header: addresses must be plain
// addresses, texts well-formed UTF-8 without control characters (a CR or LF in a value is refused,
// never passed on), so no value can add a header or a part.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

// The values of a message body's placeholders.
struct TMailFields {
    std::string Customer;  // {name}: the customer's name as the document prints it
    std::string Document;  // {document}: the document's title, e.g. 基金账户对账单
    std::string Period;    // {period}: the period it covers, e.g. 2026年11月
    std::string Company;   // {company}: the company's name
    std::string Hotline;   // {hotline}: the company's service hotline
};

// The body of the messages: UTF-8 text with placeholders {name}, {document}, {period}, {company}
// and {hotline}; "{{" and "}}" stand for "{" and "}". Any other placeholder is an error when the
// template is read, so a mistyped one (or one asking for a password) never reaches a customer.
class TMailTemplate {
public:
    static constexpr size_t MaxBytes = 64 * 1024;

    // The built-in Chinese text: it says what is attached and how to open it (with the password
    // the customer registered with the company) without giving the password.
    static TMailTemplate Default();
    // Reads a template file (UTF-8, a byte-order mark skipped, at most MaxBytes). Throws EMailError.
    static TMailTemplate Load(const std::string& path);
    // name is the file's name for errors. Throws EMailError.
    static TMailTemplate Parse(const std::string& text, const std::string& name);

    // The body for one message, lines ending in LF as written in the template.
    std::string Fill(const TMailFields& fields) const;
    const std::string& Text() const { return Source; }

private:
    std::string Source;
};

struct TMailContent {
    std::string FromAddress;     // the configured sender, e.g. estatement@fund.example.com
    std::string FromName;        // the company's name, shown as the sender
    std::string ToAddress;       // the customer's address
    std::string Subject;         // UTF-8
    std::string Body;            // UTF-8 plain text; line ends become CR LF
    std::string AttachmentName;  // UTF-8 file name, e.g. 基金账户对账单_2026年11月.pdf
    std::string Attachment;      // the (encrypted) PDF
    std::string MessageId;       // from NewMessageId, with its angle brackets
    std::time_t Date = 0;        // written in local time with its offset
};

// A new, unique Message-ID "<random.time@domain>" for a message from fromAddress (its domain).
// Throws EMailError when fromAddress is not a plain address.
std::string NewMessageId(const std::string& fromAddress);

// The subject of an e-statement: "company document（period）" (without the period when empty).
std::string MailSubject(const std::string& company, const std::string& document, const std::string& period);

// A readable file name for the attachment: "document_period.pdf", without characters a file
// system or mail program cannot take (path separators, quotes, control characters).
std::string AttachmentFileName(const std::string& document, const std::string& period);

// The whole message, ready for the SMTP DATA command. Throws EMailError naming the field when a
// value is refused (never quoting the attachment).
std::string BuildMessage(const TMailContent& content);

// The date as RFC 5322 writes it ("Tue, 15 Dec 2026 21:05:09 +0800"), in local time.
std::string MailDate(std::time_t when);
// Base64 with lines of 76 characters ending in CR LF (MIME bodies).
std::string Base64Lines(const std::string& bytes);
// A text as RFC 2047 encoded words ("=?UTF-8?B?...?=") joined by CR LF and a space, each word at
// most 64 characters and never splitting a character.
std::string EncodedWords(const std::string& utf8);
