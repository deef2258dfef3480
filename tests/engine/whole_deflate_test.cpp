// The whole-buffer deflate behind the program's PDF streams, read back with zlib itself.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>

#include "TestSupport.h"
#include "engine/TWholeDeflate.h"

namespace {

// Page text that compresses well and bytes that hardly do, as a PDF holds both.
std::string Sample(size_t size) {
    std::string text;
    std::mt19937 random(7);
    while (text.size() < size) {
        text += "BT 9 0 0 -9 364.421875 137.65625 Tm /f-1-1 1 Tf <00010002000300040005>Tj ET\n";
        for (int i = 0; i < 64; ++i) text += static_cast<char>(random());
    }
    text.resize(size);
    return text;
}

struct TPieces {
    const char* Name;
    size_t Size;     // input bytes
    size_t InPiece;  // bytes a deflate call is given without a flush (0: all with Z_FINISH)
    size_t OutRoom;  // room for output a call
};

// As cairo uses it: pieces without a flush, then Z_FINISH until the stream's end.
std::string DeflateInPieces(const std::string& in, const TPieces& p, z_stream& s) {
    EXPECT_EQ(WholeDeflateInit(&s, ZLIB_VERSION, sizeof(z_stream)), Z_OK);
    size_t at = 0;
    if (p.InPiece > 0) {
        for (; at < in.size(); at += p.InPiece) {
            s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + at));
            s.avail_in = static_cast<uInt>(std::min(p.InPiece, in.size() - at));
            EXPECT_EQ(WholeDeflate(&s, Z_NO_FLUSH), Z_OK);
            EXPECT_EQ(s.avail_in, 0u);
        }
    } else {
        s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        s.avail_in = static_cast<uInt>(in.size());
    }
    std::string out;
    std::string room(p.OutRoom, '\0');
    int rc = Z_OK;
    for (int calls = 0; rc == Z_OK && calls < 10'000'000; ++calls) {
        s.next_out = reinterpret_cast<Bytef*>(room.data());
        s.avail_out = static_cast<uInt>(room.size());
        rc = WholeDeflate(&s, Z_FINISH);
        out.append(room.data(), room.size() - s.avail_out);
    }
    EXPECT_EQ(rc, Z_STREAM_END);
    return out;
}

}  // namespace

TEST(WholeDeflate, AnyPiecesGiveOneZlibStreamThatInflatesToTheInput) {
    const TPieces cases[] = {
        {"nothing", 0, 16384, 16384},
        {"one byte", 1, 1, 16384},
        {"cairo's 16 KB buffers", 200'000, 16384, 16384},
        {"odd pieces, output a byte at a time", 50'000, 777, 1},
        {"all with Z_FINISH, little room", 100'000, 0, 7},
    };
    for (const TPieces& p : cases) {
        SCOPED_TRACE(p.Name);
        const std::string in = Sample(p.Size);
        z_stream s{};
        const std::string z = DeflateInPieces(in, p, s);
        std::string back;
        ASSERT_TRUE(testsupport::InflateZlib(z, &back));
        EXPECT_EQ(back, in);
        ASSERT_GE(z.size(), 2u);
        EXPECT_EQ(static_cast<unsigned char>(z[0]), 0x78);  // a zlib stream that says: fastest level
        EXPECT_EQ(static_cast<unsigned char>(z[1]), 0x01);
        EXPECT_EQ(s.total_in, in.size());
        EXPECT_EQ(s.total_out, z.size());
        EXPECT_EQ(s.adler, adler32(1, reinterpret_cast<const Bytef*>(in.data()), static_cast<uInt>(in.size())));
        EXPECT_TRUE(IsWholeDeflateStream(&s));
        EXPECT_EQ(WholeDeflateEnd(&s), Z_OK);
        EXPECT_FALSE(IsWholeDeflateStream(&s));
    }
}

// What zlib refuses is refused, and zlib's own functions refuse such a stream: a caller that needs
// more than a whole buffer gets an error, never a wrong stream.
TEST(WholeDeflate, RefusesWhatAWholeBufferCannotDoAndZlibRefusesIt) {
    z_stream s{};
    EXPECT_EQ(WholeDeflateInit(&s, "0.9", sizeof(z_stream)), Z_VERSION_ERROR);
    EXPECT_EQ(WholeDeflateInit(&s, ZLIB_VERSION, sizeof(z_stream) - 8), Z_VERSION_ERROR);

    ASSERT_EQ(WholeDeflateInit(&s, ZLIB_VERSION, sizeof(z_stream)), Z_OK);
    EXPECT_EQ(WholeDeflate(&s, Z_NO_FLUSH), Z_BUF_ERROR);  // nothing to take
    std::string in = Sample(1000), room(64, '\0');
    s.next_in = reinterpret_cast<Bytef*>(in.data());
    s.avail_in = static_cast<uInt>(in.size());
    EXPECT_EQ(WholeDeflate(&s, Z_SYNC_FLUSH), Z_STREAM_ERROR);
    EXPECT_EQ(s.avail_in, in.size());  // nothing was taken
    EXPECT_EQ(deflateReset(&s), Z_STREAM_ERROR);
    EXPECT_EQ(deflateParams(&s, 9, Z_DEFAULT_STRATEGY), Z_STREAM_ERROR);
    EXPECT_EQ(deflateEnd(&s), Z_STREAM_ERROR);  // zlib's: the stream stays ours
    EXPECT_TRUE(IsWholeDeflateStream(&s));

    s.next_out = reinterpret_cast<Bytef*>(room.data());
    s.avail_out = 0;
    EXPECT_EQ(WholeDeflate(&s, Z_FINISH), Z_BUF_ERROR);  // no room: no progress
    s.avail_out = static_cast<uInt>(room.size());
    EXPECT_EQ(WholeDeflate(&s, Z_FINISH), Z_OK);  // more to come
    s.next_in = reinterpret_cast<Bytef*>(in.data());
    s.avail_in = 1;
    EXPECT_EQ(WholeDeflate(&s, Z_FINISH), Z_STREAM_ERROR);  // input after the finish
    EXPECT_EQ(WholeDeflateEnd(&s), Z_DATA_ERROR);           // ended before all was handed out
    EXPECT_FALSE(IsWholeDeflateStream(&s));
    EXPECT_EQ(WholeDeflate(&s, Z_FINISH), Z_STREAM_ERROR);

    z_stream zlibStream{};
    ASSERT_EQ(deflateInit2(&zlibStream, 6, Z_DEFLATED, MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    EXPECT_FALSE(IsWholeDeflateStream(&zlibStream));
    EXPECT_EQ(WholeDeflateEnd(&zlibStream), Z_STREAM_ERROR);
    EXPECT_EQ(deflateEnd(&zlibStream), Z_OK);
}
