#include "TPdfFonts.h"

#include <fontconfig/fontconfig.h>
#include <hb-subset.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-font.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "../../platform/TCHandle.h"
#include "../../engine/TEngineError.h"
#include "../cairo/TPainter.h"
#include "TPdfObjects.h"
#include "TPdfOutlines.h"
#include "../../engine/TTextMeasurer.h"

using namespace pdf;

namespace {

std::uint16_t Be16(const char* p) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(p[0]) << 8) | static_cast<unsigned char>(p[1]));
}

// The tables of a face a CID-keyed TrueType font program in a PDF uses: the outlines and their
// metrics. The content names glyphs by CID and maps them to the program's glyphs itself, so the
// character map, glyph names and layout tables stay out, and the subsetter does not work through
// them (a CJK face's character map alone costs more than the rest of a subset).
hb_blob_t* OutlineTable(hb_face_t*, hb_tag_t tag, void* user) {
    switch (tag) {
        case HB_TAG('h', 'e', 'a', 'd'):
        case HB_TAG('h', 'h', 'e', 'a'):
        case HB_TAG('h', 'm', 't', 'x'):
        case HB_TAG('m', 'a', 'x', 'p'):
        case HB_TAG('l', 'o', 'c', 'a'):
        case HB_TAG('g', 'l', 'y', 'f'):
        case HB_TAG('O', 'S', '/', '2'):
            return hb_face_reference_table(static_cast<hb_face_t*>(user), tag);
        default: return hb_blob_get_empty();
    }
}

TPdfFace* MakeFace(hb_face_t* face, const std::string& psName) {
    // The writer embeds TrueType outlines; a face of CFF outlines would print blank.
    hb_blob_t* glyf = hb_face_reference_table(face, HB_TAG('g', 'l', 'y', 'f'));
    const bool truetype = hb_blob_get_length(glyf) > 0;
    hb_blob_destroy(glyf);
    if (!truetype) throw EEngineError("无法生成 PDF: 字体 " + psName + " 不是 TrueType 轮廓，无法嵌入");
    auto* f = new TPdfFace;
    f->Face = hb_face_reference(face);
    f->Outlines = hb_face_create_for_tables(OutlineTable, hb_face_reference(face),
                                            [](void* user) { hb_face_destroy(static_cast<hb_face_t*>(user)); });
    hb_face_set_upem(f->Outlines, hb_face_get_upem(face));
    hb_face_set_glyph_count(f->Outlines, hb_face_get_glyph_count(face));
    f->Upem = std::max(1u, hb_face_get_upem(face));
    f->Metrics = hb_font_create(face);
    hb_font_set_scale(f->Metrics, static_cast<int>(f->Upem), static_cast<int>(f->Upem));
    std::string name;
    for (char c : psName)
        if (c > 0x20 && c < 0x7F && !std::strchr("()<>[]{}/%#", c)) name += c;
    f->PsName = name.empty() ? "Font" : name;
    auto scale = [&](double v) { return static_cast<int>(v * 1000.0 / f->Upem); };
    hb_font_extents_t extents{};
    hb_font_get_h_extents(f->Metrics, &extents);
    f->Ascent = scale(extents.ascender);
    f->Descent = scale(extents.descender);
    hb_position_t cap = 0;
    f->CapHeight = hb_ot_metrics_get_position(f->Metrics, HB_OT_METRICS_TAG_CAP_HEIGHT, &cap) ? scale(cap) : f->Ascent;
    hb_blob_t* head = hb_face_reference_table(face, HB_TAG('h', 'e', 'a', 'd'));
    unsigned length = 0;
    const char* data = hb_blob_get_data(head, &length);
    if (data && length >= 44) {
        for (int i = 0; i < 4; ++i) f->Box[i] = scale(static_cast<std::int16_t>(Be16(data + 36 + 2 * i)));
    } else {
        f->Box[0] = 0, f->Box[1] = f->Descent, f->Box[2] = 1000, f->Box[3] = f->Ascent;
    }
    hb_blob_destroy(head);
    return f;
}

