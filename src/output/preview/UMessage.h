// How the program words a message for the user, on standard error and in the message box.
#pragma once

#include <string>

// A full stop is appended unless the message ends in one or in a character below it.
inline std::string WithFullStop(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) <= '.') return message;
    return message + ".";
}
