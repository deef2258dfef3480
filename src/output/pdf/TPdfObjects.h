// The PDF file's syntax: numbers and strings as PDF writes them, deflated streams, and the object
// writer that numbers the objects, keeps their offsets for the cross-reference table and hands
// the bytes to a write callback as they are made. The number writers are inline: a page's
// content calls them for every glyph run and path.
#pragma once

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "../../engine/TPageModel.h"

// Takes the next bytes of a PDF; returns false on a write failure.
using TPdfWriteFunc = bool (*)(void* closure, const unsigned char* data, unsigned int length);

namespace pdf {

// A number as PDF writes it: fixed point, at most `decimals` places, no trailing zeros.
// The general form, by the standard library; Num below takes it only for what it does not cover.
inline void NumByLibrary(std::string& out, double value, int decimals) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (ec != std::errc()) {
        out += '0';
        return;
    }
    char* last = end;
    if (std::find(buf, end, '.') != end) {
        while (last[-1] == '0') --last;
        if (last[-1] == '.') --last;
    }
    if (last - buf == 2 && buf[0] == '-' && buf[1] == '0') {  // -0
        out += '0';
        return;
    }
    out.append(buf, last);
}

// The same digits by integer arithmetic: a page's content writes several numbers per glyph run
// and path, and the library's conversion cost more than the rest of the page. The double is
// taken apart into its integer mantissa and power of two, so that the value times 10^decimals is
// exact (in 128 bits) and is rounded to the nearest integer, a tie to the even one, as the
// library rounds the exact value. Values of a billion or more, and up to nine places only.
inline void Num(std::string& out, double value, int decimals = 3) {
    static constexpr std::uint32_t Powers[10] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000,
                                                 1000000000};
    if (!(std::fabs(value) < 1e9) || decimals < 0 || decimals > 9) {  // also NaN and the infinities
        NumByLibrary(out, value, decimals);
        return;
    }
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
    const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    int shift;  // value = mantissa * 2^-shift
    if (exponent == 0) {
        shift = 1074;  // subnormal
    } else {
        mantissa |= std::uint64_t{1} << 52;
        shift = 1075 - exponent;
    }
    std::uint64_t scaled;  // |value| * 10^decimals, rounded
    __extension__ typedef unsigned __int128 TWide;
    const TWide exact = static_cast<TWide>(mantissa) * Powers[decimals];
    if (shift <= 0) {
        scaled = static_cast<std::uint64_t>(exact << -shift);  // below 1e18: fits
    } else if (shift >= 100) {
        scaled = 0;  // below half a unit of the last place
    } else {
        scaled = static_cast<std::uint64_t>(exact >> shift);
        const TWide rest = exact - (static_cast<TWide>(scaled) << shift);
        const TWide half = static_cast<TWide>(1) << (shift - 1);
        if (rest > half || (rest == half && (scaled & 1))) ++scaled;
    }
    if (scaled == 0) {  // also a negative value that rounds to zero
        out += '0';
        return;
    }
    // The digits from the right, two at a time; the fraction's trailing zeros left out.
    static constexpr char Pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char buf[32];
    char* end = buf + sizeof buf;
    char* p = end;
    std::uint64_t whole = scaled / Powers[decimals];
    std::uint32_t fraction = static_cast<std::uint32_t>(scaled % Powers[decimals]);
    if (fraction) {
        int places = decimals;
        while (fraction % 10 == 0) {
            fraction /= 10;
            --places;
        }
        for (; places >= 2; places -= 2) {
            p -= 2;
            std::memcpy(p, Pairs + 2 * (fraction % 100), 2);
            fraction /= 100;
        }
        if (places) *--p = static_cast<char>('0' + fraction);
        *--p = '.';
    }
    while (whole >= 10) {
        p -= 2;
        std::memcpy(p, Pairs + 2 * (whole % 100), 2);
        whole /= 100;
    }
    if (whole || p == end || *p == '.') *--p = static_cast<char>('0' + whole);
    if (bits >> 63) *--p = '-';
    out.append(p, end);
}

