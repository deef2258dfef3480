// Sending a message to the company's SMTP relay with libcurl, and what became of it.
//
// The relay's URL is smtps://HOST[:PORT] (TLS from the start) or smtp://HOST[:PORT] (STARTTLS,
// required: a relay that does not offer it is not used); only a relay on the loopback address
// (localhost, 127.0.0.0/8, [::1]) may be reached over plain SMTP. The server's certificate and
// name are checked against the system's authorities (or those of a file given). A URL holding a
// user name or password is refused: credentials come from a file that only its owner can read.
// Nothing of the conversation is printed (libcurl's verbose output goes to a callback that keeps
// the relay's replies, to report them, and never what was sent, which holds the login).
#pragma once

#include <string>
#include <string_view>

#include "../platform/TSecretMemory.h"

typedef void CURL;

// The relay's user name and password: a file that only its owner can read (see ReadPrivateFile),
// of lines "user=NAME" and "password=SECRET" (blank lines and lines starting with "#" are
// skipped; the password is the rest of its line, blanks included).
// Both are kept out of core dumps.
struct TSmtpCredentials {
    TSecretString User;
    TSecretString Password;

    // Throws EMailError with the reason (never the password).
    static TSmtpCredentials Load(const std::string& path);
    static TSmtpCredentials Parse(std::string_view text, const std::string& name);
    ~TSmtpCredentials();
};

struct TSmtpSettings {
    std::string Url;               // smtps://mail.example.com or smtp://mail.example.com:587
    std::string CredentialsFile;   // empty: no login
    std::string CaFile;            // the authorities the relay's certificate is checked against
                                   // (PEM); empty: the system's
    // How long the relay may take to take the connection and to answer each command, and how
    // long the data may stand still. RFC 5321 lets a client wait ten minutes for the answer to
    // the end of the data; a relay that has not answered in a minute is taken to have lost it.
    long TimeoutSeconds = 60;
};

enum class TSmtpOutcome {
    Accepted,     // the relay took the message (its reply in ServerText)
    TryLater,     // a 4xx reply: nothing was delivered; send it again after a pause
    Refused,      // a 5xx reply for this recipient or this message: permanent (ServerText says why)
    Unreachable,  // the relay cannot be used now (no connection, TLS or login failed, the relay
                  // refused the session or broke it before the data was complete): nothing was
                  // delivered, and no other message will get through either
    FateUnknown,  // the data was sent in full, then the connection broke or timed out before the
                  // relay answered: the message may or may not have been delivered
};

struct TSmtpResult {
    TSmtpOutcome Outcome = TSmtpOutcome::Unreachable;
    int Code = 0;            // the relay's last reply code (0: none came)
    std::string ServerText;  // the relay's last reply ("550 5.1.1 ..."), lines joined by " "
    std::string Reason;      // a sentence for the log or failed/ (UTF-8, never a secret)
};

const char* OutcomeName(TSmtpOutcome outcome);

// Whether a URL's host is the loopback address.
bool IsLoopbackHost(const std::string& host);

class TSmtpRelay {
public:
    // Checks the URL and reads the credentials file. Throws EMailError with the reason.
    explicit TSmtpRelay(const TSmtpSettings& settings);
    ~TSmtpRelay();
    TSmtpRelay(const TSmtpRelay&) = delete;
    TSmtpRelay& operator=(const TSmtpRelay&) = delete;

    // Sends one message (BuildMessage's text) from the envelope sender to one recipient, both
    // plain addresses (refused otherwise, with EMailError). The connection is kept for the next
    // message; when it has gone meanwhile, a new one is made. Never throws for what the relay or
    // the network did: that is the result.
    TSmtpResult Send(const std::string& from, const std::string& to, const std::string& message);
    // Tries the relay without sending anything: connects, greets it, starts TLS, logs in (when
    // there are credentials) and says NOOP on a connection of its own. Accepted when all of it
    // went through, else Unreachable with the reason (never the login). No envelope is begun.
    TSmtpResult Probe();

    // The URL without anything secret, for messages.
    const std::string& Url() const { return ShownUrl; }
    // Whether the conversation is encrypted (smtps, or STARTTLS required).
    bool Encrypted() const { return UsesTls; }

private:
    // One try; retryOnNewConnection is set when it failed on a kept connection before anything
    // of the message was sent.
    TSmtpResult Transfer(const std::string& from, const std::string& to, const std::string& message,
                         bool& retryOnNewConnection);

    CURL* Handle = nullptr;
    std::string ShownUrl;
    bool UsesTls = false;
    TSmtpSettings Settings;
    TSmtpCredentials Credentials;
};
