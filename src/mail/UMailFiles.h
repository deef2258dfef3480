// Files that hold secrets (the address book with the customers' passwords, the relay's
// credentials, the owner password) and the check of an e-mail address.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "../platform/TSecretMemory.h"
#include "../platform/TText.h"

// Reads a file that only its owner may use, as ssh reads a private key: it must be a regular
// file, is never followed as a symbolic link, must give group and others no permission at all
// (mode 0600 or 0400), and must not be larger than maxBytes. `what` names the file in the
// error ("通讯录"). Throws EMailError with the reason (never the file's content). The text is
// kept out of core dumps.
TSecretString ReadPrivateFile(const std::string& path, const std::string& what, size_t maxBytes);

// Reads a file that holds no secret (a message template) the same way but whatever its mode.
std::string ReadSettingFile(const std::string& path, const std::string& what, size_t maxBytes);

// Why an address cannot be used as a recipient or sender, or empty when it can: a plain
// addr-spec local@domain in ASCII (no display name, no comments, no quoted local part), at most
// 64 bytes before the "@" and 254 in all, a domain of at least two labels of letters, digits and
// hyphens (no address literals in brackets). Nothing that passes can break a header or an SMTP
// command.
std::string MailAddressProblem(const std::string& address);

// Overwrites a string's bytes before it is dropped (passwords).
void Scrub(std::string& secret);
void Scrub(TSecretString& secret);
