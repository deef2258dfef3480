#include "UJsonText.h"

#include <glib.h>

#include <cstdio>

namespace {

void AppendEscaped(std::string& out, std::string_view utf8) {
    for (unsigned char c : utf8) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
    return text.empty() || g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

std::string ValidUtf8(std::string_view text) {
    if (IsValidUtf8(text)) return std::string(text);
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out = valid;
    g_free(valid);
    return out;
}

void AppendJsonString(std::string& out, std::string_view text) {
    out += '"';
    if (IsValidUtf8(text))
        AppendEscaped(out, text);
    else
        AppendEscaped(out, ValidUtf8(text));
    out += '"';
}

std::string JsonString(std::string_view text) {
    std::string out;
    AppendJsonString(out, text);
    return out;
}

std::string LogValue(std::string_view text) {
    bool plain = !text.empty() && IsValidUtf8(text);
    for (unsigned char c : text) plain = plain && c > ' ' && c != '"' && c != '=' && c != '\\' && c != 0x7F;
    return plain ? std::string(text) : JsonString(text);
}