// The size of the em of a font's pattern as pango's cairo fonts scale it: the pixel size, through
// the pattern's matrices; 0 when the pattern has no pixel size.
double PatternFontSize(FcPattern* pattern) {
    double size = 0;
    if (FcPatternGetDouble(pattern, FC_PIXEL_SIZE, 0, &size) != FcResultMatch) return 0;
    FcMatrix matrix;
    FcMatrixInit(&matrix);
    FcMatrix* each = nullptr;
    for (int i = 0; FcPatternGetMatrix(pattern, FC_MATRIX, i, &each) == FcResultMatch; ++i)
        FcMatrixMultiply(&matrix, &matrix, each);
    return std::hypot(-matrix.yx * size, matrix.yy * size);
}

// The faces of the process by font file and index, and pango's fonts by object (each kept
// referenced, so that its address names it for good).
class TFaceRegistry {
public:
    static TFaceRegistry& Instance() {
        static TFaceRegistry registry;
        return registry;
    }

    const TRunFont& For(PangoFont* font) {
        auto it = Fonts.find(font);
        if (it != Fonts.end()) return it->second;
        TRunFont run;
        FcPattern* pattern = PANGO_IS_FC_FONT(font) ? pango_fc_font_get_pattern(PANGO_FC_FONT(font)) : nullptr;
        FcChar8* file = nullptr;
        int index = 0;
        FcBool embolden = FcFalse;
        FcChar8* psName = nullptr;
        if (pattern) {
            FcPatternGetString(pattern, FC_FILE, 0, &file);
            FcPatternGetInteger(pattern, FC_INDEX, 0, &index);
            FcPatternGetBool(pattern, FC_EMBOLDEN, 0, &embolden);
            FcPatternGetString(pattern, FC_POSTSCRIPT_NAME, 0, &psName);
        }
        hb_font_t* hbFont = pango_font_get_hb_font(font);
        hb_face_t* hbFace = hbFont ? hb_font_get_face(hbFont) : nullptr;
        if (!hbFace || hb_face_get_glyph_count(hbFace) == 0)
            throw EEngineError("无法生成 PDF: 字体 " + std::string(file ? reinterpret_cast<const char*>(file) : "?") +
                               " 无法读取");
        auto key = std::make_pair(std::string(file ? reinterpret_cast<const char*>(file) : ""), index);
        auto face = Faces.find(key);
        if (face == Faces.end()) {
            face = Faces.emplace(key, MakeFace(hbFace, psName ? reinterpret_cast<const char*>(psName) : "")).first;
            face->second->File = key.first;
        }
        run.Face = face->second;
        run.Embolden = embolden;
        // The size the glyphs are drawn at: the font matrix of the cairo font pango draws with,
        // which pango makes from the pattern's pixel size and matrix. Worked out from the pattern,
        // so that a PDF run never makes the cairo font (and FreeType's copy of the face).
        run.Size = pattern ? PatternFontSize(pattern) : 0;
        if (run.Size <= 0 && PANGO_IS_CAIRO_FONT(font)) {
            cairo_scaled_font_t* scaled = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(font));
            if (scaled) {
                cairo_matrix_t matrix;
                cairo_scaled_font_get_font_matrix(scaled, &matrix);
                run.Size = std::hypot(matrix.yx, matrix.yy);
            }
        }
        if (run.Size <= 0) {
            PangoFontDescription* desc = pango_font_describe_with_absolute_size(font);
            run.Size = static_cast<double>(pango_font_description_get_size(desc)) / PANGO_SCALE;
            pango_font_description_free(desc);
        }
        g_object_ref(font);
        return Fonts.emplace(font, run).first->second;
    }

private:
    std::map<std::pair<std::string, int>, TPdfFace*> Faces;
    std::unordered_map<PangoFont*, TRunFont> Fonts;
};

}  // namespace

const TRunFont& RunFontOf(PangoFont* font) { return TFaceRegistry::Instance().For(font); }

namespace {

// True once a subset of any face has been kept for later files of the process.
bool AnySubsetKept = false;

}  // namespace

