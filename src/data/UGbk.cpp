#include "data/UGbk.h"

#include <glib.h>
#include <iconv.h>

#include <cerrno>

namespace {

constexpr bool IsTrailByte(unsigned char b) { return b >= 0x40 && b <= 0xFE && b != 0x7F; }

const char Replacement[] = "\xEF\xBF\xBD";  // U+FFFD
const char Euro[] = "\xE2\x82\xAC";         // U+20AC, what the GBK code page makes of byte 0x80

// One converter per direction and thread, opened on first use: a data-bound text converts its
// value on every print, so opening iconv each time would cost more than the conversion.
class TConverter {
public:
    TConverter(const char* to, const char* from) : Cd(iconv_open(to, from)) {}
    ~TConverter() {
        if (Valid()) iconv_close(Cd);
    }
    TConverter(const TConverter&) = delete;
    TConverter& operator=(const TConverter&) = delete;

    bool Valid() const { return Cd != reinterpret_cast<iconv_t>(-1); }

    // Converts as much of [in, in + inLeft) as it can, appending to out. Returns 0 when all was
    // converted, otherwise the errno of the stop (EILSEQ or EINVAL) with in/inLeft at the bad byte.
    int Convert(const char*& in, size_t& inLeft, std::string& out) {
        char buffer[1024];
        while (inLeft > 0) {
            char* src = const_cast<char*>(in);
            char* dst = buffer;
            size_t dstLeft = sizeof buffer;
            size_t r = iconv(Cd, &src, &inLeft, &dst, &dstLeft);
            out.append(buffer, sizeof buffer - dstLeft);
            in = src;
            if (r == static_cast<size_t>(-1)) {
                if (errno == E2BIG) continue;
                int err = errno;
                iconv(Cd, nullptr, nullptr, nullptr, nullptr);
                return err;
            }
        }
        return 0;
    }

private:
    iconv_t Cd;
};

// GB18030 rather than GBK: glibc's GBK table lacks the euro sign at A2E3, the vertical forms of
// row A6, the ideographic description characters of row A9, the FE50..FEA0 block and the user-
// defined areas, which job files carry; GB18030 decodes every two-byte code GBK does,
// to the same character, and those as well.
TConverter& FromGbk() {
    thread_local TConverter converter("UTF-8", "GB18030");
    return converter;
}

// GB18030 too, so that what the reader decodes can be written back: the rare ideographs (four
// bytes) and the user-defined areas (U+E000 on) as well as every GBK character, the same bytes.
TConverter& ToGbk() {
    thread_local TConverter converter("GB18030", "UTF-8");
    return converter;
}

}  // namespace

bool IsGbkLeadByteAt(std::string_view text, size_t i) {
    for (size_t pos = 0; pos < text.size() && pos <= i; pos += GbkCharLength(text, pos))
        if (pos == i) return GbkCharLength(text, pos) == 2;
    return false;
}

size_t GbkCharacterEnd(std::string_view text, size_t i) {
    auto digit = [&](size_t k) { return text[k] >= '0' && text[k] <= '9'; };
    if (IsGbkLeadByte(text[i]) && i + 3 < text.size() && digit(i + 1) && IsGbkLeadByte(text[i + 2]) && digit(i + 3))
        return i + 4;
    return i + GbkCharLength(text, i);
}

std::string GbkToUtf8(std::string_view gbk) {
    // ASCII is the same in both (most values are numbers, dates and codes): no converter for it.
    bool ascii = true;
    for (char c : gbk) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) return std::string(gbk);
    std::string out;
    out.reserve(gbk.size() + gbk.size() / 2);
    TConverter& converter = FromGbk();
    const char* in = gbk.data();
    size_t left = gbk.size();
    if (!converter.Valid()) {
        // No converter at all: keep ASCII, mark everything else as unreadable.
        for (; left > 0; ++in, --left)
            out += static_cast<unsigned char>(*in) < 0x80 ? std::string(1, *in) : std::string(Replacement);
        return out;
    }
    while (left > 0) {
        int err = converter.Convert(in, left, out);
        if (err == 0) break;
        unsigned char b = static_cast<unsigned char>(*in);
        size_t skip = 1;
        if (b == 0x80) {
            out += Euro;
        } else {
            out += Replacement;
            // A lead byte with a proper second byte is one unknown character, not two.
            if (IsGbkLeadByte(static_cast<char>(b)) && left >= 2 && IsTrailByte(static_cast<unsigned char>(in[1]))) skip = 2;
        }
        in += skip;
        left -= skip;
    }
    return out;
}

std::string Utf8ToGbk(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    TConverter& converter = ToGbk();
    const char* in = utf8.data();
    size_t left = utf8.size();
    if (!converter.Valid()) {
        for (; left > 0; ++in, --left) out += static_cast<unsigned char>(*in) < 0x80 ? *in : '?';
        return out;
    }
    while (left > 0) {
        int err = converter.Convert(in, left, out);
        if (err == 0) break;
        // Skip the character iconv stopped at, up to where the next one begins.
        const char* next = g_utf8_find_next_char(in, in + left);
        size_t skip = next ? static_cast<size_t>(next - in) : left;
        out += '?';
        in += skip;
        left -= skip;
    }
    return out;
}
