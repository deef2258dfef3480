// JSON string literals, the one way every JSON the program writes (the --json object, --dump,
// the results file of a mass run) and the quoted values of its log lines are made.
#pragma once

#include <string>
#include <string_view>

// Appends text as a JSON string literal, quotes included. The literal is valid JSON whatever the
// bytes: each byte that is not part of valid UTF-8 (a GBK file name, a cut sequence) becomes
// U+FFFD, so the rest of the text stays as it was; quotes, backslashes and control characters
// are escaped.
void AppendJsonString(std::string& out, std::string_view text);
std::string JsonString(std::string_view text);

// True when the bytes are valid UTF-8.
bool IsValidUtf8(std::string_view text);
// The text with each byte that is not part of valid UTF-8 replaced by U+FFFD, as in the literals.
std::string ValidUtf8(std::string_view text);

// A value in a key=value log line (syslog, a hot folder service's journal): bare when it is a
// plain word of UTF-8, otherwise a JSON string literal, so that the line stays one line of UTF-8
// whose values a reader can tell apart.
std::string LogValue(std::string_view text);
