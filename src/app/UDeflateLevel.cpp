// The deflate level of the PDFs the program writes.
//
// cairo deflates every PDF stream (page contents, font subsets, pictures) at zlib's default level
// and has no setting for it. A document's own subsets of its fonts make up most of its PDF and
// compress poorly whatever the level, so the default level spends a third of a document's CPU
// time for a file 7 % smaller than the fastest level makes (a two-page statement: 140 KB against
// 150 KB). That third is what decides how many documents a mass run writes per second.
//
// The program therefore provides deflateInit_ itself: the executable's definition comes before
// zlib's for every library the program loads, so cairo's streams start at the level below. Every
// other parameter is zlib's own default, and the output is an ordinary deflate stream that every
// PDF reader reads. The definition lives in the executable alone (not in a library the tests
// link), and the link exports it (see CMakeLists.txt).
#include <zlib.h>

namespace {
constexpr int PdfDeflateLevel = Z_BEST_SPEED;
constexpr int DefaultMemLevel = 8;  // zlib's own default (deflateInit uses it too)
}  // namespace

extern "C" int deflateInit_(z_streamp stream, int level, const char* version, int streamSize) {
    (void)level;
    return deflateInit2_(stream, PdfDeflateLevel, Z_DEFLATED, MAX_WBITS, DefaultMemLevel, Z_DEFAULT_STRATEGY,
                         version, streamSize);
}
