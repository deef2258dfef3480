/*
 * Turns JSON text into a tree of TJson values by recursive descent. TJson::Parse sets a TReader on
 * the caller's string; Document checks the encoding, lets Value read one value, and then insists
 * that only white space is left. Value calls itself for members and elements, and all the reading
 * steps share one cursor, Pos. The first fault throws from wherever it is met, so a caller gets
 * either the whole tree or an exception.
 */
#include "TestJson.h"

#include <glib.h>

#include <cstdlib>
#include <stdexcept>

namespace {

class TReader {
public:
    explicit TReader(const std::string& text) : Text(text) {}

    TJson Document() {
        // JSON text is UTF-8; a reader elsewhere would refuse anything else.
        const char* bad = nullptr;
        if (!g_utf8_validate(Text.data(), static_cast<gssize>(Text.size()), &bad)) {
            // GLib leaves bad at the first byte it refuses; moving Pos there makes Fail report
            // that byte instead of 0.
            Pos = static_cast<size_t>(bad - Text.data());
            Fail("bytes that are not UTF-8");
        }
        TJson value = Value();
        Space();
        // For "{} x" the value ends at byte 2, Space moves to byte 3, and the x is refused there.
        if (Pos != Text.size()) Fail("text after the value");
        return value;
    }

private:
    [[noreturn]] void Fail(const std::string& why) {
        throw std::runtime_error("JSON: " + why + " at byte " + std::to_string(Pos));
    }
    void Space() {
        while (Pos < Text.size() && (Text[Pos] == ' ' || Text[Pos] == '\n' || Text[Pos] == '\r' || Text[Pos] == '\t'))
            ++Pos;
    }
    // Moves past the word only when it matches, so callers can try one word after another from the
    // same place. Near the end of the text compare sees a shorter piece, which simply does not
    // match.
    bool Take(const std::string& word) {
        if (Text.compare(Pos, word.size(), word) != 0) return false;
        Pos += word.size();
        return true;
    }
    // Skips white space first, so callers need no Space before a colon, a closing bracket or an
    // opening quote.
    void Expect(char c) {
        Space();
        if (Pos >= Text.size() || Text[Pos] != c) Fail(std::string("expected ") + c);
        ++Pos;
    }
    // Appends one code point in the shortest UTF-8 form: U+00E9 becomes C3 A9, U+4E2D becomes E4
    // B8 AD, U+1F600 becomes F0 9F 98 80.
    static void AppendUtf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    unsigned Hex4() {
        // Checked once for all four digits, so the loop can index Text without a bound of its own.
        if (Pos + 4 > Text.size()) Fail("short \\u escape");
        unsigned cp = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = Text[Pos++];
            const int digit = h >= '0' && h <= '9' ? h - '0'
                              : h >= 'a' && h <= 'f' ? h - 'a' + 10
                              : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                     : -1;
            if (digit < 0) Fail("bad \\u escape");
            cp = cp * 16 + static_cast<unsigned>(digit);
        }
        return cp;
    }
    std::string String() {
        Expect('"');
        std::string out;
        for (;;) {
            if (Pos >= Text.size()) Fail("unterminated string");
            // Unsigned, because bytes of multi-byte characters are 0x80 and above; as a signed
            // char they would be negative and fail the control character test below.
            const unsigned char c = static_cast<unsigned char>(Text[Pos++]);
            if (c == '"') return out;
            if (c < 0x20) Fail("control character in a string");
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (Pos >= Text.size()) Fail("unterminated escape");
            const char e = Text[Pos++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    unsigned cp = Hex4();
                    // A low half is legal only after a high one, and that pair is consumed whole
                    // below, so one met here stands alone.
                    if (cp >= 0xDC00 && cp <= 0xDFFF) Fail("lone low surrogate");
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (!Take("\\u")) Fail("lone high surrogate");
                        const unsigned low = Hex4();
                        if (low < 0xDC00 || low > 0xDFFF) Fail("lone high surrogate");
                        // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) +
                        // 0x200 = 0x1F600.
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    AppendUtf8(out, cp);
                    break;
                }
                default: Fail("bad escape");
            }
        }
    }
    TJson Value() {
        Space();
        if (Pos >= Text.size()) Fail("no value");
        TJson v;
        const char c = Text[Pos];
        if (c == '{') {
            v.Kind = TJson::TKind::Object;
            ++Pos;
            Space();
            // The empty object is settled before the loop, which demands a key on every round;
            // that is also why a comma before the closing brace is refused.
            if (Pos < Text.size() && Text[Pos] == '}') {
                ++Pos;
                return v;
            }
            for (;;) {
                Space();
                std::string key = String();
                Expect(':');
                if (v.Object.count(key)) Fail("member \"" + key + "\" given twice");
                v.Object[key] = Value();
                Space();
                if (Pos < Text.size() && Text[Pos] == ',') {
                    ++Pos;
                    continue;
                }
                Expect('}');
                return v;
            }
        }
        if (c == '[') {
            v.Kind = TJson::TKind::Array;
            ++Pos;
            Space();
            // As with objects, only a bracket straight after the opening one makes an empty array;
            // after a comma Value must find another element.
            if (Pos < Text.size() && Text[Pos] == ']') {
                ++Pos;
                return v;
            }
            for (;;) {
                v.Array.push_back(Value());
                Space();
                if (Pos < Text.size() && Text[Pos] == ',') {
                    ++Pos;
                    continue;
                }
                Expect(']');
                return v;
            }
        }
        if (c == '"') {
            v.Kind = TJson::TKind::String;
            v.String = String();
            return v;
        }
        if (Take("true")) {
            v.Kind = TJson::TKind::Bool;
            v.Bool = true;
            return v;
        }
        if (Take("false")) {
            v.Kind = TJson::TKind::Bool;
            return v;
        }
        // A new TJson already has the kind Null, so nothing needs setting.
        if (Take("null")) return v;
        const char* begin = Text.c_str() + Pos;
        char* end = nullptr;
        v.Number = std::strtod(begin, &end);
        // strtod leaves end at begin when it converts nothing, which is how any other unexpected
        // character ends up here.
        if (end == begin) Fail("no value");
        v.Kind = TJson::TKind::Number;
        Pos += static_cast<size_t>(end - begin);
        return v;
    }

    // A reference, not a copy: the string must outlive the reader, as it does in Parse, where the
    // reader is a temporary.
    const std::string& Text;
    size_t Pos = 0;
};

}  // namespace

// Uses find because the map's own operator[] would insert a missing key. A value that is not an
// object has an empty map, so it throws here too.
const TJson& TJson::operator[](const std::string& key) const {
    auto it = Object.find(key);
    if (it == Object.end()) throw std::runtime_error("JSON: no member " + key);
    return it->second;
}

TJson TJson::Parse(const std::string& text) { return TReader(text).Document(); }