namespace {

// The subset of a face with the glyphs a file uses, and the streams that carry it.
// outlines: the face's outlines read for this file alone, or null.
std::shared_ptr<const TFontProgram> MakeProgram(const TDocFont& font, hb_face_t* outlines) {
    TPdfFace& face = *font.Face;
    // The subset: the glyphs used, renumbered by the subsetter; a CID-to-glyph map leads the
    // content's CIDs to them.
    TCHandle<hb_subset_input_t, hb_subset_input_destroy> input(hb_subset_input_create_or_fail());
    if (!input) throw EEngineError("无法生成 PDF: 内存不足");
    hb_set_t* glyphSet = hb_subset_input_glyph_set(input.get());
    for (unsigned glyph : font.Glyphs) hb_set_add(glyphSet, glyph);
    hb_subset_input_set_flags(input.get(), HB_SUBSET_FLAGS_NO_HINTING);
    hb_set_t* drop = hb_subset_input_set(input.get(), HB_SUBSET_SETS_DROP_TABLE_TAG);
    for (hb_tag_t tag : {HB_TAG('G', 'S', 'U', 'B'), HB_TAG('G', 'P', 'O', 'S'), HB_TAG('G', 'D', 'E', 'F'),
                         HB_TAG('E', 'B', 'D', 'T'), HB_TAG('E', 'B', 'L', 'C'), HB_TAG('E', 'B', 'S', 'C'),
                         HB_TAG('v', 'h', 'e', 'a'), HB_TAG('v', 'm', 't', 'x'), HB_TAG('k', 'e', 'r', 'n'),
                         HB_TAG('g', 'a', 's', 'p'), HB_TAG('B', 'A', 'S', 'E'), HB_TAG('J', 'S', 'T', 'F'),
                         HB_TAG('D', 'S', 'I', 'G'), HB_TAG('V', 'D', 'M', 'X'), HB_TAG('h', 'd', 'm', 'x'),
                         HB_TAG('L', 'T', 'S', 'H'), HB_TAG('P', 'C', 'L', 'T'), HB_TAG('m', 'o', 'r', 'x'),
                         HB_TAG('c', 'm', 'a', 'p'), HB_TAG('p', 'o', 's', 't'), HB_TAG('n', 'a', 'm', 'e')})
        hb_set_add(drop, tag);
    hb_face_t* source = outlines ? outlines : face.Prepared ? face.Prepared : face.Outlines;
    TCHandle<hb_subset_plan_t, hb_subset_plan_destroy> plan(hb_subset_plan_create_or_fail(source, input.get()));
    input.reset();
    TCHandle<hb_face_t, hb_face_destroy> subset(plan ? hb_subset_plan_execute_or_fail(plan.get()) : nullptr);
    if (!subset) throw EEngineError("无法生成 PDF: 无法嵌入字体 " + face.PsName);
    const hb_map_t* newGlyphs = hb_subset_plan_old_to_new_glyph_mapping(plan.get());
    std::string cidToGid;
    cidToGid.reserve(font.Glyphs.size() * 2);
    for (unsigned glyph : font.Glyphs) {
        hb_codepoint_t g = hb_map_get(newGlyphs, glyph);
        if (g == HB_MAP_VALUE_INVALID) g = 0;
        cidToGid += static_cast<char>((g >> 8) & 0xFF);
        cidToGid += static_cast<char>(g & 0xFF);
    }
    plan.reset();
    std::string fontData;
    {
        const TCHandle<hb_blob_t, hb_blob_destroy> blob(hb_face_reference_blob(subset.get()));
        unsigned length = 0;
        const char* bytes = hb_blob_get_data(blob.get(), &length);
        fontData.assign(bytes ? bytes : "", bytes ? length : 0);
    }
    subset.reset();

    // The subset's tag: six capitals from the glyphs it holds.
    std::uint64_t hash = 1469598103934665603ULL;
    for (unsigned glyph : font.Glyphs) hash = (hash ^ glyph) * 1099511628211ULL;
    std::string name;
    for (int i = 0; i < 6; ++i, hash /= 26) name += static_cast<char>('A' + hash % 26);
    name += '+';
    name += face.PsName;

    auto program = std::make_shared<TFontProgram>();
    program->Name = name;
    // Widths: a full em is the default; the others in runs of consecutive CIDs.
    std::string& widths = program->Widths;
    for (size_t cid = 0; cid < font.Glyphs.size();) {
        if (face.Width(font.Glyphs[cid]) == 1000) {
            ++cid;
            continue;
        }
        Int(widths, static_cast<long long>(cid));
        widths += " [";
        for (bool first = true; cid < font.Glyphs.size() && face.Width(font.Glyphs[cid]) != 1000; ++cid, first = false) {
            if (!first) widths += ' ';
            Num(widths, face.Width(font.Glyphs[cid]));
        }
        widths += "] ";
    }
    program->FontLength = fontData.size();
    program->FontFile = Deflate(fontData, 1);
    program->CidToGid = Deflate(cidToGid, 1);

    // The text of each CID, for search, copy and extraction.
    std::string cmap =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    std::vector<size_t> mapped;
    for (size_t cid = 1; cid < font.Texts.size(); ++cid)
        if (!font.Texts[cid].empty()) mapped.push_back(cid);
    for (size_t start = 0; start < mapped.size(); start += 100) {
        size_t end = std::min(mapped.size(), start + 100);
        Int(cmap, static_cast<long long>(end - start));
        cmap += " beginbfchar\n";
        for (size_t k = start; k < end; ++k) {
            cmap += '<';
            Hex4(cmap, static_cast<unsigned>(mapped[k]));
            cmap += "> <";
            glong count = 0;
            const std::string& text = font.Texts[mapped[k]];
            gunichar2* utf16 = g_utf8_to_utf16(text.data(), static_cast<glong>(text.size()), nullptr, &count, nullptr);
            for (glong i = 0; utf16 && i < count; ++i) Hex4(cmap, utf16[i]);
            if (!utf16 || count == 0) Hex4(cmap, 0xFFFD);
            g_free(utf16);
            cmap += ">\n";
        }
        cmap += "endbfchar\n";
    }
    cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    program->ToUnicode = Deflate(cmap, 1);
    return program;
}

// The font dictionaries of a font as drawn (or emboldened), its CID font and its descriptor.
// metrics: a font at the face's units that has the outlines of the file's glyphs.
void WriteFontObjects(TPdfObjectWriter& objects, TDocFont& font, int object, const std::string& name,
                      const std::string& widths, int file, int map, int toUnicode, bool bold, hb_font_t* metrics) {
    TPdfFace& face = *font.Face;
    int ascent = face.Ascent, descent = face.Descent, capHeight = face.CapHeight;
    int box[4] = {face.Box[0], face.Box[1], face.Box[2], face.Box[3]};
    if (bold) {
        // The emboldened outlines' extents: each grows by a 24th of an em to the right and up.
        double extent[4] = {1e9, 1e9, -1e9, -1e9};
        const double unit = 1000.0 / face.Upem, grow = 1000.0 / 24;
        const std::vector<unsigned>& glyphs = font.GlyphIds();
        for (size_t cid = 1; cid < glyphs.size(); ++cid) {
            hb_glyph_extents_t e{};
            if (!font.Bold[cid] || !hb_font_get_glyph_extents(metrics, glyphs[cid], &e) || e.width == 0)
                continue;
            extent[0] = std::min(extent[0], e.x_bearing * unit);
            extent[1] = std::min(extent[1], (e.y_bearing + e.height) * unit);
            extent[2] = std::max(extent[2], (e.x_bearing + e.width) * unit + grow);
            extent[3] = std::max(extent[3], e.y_bearing * unit + grow);
        }
        if (extent[0] <= extent[2]) {
            for (int i = 0; i < 4; ++i) box[i] = static_cast<int>(extent[i]);
            ascent = capHeight = box[3];
            descent = box[1];
        }
    }
    int cidFont = objects.NewObject(), descriptor = objects.NewObject();
    std::string& out = objects.Buffer();
    const std::string fontName = bold ? name + ",Bold" : name;

    objects.BeginObject(object);
    out += "<< /Type /Font /Subtype /Type0 /BaseFont /";
    out += fontName;
    out += " /Encoding /Identity-H /DescendantFonts [";
    Ref(out, cidFont);
    out += "] /ToUnicode ";
    Ref(out, toUnicode);
    out += " >>\n";
    objects.EndObject();

    objects.BeginObject(cidFont);
    out += "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /";
    out += fontName;
    out += " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor ";
    Ref(out, descriptor);
    out += " /CIDToGIDMap ";
    Ref(out, map);
    out += " /DW 1000 /W [";
    out += widths;
    out += "] >>\n";
    objects.EndObject();

    objects.BeginObject(descriptor);
    out += "<< /Type /FontDescriptor /FontName /";
    out += fontName;
    out += " /Flags 4 /FontBBox [";
    for (int i = 0; i < 4; ++i) {
        if (i) out += ' ';
        Int(out, box[i]);
    }
    out += "] /ItalicAngle 0 /Ascent ";
    Int(out, ascent);
    out += " /Descent ";
    Int(out, descent);
    out += " /CapHeight ";
    Int(out, capHeight);
    out += " /StemV 80 /FontFile2 ";
    Ref(out, file);
    out += " >>\n";
    objects.EndObject();
}

}  // namespace

