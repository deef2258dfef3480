// The outlines of a face that one subset needs, read from the font file. pango's faces are the
// whole font files mapped into memory; the subsetter reading a few hundred glyphs scattered over a
// CJK face's outline table through that mapping brings in the pages around each of them (the
// kernel maps a fault's neighbours too), megabytes per face. Read with pread instead, only the
// glyphs' own bytes are in memory.
#pragma once

#include <hb.h>

#include <string>
#include <vector>

// A face whose outline table ('glyf' and its 'loca') holds just the given glyphs, the notdef glyph
// and the glyphs their composites are made of, at their own glyph ids, the glyphs' bytes as the
// file has them; every other table comes from outlines. face is pango's face of the file at path,
// whose table offsets lead to the file's bytes. nullptr when the face's tables are not laid out
// as expected or the file cannot be read: the caller then subsets outlines as it is.
hb_face_t* CompactOutlines(hb_face_t* face, hb_face_t* outlines, const std::string& path,
                           const std::vector<unsigned>& glyphs);
