// The outlines a subset takes, read from the font file: a subset made from them is the subset made
// from the whole face, composites and all.
#include <gtest/gtest.h>
#include <glib.h>
#include <hb-subset.h>

#include <string>
#include <vector>

#include "output/pdf/TPdfOutlines.h"
#include "platform/TCHandle.h"

namespace {

using TFace = TCHandle<hb_face_t, hb_face_destroy>;

// The blob handle lets go on return, but the face holds its own reference to the blob, so the
// mapped bytes live as long as the face. The index picks a face inside a collection. A path that
// cannot be opened gives an empty blob, and so a face without glyphs rather than an error here.
TFace OpenFace(const std::string& path, unsigned index) {
    TCHandle<hb_blob_t, hb_blob_destroy> blob(hb_blob_create_from_file(path.c_str()));
    return TFace(hb_face_create(blob.get(), index));
}

// Returns the subset's whole font file as bytes, or an empty string when the subsetter fails,
// which the caller has to check before comparing.
std::string SubsetBytes(hb_face_t* source, const std::vector<unsigned>& glyphs) {
    TCHandle<hb_subset_input_t, hb_subset_input_destroy> input(hb_subset_input_create_or_fail());
    // The input takes glyph ids, not characters. It is a set, so a glyph listed twice counts once,
    // and a composite's components are added by the subsetter itself.
    for (unsigned glyph : glyphs) hb_set_add(hb_subset_input_glyph_set(input.get()), glyph);
    hb_subset_input_set_flags(input.get(), HB_SUBSET_FLAGS_NO_HINTING);
    TFace subset(hb_subset_or_fail(source, input.get()));
    if (!subset) return {};
    TCHandle<hb_blob_t, hb_blob_destroy> blob(hb_face_reference_blob(subset.get()));
    unsigned length = 0;
    // The pointer belongs to the blob, so the bytes are copied into the string before the handle
    // releases it.
    const char* data = hb_blob_get_data(blob.get(), &length);
    return std::string(data ? data : "", length);
}

// A composite glyph: its outline's count of contours is negative.
bool IsComposite(hb_face_t* face, unsigned glyph) {
    // Reads the TrueType tables directly, so the face needs head, loca and glyf, and the glyph
    // must be one of the face's own: entry glyph + 1 of loca is read too.
    TCHandle<hb_blob_t, hb_blob_destroy> head(hb_face_reference_table(face, HB_TAG('h', 'e', 'a', 'd')));
    TCHandle<hb_blob_t, hb_blob_destroy> loca(hb_face_reference_table(face, HB_TAG('l', 'o', 'c', 'a')));
    TCHandle<hb_blob_t, hb_blob_destroy> glyf(hb_face_reference_table(face, HB_TAG('g', 'l', 'y', 'f')));
    const auto* h = reinterpret_cast<const unsigned char*>(hb_blob_get_data(head.get(), nullptr));
    const auto* l = reinterpret_cast<const unsigned char*>(hb_blob_get_data(loca.get(), nullptr));
    const auto* g = reinterpret_cast<const unsigned char*>(hb_blob_get_data(glyf.get(), nullptr));
    auto at = [&](unsigned i) {
        // Byte 51 of head is the low byte of the loca format. Format 0 stores big-endian 16-bit
        // offsets halved, so bytes 01 02 are 258 and mean offset 516; the other format stores full
        // 32-bit offsets.
        return h[51] == 0 ? 2u * ((l[2 * i] << 8) | l[2 * i + 1])
                          : (unsigned(l[4 * i]) << 24) | (l[4 * i + 1] << 16) | (l[4 * i + 2] << 8) | l[4 * i + 3];
    };
    // Equal offsets mean a glyph without an outline, such as a space, which has no byte to look
    // at. Otherwise the first byte is the high half of the signed contour count, and its top bit
    // is the sign: -1 is stored as FF FF.
    return at(glyph + 1) > at(glyph) && (g[at(glyph)] & 0x80);
}

struct TCase {
    const char* Path;
    unsigned Index;
    const char* Text;
};

}  // namespace

TEST(TPdfOutlinesTest, SubsetOfTheCompactOutlinesIsTheSubsetOfTheWholeFace) {
    // Liberation's accented letters are composites; UMing's second face of its collection sits
    // past the first in the file.
    const TCase cases[] = {
        {"/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf", 0, "Aéñ Åç 12"},
        {"/usr/share/fonts/truetype/arphic/uming.ttc", 1, "账户对账单 基金"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Path);
        TFace face = OpenFace(c.Path, c.Index);
        // Stops here when the font is not installed, since a missing file opens as a face with no
        // glyphs.
        ASSERT_GT(hb_face_get_glyph_count(face.get()), 1u);
        TCHandle<hb_font_t, hb_font_destroy> font(hb_font_create(face.get()));
        std::vector<unsigned> glyphs;
        bool composite = false;
        for (const char* p = c.Text; *p;) {
            const gunichar ch = g_utf8_get_char(p);
            p = g_utf8_next_char(p);
            hb_codepoint_t glyph = 0;
            // A character the font lacks is left out, and the count below makes sure that enough
            // remain to compare.
            if (!hb_font_get_nominal_glyph(font.get(), ch, &glyph)) continue;
            glyphs.push_back(glyph);
            composite = composite || IsComposite(face.get(), glyph);
        }
        ASSERT_GE(glyphs.size(), 5u);
        if (c.Index == 0) {
            EXPECT_TRUE(composite) << "the case needs a composite glyph";
        }

        // The handle takes over the returned face and destroys it at the end of the round.
        TFace compact(CompactOutlines(face.get(), face.get(), c.Path, glyphs));
        ASSERT_TRUE(compact);
        const std::string whole = SubsetBytes(face.get(), glyphs);
        ASSERT_FALSE(whole.empty());
        // Bytes are compared, not just glyph counts, so a component missing from the compact
        // outlines would show as a difference.
        EXPECT_EQ(SubsetBytes(compact.get(), glyphs), whole);
        // The emboldened glyphs' extents come from the compact outlines too.
        TCHandle<hb_font_t, hb_font_destroy> compactFont(hb_font_create(compact.get()));
        for (unsigned glyph : glyphs) {
            hb_glyph_extents_t a{}, b{};
            hb_font_get_glyph_extents(font.get(), glyph, &a);
            hb_font_get_glyph_extents(compactFont.get(), glyph, &b);
            EXPECT_EQ(a.x_bearing, b.x_bearing);
            EXPECT_EQ(a.y_bearing, b.y_bearing);
            EXPECT_EQ(a.width, b.width);
            EXPECT_EQ(a.height, b.height);
        }
    }
}

TEST(TPdfOutlinesTest, UnreadableFileGivesNoCompactFace) {
    const std::string path = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
    TFace face = OpenFace(path, 0);
    // The face is good and only the path is wrong, so the null result comes from the file. The
    // second check turns this round: a readable path with a face that has no bytes.
    EXPECT_FALSE(TFace(CompactOutlines(face.get(), face.get(), "/nonexistent/font.ttf", {36})));
    // A face not made from a file's bytes has no offsets to read at.
    TFace empty(hb_face_create(hb_blob_get_empty(), 0));
    EXPECT_FALSE(TFace(CompactOutlines(empty.get(), empty.get(), path, {36})));
}