TDocFont& TPdfFontSet::FontOf(TPdfFace* face) {
    auto it = Fonts.find(face);
    if (it != Fonts.end()) return it->second;
    TDocFont& font = Fonts[face];
    font.Face = face;
    font.Resource = "F" + std::to_string(Fonts.size());
    font.BoldResource = font.Resource + "B";
    Order.push_back(&font);
    return font;
}

TDocFont* TPdfFontSet::SharedOf(TPdfFace* face) {
    auto chosen = Chosen.find(face);
    if (chosen == Chosen.end()) return nullptr;
    const TDocFont* kept = chosen->second.get();
    auto it = SharedFonts.find(kept);
    if (it != SharedFonts.end()) return &it->second;
    TDocFont& font = SharedFonts[kept];
    font.Face = kept->Face;
    font.Program = kept->Program;
    font.Kept = chosen->second;
    font.Bold.assign(kept->Glyphs.size(), false);
    font.Resource = "S" + std::to_string(SharedFonts.size());
    font.BoldResource = font.Resource + "B";
    Order.push_back(&font);
    return &font;
}

// Which kept subset each face of the document is drawn from: the one of which the document
// uses the largest share of glyphs, when that share is at least 85 %; otherwise none, and the
// document's own subset is the only one.
void TPdfFontSet::ChooseKeptSubsets(const TPageModel& model, TTextMeasurer& measurer) {
    Chosen.clear();
    // The first file of a process has none to choose from: its texts are not placed twice.
    if (!AnySubsetKept) return;
    // The glyphs of each face with kept subsets that the document draws, each once. (Glyphs past
    // 0xFFFF stand for characters no face has; no subset holds them.)
    struct TUsed {
        std::vector<unsigned> Glyphs;
        std::vector<bool> Seen = std::vector<bool>(0x10000);
    };
    std::map<TPdfFace*, TUsed> used;
    for (const auto& page : model.Pages)
        for (const auto& item : page.Items) {
            if (!item.Is<TTextItem>()) continue;
            TTextPlacement place = PlaceText(item, item.AsText(), measurer);
            // The lines drawn: all of a wrapped layout, or the one line.
            std::vector<GSList*> lines;
            if (place.Layout) {
                for (GSList* l = pango_layout_get_lines_readonly(place.Layout); l; l = l->next)
                    lines.push_back(static_cast<PangoLayoutLine*>(l->data)->runs);
            } else if (place.Line) {
                lines.push_back(place.Line->Runs);
            }
            for (GSList* runs : lines) {
                for (GSList* r = runs; r; r = r->next) {
                    auto* run = static_cast<PangoGlyphItem*>(r->data);
                    TPdfFace* face = RunFontOf(run->item->analysis.font).Face;
                    if (face->Kept.empty()) continue;
                    TUsed& glyphs = used[face];
                    for (int i = 0; i < run->glyphs->num_glyphs; ++i) {
                        const unsigned glyph = run->glyphs->glyphs[i].glyph;
                        if (glyph > 0xFFFF || glyphs.Seen[glyph]) continue;
                        glyphs.Seen[glyph] = true;
                        glyphs.Glyphs.push_back(glyph);
                    }
                }
            }
        }
    for (auto& [face, drawn] : used) {
        const std::vector<unsigned>& glyphs = drawn.Glyphs;
        double best = 0.85;
        size_t bestIndex = face->Kept.size();
        for (size_t k = 0; k < face->Kept.size(); ++k) {
            const TDocFont& kept = *face->Kept[k];
            size_t hits = 0;
            for (unsigned g : glyphs) hits += kept.CidOf.count(g);
            const double share = static_cast<double>(hits) / static_cast<double>(std::max<size_t>(1, kept.Glyphs.size() - 1));
            if (share >= best) {
                best = share;
                bestIndex = k;
            }
        }
        if (bestIndex == face->Kept.size()) continue;
        std::rotate(face->Kept.begin(), face->Kept.begin() + static_cast<long>(bestIndex),
                    face->Kept.begin() + static_cast<long>(bestIndex) + 1);
        Chosen[face] = face->Kept.front();
    }
}

