// The PDF streams the program writes are deflated by libdeflate, whole (src/engine/TWholeDeflate).
//
// cairo starts each stream of a PDF with zlib's deflateInit and has no setting for how it is
// compressed. The executable therefore provides deflateInit_, deflate and deflateEnd itself: its
// definitions come before zlib's for every library the program loads, cairo's among them. A stream
// started with deflateInit is a whole-buffer stream; every other stream (one started with
// deflateInit2, as a gzip writer does) goes on to zlib's own functions, found behind these. The
// output is an ordinary zlib stream that every PDF reader reads.
//
// The definitions live in the executable alone, not in a library the tests link; the link exports
// them (see CMakeLists.txt).
#include <dlfcn.h>
#include <zlib.h>

#include "../engine/TWholeDeflate.h"

namespace {

// zlib's function of the same name: the next definition after the executable's.
template <typename TFunction>
TFunction* Zlib(const char* name) {
    return reinterpret_cast<TFunction*>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int deflateInit_(z_streamp stream, int /*level*/, const char* version, int streamSize) {
    return WholeDeflateInit(stream, version, streamSize);
}

extern "C" int deflate(z_streamp stream, int flush) {
    if (IsWholeDeflateStream(stream)) return WholeDeflate(stream, flush);
    static auto* zlibDeflate = Zlib<int(z_streamp, int)>("deflate");
    return zlibDeflate ? zlibDeflate(stream, flush) : Z_STREAM_ERROR;
}

extern "C" int deflateEnd(z_streamp stream) {
    if (IsWholeDeflateStream(stream)) return WholeDeflateEnd(stream);
    static auto* zlibDeflateEnd = Zlib<int(z_streamp)>("deflateEnd");
    return zlibDeflateEnd ? zlibDeflateEnd(stream) : Z_STREAM_ERROR;
}
