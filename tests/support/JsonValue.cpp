/*
 * Reads a JSON text by recursive descent into a tree of TJsonValue. ParseJson starts at Document,
 * which asks Value for the one value; Value picks Object, Array or String by the next character,
 * and the first two call Value again for what they hold. They share Pos, the offset of the next
 * unread byte, and move it past what they took. Fail leaves the whole descent by an exception, so
 * no half-read value is returned.
 */
#include "JsonValue.h"

#include <glib.h>

#include <cstdlib>
#include <stdexcept>

namespace testsupport {

namespace {

class TJsonParser {
public:
    explicit TJsonParser(const std::string& text) : Text(text) {}

    TJsonValue Document() {
        TJsonValue value = Value();
        SkipBlanks();
        // For "1 2" the value ends at offset 1, the blank is skipped, and Pos 2 is short of the
        // size 3, so the text is refused.
        if (Pos != Text.size()) Fail("text after the document");
        return value;
    }

private:
    // A reference, not a copy: the text must outlive the parser, as it does in ParseJson.
    const std::string& Text;
    size_t Pos = 0;

    [[noreturn]] void Fail(const std::string& what) const {
        throw std::runtime_error("JSON: " + what + " at offset " + std::to_string(Pos));
    }

    void SkipBlanks() {
        while (Pos < Text.size() && (Text[Pos] == ' ' || Text[Pos] == '\t' || Text[Pos] == '\n' || Text[Pos] == '\r'))
            ++Pos;
    }

    // Blanks are skipped even when c is not there, so callers can try one character after another.
    bool Take(char c) {
        SkipBlanks();
        if (Pos < Text.size() && Text[Pos] == c) {
            ++Pos;
            return true;
        }
        return false;
    }

    void Expect(char c) {
        if (!Take(c)) Fail(std::string("'") + c + "' expected");
    }

    // compare stops at the end of the text, so a cut-off "tru" is no match and nothing beyond the
    // end is read.
    bool TakeWord(const char* word) {
        const std::string w = word;
        if (Text.compare(Pos, w.size(), w) != 0) return false;
        Pos += w.size();
        return true;
    }

    TJsonValue Value() {
        SkipBlanks();
        if (Pos >= Text.size()) Fail("value expected");
        const char c = Text[Pos];
        if (c == '{') return Object();
        if (c == '[') return Array();
        if (c == '"') return TJsonValue{String()};
        if (TakeWord("true")) return TJsonValue{true};
        if (TakeWord("false")) return TJsonValue{false};
        if (TakeWord("null")) return TJsonValue{nullptr};
        const char* start = Text.c_str() + Pos;
        char* end = nullptr;
        // strtod leaves end at start when no number is there. For "-1.5," it takes four bytes, and
        // Pos then stands on the comma.
        const double number = std::strtod(start, &end);
        if (end == start) Fail("value expected");
        Pos += static_cast<size_t>(end - start);
        return TJsonValue{number};
    }

    TJsonValue Object() {
        Expect('{');
        TJsonObject members;
        // The empty object is settled before the loop, so that a comma must be followed by a
        // member: {"a":1,} fails with "member name expected".
        if (Take('}')) return TJsonValue{members};
        do {
            SkipBlanks();
            if (Pos >= Text.size() || Text[Pos] != '"') Fail("member name expected");
            std::string key = String();
            Expect(':');
            // The value is read before emplace looks for the key. emplace does not replace a
            // member, so a repeated name shows as false in second.
            if (!members.emplace(key, Value()).second) Fail("member \"" + key + "\" given twice");
        } while (Take(','));
        Expect('}');
        return TJsonValue{members};
    }

    TJsonValue Array() {
        Expect('[');
        TJsonArray items;
        if (Take(']')) return TJsonValue{items};
        do items.push_back(Value());
        while (Take(','));
        Expect(']');
        return TJsonValue{items};
    }

    // Called with Pos on the opening quote, which both callers have checked; returns with Pos just
    // after the closing one.
    std::string String() {
        ++Pos;  // the opening quote
        std::string out;
        while (true) {
            if (Pos >= Text.size()) Fail("unterminated string");
            const char c = Text[Pos++];
            if (c == '"') return out;
            // The cast matters where char is signed: a UTF-8 byte such as 0xE4 would be negative
            // there and pass for a control character.
            if (static_cast<unsigned char>(c) < 0x20) Fail("control character in a string");
            if (c != '\\') {
                out += c;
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
                    if (Pos + 4 > Text.size()) Fail("short \\u escape");
                    const gunichar code = static_cast<gunichar>(std::stoul(Text.substr(Pos, 4), nullptr, 16));
                    Pos += 4;
                    char utf8[8] = {};
                    out.append(utf8, static_cast<size_t>(g_unichar_to_utf8(code, utf8)));
                    break;
                }
                default: Fail("unknown escape");
            }
        }
    }
};

}  // namespace

TJsonValue ParseJson(const std::string& text) { return TJsonParser(text).Document(); }

}  // namespace testsupport
