// GBK text: its double-byte structure and the conversion to and from UTF-8.
#include <gtest/gtest.h>

#include <glib.h>

#include <string>
#include <string_view>

#include "data/UGbk.h"

namespace {

// True when text is well-formed UTF-8 (no surrogates, no overlong forms).
bool IsValidUtf8(std::string_view text) {
    // A NUL byte is a character of its own here; GLib's check would stop at it.
    for (size_t start = 0;;) {
        const size_t nul = text.find('\0', start);
        const std::string_view piece = text.substr(start, nul == std::string_view::npos ? nul : nul - start);
        if (!g_utf8_validate(piece.data(), static_cast<gssize>(piece.size()), nullptr)) return false;
        if (nul == std::string_view::npos) return true;
        start = nul + 1;
    }
}

TEST(Gbk, LeadBytesAreJudgedFromTheStart) {
    // 中 D6 D0, then "a", then D0 D6 (a different character): byte 2 and 4 are second bytes.
    const std::string text = "\xd6\xd0" "a" "\xd0\xd6" "\x81";
    struct {
        size_t Index;
        bool Lead;
    } cases[] = {{0, true}, {1, false}, {2, false}, {3, true}, {4, false}, {5, false}, {6, false}, {99, false}};
    for (const auto& c : cases) EXPECT_EQ(IsGbkLeadByteAt(text, c.Index), c.Lead) << c.Index;
    // A run of lead bytes pairs up from the start, whatever the bytes are.
    EXPECT_TRUE(IsGbkLeadByteAt("\xb0\xb0\xb0\xb0", 2));
    EXPECT_FALSE(IsGbkLeadByteAt("\xb0\xb0\xb0\xb0", 1));
}

TEST(Gbk, ConvertsBothWays) {
    struct {
        const char* Gbk;
        const char* Utf8;
    } cases[] = {
        {"", ""},
        {"abc 123,\"", "abc 123,\""},
        {"\xd6\xd0\xce\xc4", "中文"},
        {"\xd5\xc5\xc8\xfd", "张三"},
        {"\xa3\xa4\xa1\xa2", "￥、"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GbkToUtf8(c.Gbk), c.Utf8);
        EXPECT_EQ(Utf8ToGbk(c.Utf8), c.Gbk);
    }
}

TEST(Gbk, CodesOutsideTheBasicTableStillDecode) {
    EXPECT_EQ(GbkToUtf8("\x80"), "€");          // the code page's single-byte euro
    EXPECT_EQ(GbkToUtf8("\xa2\xe3"), "€");      // the double-byte euro
    EXPECT_EQ(GbkToUtf8("\xfe\x50"), "⺁");
    EXPECT_EQ(GbkToUtf8("\xaa\xa1"), "\xee\x80\x80");  // user-defined area: private use U+E000
}

TEST(Gbk, InvalidBytesBecomeReplacementCharacters) {
    const std::string R = "\xef\xbf\xbd";
    struct {
        std::string Gbk;
        std::string Utf8;
    } cases[] = {
        {"\xff", R},
        {"a\xff" "b", "a" + R + "b"},
        {"a\x81", "a" + R},                     // a lead byte cut off at the end
        {"\x81\x22x", R + "\"x"},               // a lead byte before a byte that cannot follow it
        {"\xd6\xd0\xff\xd6\xd0", "中" + R + "中"},
        {"\x81\x30", R + "0"},                  // an unfinished four-byte sequence
    };
    for (const auto& c : cases) EXPECT_EQ(GbkToUtf8(c.Gbk), c.Utf8);
}

TEST(Gbk, CharactersGbkLacksAreWrittenAsTheReaderReadsThemAndBrokenUtf8AsQuestionMarks) {
    // The four-byte codes of GB18030 and the user-defined areas round-trip.
    for (const std::string text : {"a😀b", "欧阳䶮", "𠀀𪚥", "\uE000\uE765"}) EXPECT_EQ(GbkToUtf8(Utf8ToGbk(text)), text);
    EXPECT_EQ(Utf8ToGbk("𠀀"), "\x95\x32\x82\x36");
    EXPECT_EQ(Utf8ToGbk("x\xe4" "ab"), "x?ab");  // a broken UTF-8 sequence takes nothing after it
    EXPECT_EQ(Utf8ToGbk("\xff"), "?");
}

TEST(Gbk, AnyBytesGiveValidUtf8) {
    // Every byte value in every position, including lone and doubled lead bytes.
    std::string bytes;
    for (int a = 0; a < 256; ++a) {
        bytes += static_cast<char>(a);
        bytes += static_cast<char>(255 - a);
        bytes += static_cast<char>((a * 7) & 0xFF);
    }
    EXPECT_TRUE(IsValidUtf8(GbkToUtf8(bytes)));
    EXPECT_TRUE(IsValidUtf8(GbkToUtf8(std::string(100000, '\x81'))));
    EXPECT_EQ(GbkToUtf8(std::string(100000, '\x81')).size(), 50000u * 3);
}

}  // namespace
