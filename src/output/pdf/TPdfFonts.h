// The fonts of the PDF writer: the faces pango draws with, as a PDF embeds them (made once per
// process, with their widths and font descriptors), and each file's fonts: CID-keyed TrueType
// subsets made by HarfBuzz's subsetter, with their widths and a ToUnicode map. A mass run's
// documents of one kind share most of their glyphs, so a face keeps its last subsets, and a later
// document that uses most of one embeds it as it is.
#pragma once

#include <hb.h>

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "../../engine/TPageModel.h"

typedef struct _PangoFont PangoFont;
class TPdfObjectWriter;
class TTextMeasurer;
struct TDocFont;

// A font file's face as the PDF embeds it: made once per process, kept for its lifetime.
struct TPdfFace {
    hb_face_t* Face = nullptr;      // pango's, referenced
    hb_face_t* Outlines = nullptr;  // the tables a PDF's font program needs, for the subsetter
    hb_face_t* Prepared = nullptr;  // the subsetter's preprocessed face, made for the second subset
    hb_font_t* Metrics = nullptr;   // at the face's own units
    std::string File;               // the font file, for the outlines of a first subset
    int Subsets = 0;
    unsigned Upem = 1000;
    std::string PsName;
    // The font descriptor's numbers, in thousandths of an em.
    int Ascent = 0, Descent = 0, CapHeight = 0;
    int Box[4] = {0, 0, 0, 0};
    // By glyph id, thousandths of an em; negative: not yet known. In blocks of 256 glyphs made as
    // they are first used: a CJK face's ids run to tens of thousands, of which a file uses a few
    // hundred, and one array over all of them would be a quarter of a megabyte written through.
    std::vector<std::unique_ptr<std::array<double, 256>>> Widths;
    // Subsets kept from earlier files, most recently used first, with their glyphs and their
    // deflated streams: a mass run's documents of one kind share most of their glyphs (the
    // layout's fixed texts), so a later document that uses most of a kept subset embeds it as it
    // is, with a small subset of its own for the glyphs it lacks.
    std::vector<std::shared_ptr<TDocFont>> Kept;

    // The glyph's advance, thousandths of an em to three places, as the file's widths give it.
    double Width(unsigned glyph) {
        const unsigned block = glyph / 256;
        if (block >= Widths.size()) Widths.resize(block + 1);
        if (!Widths[block]) {
            Widths[block] = std::make_unique<std::array<double, 256>>();
            Widths[block]->fill(-1);
        }
        double& w = (*Widths[block])[glyph % 256];
        if (w < 0) {
            hb_position_t advance = hb_font_get_glyph_h_advance(Metrics, glyph);
            w = std::round(advance * 1000.0 / Upem * 1000) / 1000;
        }
        return w;
    }
};

// A font pango shaped a run with: its face, the size it is drawn at, and whether it is emboldened.
struct TRunFont {
    TPdfFace* Face = nullptr;
    double Size = 0;  // report pixels per em
    bool Embolden = false;
};

// The face and size of a font pango shaped with; faces are made once per process, by font file
// and index. Throws EEngineError for a face that cannot be read or embedded.
const TRunFont& RunFontOf(PangoFont* font);

// A subset as a file embeds it: its name and its deflated streams.
struct TFontProgram {
    std::string Name;       // tag+PostScript name
    std::string FontFile;   // the subset, deflated
    size_t FontLength = 0;  // its length undeflated
    std::string CidToGid;   // deflated
    std::string ToUnicode;  // deflated
    std::string Widths;     // the CID font's /W array, between its brackets
};

// A face as one PDF uses it: its glyphs by the CIDs the content gives them (1, 2, ... in the order
// of first use) and the text each stands for.
struct TDocFont {
    TPdfFace* Face = nullptr;
    // The font as drawn, and as drawn emboldened: one font program and CIDs, two fonts whose
    // descriptors give the outlines' extents as drawn (0 until used).
    int Object = 0, BoldObject = 0;
    std::string Resource, BoldResource;
    std::vector<bool> Bold{false};  // CID -> drawn emboldened
    // A kept subset's program (see TPdfFace::Kept): the same in every file that embeds it.
    std::shared_ptr<const TFontProgram> Program;
    // A file's font drawn from a kept subset: the subset's glyphs, CIDs and texts are the kept
    // subset's own (none of them change), the file has its own objects and bold flags.
    std::shared_ptr<const TDocFont> Kept;
    std::unordered_map<unsigned, unsigned> CidOf;   // glyph id -> CID
    std::vector<unsigned> Glyphs{0};                // CID -> glyph id; CID 0 is .notdef
    std::vector<std::string> Texts{std::string()};  // CID -> UTF-8

    const std::vector<unsigned>& GlyphIds() const { return Kept ? Kept->Glyphs : Glyphs; }
    // The CID of a glyph a kept subset holds; nullptr for a glyph it does not hold.
    const unsigned* KeptCid(unsigned glyph) const {
        auto it = Kept->CidOf.find(glyph);
        return it == Kept->CidOf.end() ? nullptr : &it->second;
    }
    // The glyph's CID, given on first use; a kept subset's font is asked only for glyphs it holds.
    unsigned Cid(unsigned glyph) {
        if (Kept) return Kept->CidOf.at(glyph);
        auto [it, added] = CidOf.try_emplace(glyph, static_cast<unsigned>(Glyphs.size()));
        if (added) {
            Glyphs.push_back(glyph);
            Texts.emplace_back();
            Bold.push_back(false);
        }
        return it->second;
    }
    // Whether the text of the CID is still to be given (a program made already has its own).
    bool NeedsText(unsigned cid) const { return !Program && Texts[cid].empty(); }
};

// The fonts of one PDF file: a subset of its own for each face it draws with, and the kept
// subsets its documents draw from. Fonts are written when the file is finished.
class TPdfFontSet {
public:
    // The file's own font of the face, made on first use.
    TDocFont& FontOf(TPdfFace* face);
    // The kept subset the document draws the face from, as this file has it; nullptr for none.
    TDocFont* SharedOf(TPdfFace* face);
    // Chooses, for each face of the document, the kept subset it draws from (before its pages).
    void ChooseKeptSubsets(const TPageModel& model, TTextMeasurer& measurer);
    // Whether the document draws from a kept subset (as ChooseKeptSubsets chose).
    bool DrawsFromKeptSubsets() const { return !Chosen.empty(); }
    // Writes every font used (its font dictionaries, descriptors and program), in the order of
    // first use.
    void Write(TPdfObjectWriter& objects);

private:
    void WriteFont(TPdfObjectWriter& objects, TDocFont& font);

    std::map<TPdfFace*, TDocFont> Fonts;
    std::map<const TDocFont*, TDocFont> SharedFonts;        // by the kept subset
    std::map<TPdfFace*, std::shared_ptr<TDocFont>> Chosen;  // the document's kept subset by face
    // Both kinds in the order the pages first draw with them, the order they are written in: the
    // same document makes the same file whatever the addresses of its faces.
    std::vector<TDocFont*> Order;
};