void TPdfFontSet::Write(TPdfObjectWriter& objects) {
    for (TDocFont* font : Order) WriteFont(objects, *font);
}

void TPdfFontSet::WriteFont(TPdfObjectWriter& objects, TDocFont& font) {
    if (!font.Object && !font.BoldObject) return;
    TPdfFace& face = *font.Face;
    // A face subset again and again (a mass run) is prepared for the subsetter once. One subset
    // once (a single run's) is made from just the outlines it takes, read from the file, rather
    // than picked from the whole mapped file; the emboldened glyphs' extents come from them too.
    TCHandle<hb_face_t, hb_face_destroy> outlines;
    if (!font.Program) {
        if (!face.Prepared && ++face.Subsets >= 2) face.Prepared = hb_subset_preprocess(face.Outlines);
        if (!face.Prepared && !face.File.empty())
            outlines.reset(CompactOutlines(face.Face, face.Outlines, face.File, font.Glyphs));
    }
    TCHandle<hb_font_t, hb_font_destroy> outlineMetrics(outlines && font.BoldObject ? hb_font_create(outlines.get()) : nullptr);
    if (outlineMetrics) hb_font_set_scale(outlineMetrics.get(), static_cast<int>(face.Upem), static_cast<int>(face.Upem));
    hb_font_t* metrics = outlineMetrics ? outlineMetrics.get() : face.Metrics;
    std::shared_ptr<const TFontProgram> program = font.Program ? font.Program : MakeProgram(font, outlines.get());
    int file = objects.NewObject(), map = objects.NewObject(), toUnicode = objects.NewObject();
    if (font.Object)
        WriteFontObjects(objects, font, font.Object, program->Name, program->Widths, file, map, toUnicode, false,
                         metrics);
    if (font.BoldObject)
        WriteFontObjects(objects, font, font.BoldObject, program->Name, program->Widths, file, map, toUnicode, true,
                         metrics);
    objects.StreamObject(file, "/Filter /FlateDecode /Length1 " + std::to_string(program->FontLength),
                         program->FontFile);
    objects.StreamObject(map, "/Filter /FlateDecode", program->CidToGid);
    objects.StreamObject(toUnicode, "/Filter /FlateDecode", program->ToUnicode);
    // A subset of a face this file did not draw from a kept one is kept for the files after it
    // (of a bounded number of glyphs: the file of a whole mass run would make later files large).
    bool sharing = false;
    for (const auto& [kept, used] : SharedFonts) sharing = sharing || used.Face == &face;
    if (!font.Program && !sharing && font.Glyphs.size() <= 1500) {
        auto kept = std::make_shared<TDocFont>(std::move(font));  // the file is done with it
        kept->Program = program;
        face.Kept.insert(face.Kept.begin(), kept);
        AnySubsetKept = true;
        if (face.Kept.size() > 4) face.Kept.pop_back();
    }
}