inline void Int(std::string& out, long long value) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, ec == std::errc() ? end : buf);
}

// A reference to an object: "N 0 R".
inline void Ref(std::string& out, int object) {
    Int(out, object);
    out += " 0 R";
}

// Four hexadecimal digits, capitals: a CID or a UTF-16 unit.
inline void Hex4(std::string& out, unsigned value) {
    static const char digits[] = "0123456789ABCDEF";
    const char hex[4] = {digits[(value >> 12) & 15], digits[(value >> 8) & 15], digits[(value >> 4) & 15],
                         digits[value & 15]};
    out.append(hex, 4);
}

// A colour and the operator that sets it ("rg" to fill, "RG" to stroke), on a line of its own.
inline void Color(std::string& out, TColor rgb, const char* op) {
    Num(out, ((rgb >> 16) & 0xFF) / 255.0, 4);
    out += ' ';
    Num(out, ((rgb >> 8) & 0xFF) / 255.0, 4);
    out += ' ';
    Num(out, (rgb & 0xFF) / 255.0, 4);
    out += ' ';
    out += op;
    out += '\n';
}

// A text string for the document information: UTF-16BE with its byte order mark, in hex.
void TextString(std::string& out, const std::string& utf8);

// The data deflated (zlib format) at the given level, 1 (fastest) to 12. Throws EEngineError.
std::string Deflate(std::string_view data, int level);
// The same into a buffer of the process, without an allocation: valid until the next call.
std::string_view DeflateInPlace(std::string_view data, int level);

}  // namespace pdf

// Writes a PDF's objects through a write callback: numbers them, keeps their offsets, and writes
// the cross-reference table and trailer at the end. Bytes are gathered in a buffer and handed on
// in pieces of about 64 KiB; a large stream goes on as it is, without a copy. After a failed
// write nothing more is written (the offsets are still counted), and CheckWrites throws.
class TPdfObjectWriter {
public:
    // The buffer is memory the process keeps from file to file.
    TPdfObjectWriter(TPdfWriteFunc write, void* closure);
    ~TPdfObjectWriter();
    TPdfObjectWriter(const TPdfObjectWriter&) = delete;
    TPdfObjectWriter& operator=(const TPdfObjectWriter&) = delete;

    // The bytes written so far: where the next byte goes in the file.
    size_t Position() const { return Written + Pending.size(); }
    // The bytes not yet handed on: an object's body is appended here between BeginObject and
    // EndObject, the file's header before the first object.
    std::string& Buffer() { return Pending; }

    // A new object number; its object is written later, in any order.
    int NewObject() {
        Offsets.push_back(0);
        return static_cast<int>(Offsets.size() - 1);
    }
    // Starts the object: its body follows in Buffer(), then EndObject.
    void BeginObject(int object) {
        Offsets[static_cast<size_t>(object)] = Position();
        pdf::Int(Pending, object);
        Pending += " 0 obj\n";
    }
    void EndObject() {
        Pending += "endobj\n";
        if (Pending.size() >= (1 << 16)) Flush();
    }
    // A stream object: the dictionary's entries (without Length) and the data as it is stored.
    void StreamObject(int object, std::string_view entries, std::string_view data);

    // The cross-reference table and the trailer naming the catalog and the document
    // information; the file is then complete and handed on whole. `now` and `pages` go into the
    // file's identifier.
    void Finish(int catalog, int info, std::time_t now, size_t pages);

    bool Failed() const { return WriteFailed; }
    // Throws EEngineError when a write failed.
    void CheckWrites() const;

private:
    void Send(const char* data, size_t size);
    void Flush() {
        Send(Pending.data(), Pending.size());
        Pending.clear();
    }

    TPdfWriteFunc Write;
    void* Closure;
    bool WriteFailed = false;
    std::string Pending;
    size_t Written = 0;              // bytes handed to the callback
    std::vector<size_t> Offsets{0};  // by object number; 0 is the free list's head
};
