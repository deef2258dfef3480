// Deflate for the PDF streams cairo writes, done by libdeflate on the whole stream at once.
//
// cairo deflates every stream of a PDF (page contents, font subsets, pictures) through zlib's
// deflateInit/deflate/deflateEnd, at zlib's default level, and has no setting for it. A document's
// own font subsets make up most of its PDF, and zlib spent a third of a document's CPU time on
// them. libdeflate compresses a whole buffer at once, at its fastest level about twice as fast as
// zlib's fastest and into smaller output (a two-page statement: 146 KB, against 150 KB from zlib's
// fastest level and 140 KB from its default).
//
// The stream keeps zlib's interface: a z_stream started here takes its input through any number
// of deflate calls without a flush, and hands out one ordinary zlib stream (RFC 1950) from the
// deflate call with Z_FINISH on, in as many calls as the caller's output room needs. A flush in
// between (Z_SYNC_FLUSH and the like) cannot be served by a whole-buffer compressor and is refused
// with Z_STREAM_ERROR. zlib's own functions refuse such a stream too (its allocator fields stay
// empty), so a caller that mixes them in gets an error, never a wrong stream.
//
// The executable puts these behind zlib's names (src/app/UPdfDeflate.cpp); here they keep names
// of their own, so that the tests can call them beside the real zlib.
#pragma once

#include <zlib.h>

// As deflateInit(stream, level): the level is not used (libdeflate's fastest level is).
int WholeDeflateInit(z_streamp stream, const char* version, int streamSize) noexcept;
// Whether the stream was started by WholeDeflateInit and not yet ended.
bool IsWholeDeflateStream(z_streamp stream) noexcept;
// As deflate: Z_NO_FLUSH takes the input, Z_FINISH compresses it all and hands out the result.
int WholeDeflate(z_streamp stream, int flush) noexcept;
// As deflateEnd: Z_OK, or Z_DATA_ERROR when the stream had not handed out all of its output.
int WholeDeflateEnd(z_streamp stream) noexcept;
