#include "TPdfWriter.h"

#include <fontconfig/fontconfig.h>
#include <hb-subset.h>
#include <hb.h>
#include <libdeflate.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-font.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <unistd.h>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "TCrashPoint.h"
#include "TEngineError.h"
#include "TOutputFile.h"
#include "TPainter.h"
#include "TTextMeasurer.h"

namespace {

constexpr double PointsPerPixel = 0.75;  // 72 / 96
constexpr double PointsPerTenthMm = 72.0 / 254.0;
constexpr double A4WidthPt = 595.28;
constexpr double A4HeightPt = 841.89;

// --- numbers and strings ------------------------------------------------------------------------

// A number as PDF writes it: fixed point, at most `decimals` places, no trailing zeros.
void Num(std::string& out, double value, int decimals = 3) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (ec != std::errc()) {
        out += '0';
        return;
    }
    char* last = end;
    if (std::find(buf, end, '.') != end) {
        while (last[-1] == '0') --last;
        if (last[-1] == '.') --last;
    }
    if (last - buf == 2 && buf[0] == '-' && buf[1] == '0') {  // -0
        out += '0';
        return;
    }
    out.append(buf, last);
}

void Int(std::string& out, long long value) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, ec == std::errc() ? end : buf);
}

void Ref(std::string& out, int object) {
    Int(out, object);
    out += " 0 R";
}

void Hex4(std::string& out, unsigned value) {
    static const char digits[] = "0123456789ABCDEF";
    out += digits[(value >> 12) & 15];
    out += digits[(value >> 8) & 15];
    out += digits[(value >> 4) & 15];
    out += digits[value & 15];
}

// A text string for the document information: UTF-16BE with its byte order mark, in hex.
void TextString(std::string& out, const std::string& utf8) {
    out += "<FEFF";
    glong count = 0;
    gunichar2* utf16 = g_utf8_to_utf16(utf8.c_str(), static_cast<glong>(utf8.size()), nullptr, &count, nullptr);
    for (glong i = 0; utf16 && i < count; ++i) Hex4(out, utf16[i]);
    g_free(utf16);
    out += '>';
}

void Color(std::string& out, TColor rgb, const char* op) {
    Num(out, ((rgb >> 16) & 0xFF) / 255.0, 4);
    out += ' ';
    Num(out, ((rgb >> 8) & 0xFF) / 255.0, 4);
    out += ' ';
    Num(out, (rgb & 0xFF) / 255.0, 4);
    out += ' ';
    out += op;
    out += '\n';
}

// --- deflate --------------------------------------------------------------------------------------

// One compressor per level for the whole process: allocating one costs more than deflating a page.
std::string Deflate(const std::string& data, int level) {
    static libdeflate_compressor* compressors[13] = {};
    libdeflate_compressor*& compressor = compressors[level];
    if (!compressor) compressor = libdeflate_alloc_compressor(level);
    if (!compressor) throw EEngineError("无法生成 PDF: 内存不足");
    std::string out;
    out.resize(libdeflate_zlib_compress_bound(compressor, data.size()));
    size_t size = libdeflate_zlib_compress(compressor, data.data(), data.size(), out.data(), out.size());
    if (size == 0) throw EEngineError("无法生成 PDF: 压缩失败");
    out.resize(size);
    return out;
}

// --- faces ------------------------------------------------------------------------------------------

std::uint16_t Be16(const char* p) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(p[0]) << 8) | static_cast<unsigned char>(p[1]));
}

// A font file's face as the PDF embeds it: made once per process, kept for its lifetime.
struct TPdfFace {
    hb_face_t* Face = nullptr;      // pango's, referenced
    hb_face_t* Outlines = nullptr;  // the tables a PDF's font program needs, for the subsetter
    hb_face_t* Prepared = nullptr;  // the subsetter's preprocessed face, made for the second subset
    hb_font_t* Metrics = nullptr;   // at the face's own units
    int Subsets = 0;
    unsigned Upem = 1000;
    std::string PsName;
    // The font descriptor's numbers, in thousandths of an em.
    int Ascent = 0, Descent = 0, CapHeight = 0;
    int Box[4] = {0, 0, 0, 0};
    std::vector<double> Widths;  // by glyph id, thousandths of an em; negative: not yet known
    // Subsets kept from earlier files, most recently used first, with their glyphs and their
    // deflated streams: a mass run's documents of one kind share most of their glyphs (the
    // layout's fixed texts), so a later document that uses most of a kept subset embeds it as it
    // is, with a small subset of its own for the glyphs it lacks.
    std::vector<std::shared_ptr<struct TDocFont>> Kept;

    double Width(unsigned glyph) {
        if (glyph >= Widths.size()) Widths.resize(glyph + 1, -1);
        double& w = Widths[glyph];
        if (w < 0) {
            hb_position_t advance = hb_font_get_glyph_h_advance(Metrics, glyph);
            w = std::round(advance * 1000.0 / Upem * 1000) / 1000;
        }
        return w;
    }
};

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

// A font pango shaped a run with: its face, the size it is drawn at, and whether it is emboldened.
struct TRunFont {
    TPdfFace* Face = nullptr;
    double Size = 0;  // report pixels per em
    bool Embolden = false;
};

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
        if (face == Faces.end())
            face = Faces.emplace(key, MakeFace(hbFace, psName ? reinterpret_cast<const char*>(psName) : "")).first;
        run.Face = face->second;
        run.Embolden = embolden;
        // The size the glyphs are drawn at: the font matrix of the cairo font pango draws with.
        run.Size = 0;
        if (PANGO_IS_CAIRO_FONT(font)) {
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

// --- a file's fonts -----------------------------------------------------------------------------

// A subset as a file embeds it: its name and its deflated streams.
struct TFontProgram {
    std::string Name;       // tag+PostScript name
    std::string FontFile;   // the subset, deflated
    size_t FontLength = 0;  // its length undeflated
    std::string CidToGid;   // deflated
    std::string ToUnicode;  // deflated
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
    // The face's shared subset (see TPdfFace::Shared): its program is the same in every file.
    std::shared_ptr<const TFontProgram> Program;
    std::unordered_map<unsigned, unsigned> CidOf;  // glyph id -> CID
    std::vector<unsigned> Glyphs{0};              // CID -> glyph id; CID 0 is .notdef
    std::vector<std::string> Texts{std::string()};  // CID -> UTF-8

    unsigned Cid(unsigned glyph) {
        auto [it, added] = CidOf.emplace(glyph, static_cast<unsigned>(Glyphs.size()));
        if (added) {
            Glyphs.push_back(glyph);
            Texts.emplace_back();
            Bold.push_back(false);
        }
        return it->second;
    }
};

// The JPEG's frame: size and colour components. False when it has none.
struct TJpegFrame {
    int Width = 0, Height = 0, Components = 0;
    bool Adobe = false;  // an Adobe marker: CMYK is stored inverted
};

bool ReadJpegFrame(const std::string& bytes, TJpegFrame& frame) {
    size_t i = 2;
    if (bytes.size() < 4 || static_cast<unsigned char>(bytes[0]) != 0xFF || static_cast<unsigned char>(bytes[1]) != 0xD8)
        return false;
    while (i + 4 <= bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) != 0xFF) return false;
        unsigned marker = static_cast<unsigned char>(bytes[i + 1]);
        if (marker == 0xFF) {
            ++i;
            continue;
        }
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            i += 2;
            continue;
        }
        size_t length = Be16(bytes.data() + i + 2);
        if (length < 2 || i + 2 + length > bytes.size()) return false;
        const char* body = bytes.data() + i + 4;
        if (marker == 0xEE && length >= 7 && std::memcmp(body, "Adobe", 5) == 0) frame.Adobe = true;
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            if (length < 8) return false;
            frame.Height = Be16(body + 1);
            frame.Width = Be16(body + 3);
            frame.Components = static_cast<unsigned char>(body[5]);
            return frame.Width > 0 && frame.Height > 0 &&
                   (frame.Components == 1 || frame.Components == 3 || frame.Components == 4);
        }
        if (marker == 0xDA) return false;
        i += 2 + length;
    }
    return false;
}

struct TImageEntry {
    std::shared_ptr<const void> Source;  // keeps the picture, so that its address stays its own
    int Object = 0;
    std::string Resource;
};

}  // namespace

// --- the file -------------------------------------------------------------------------------------

struct TPdfWriter::TState {
    TPdfWriteFunc Write = nullptr;
    void* Closure = nullptr;
    TTextMeasurer* Measurer = nullptr;
    bool Failed = false;
    bool Finished = false;
    TDocumentInfo Info;

    std::string Buffer;
    size_t Written = 0;             // bytes handed to the callback
    std::vector<size_t> Offsets{0};  // by object number; 0 is the free list's head

    int PagesObject = 0;
    std::vector<int> Kids;
    std::map<TPdfFace*, TDocFont> Fonts;
    std::map<const TDocFont*, TDocFont> SharedFonts;          // by the kept subset
    std::map<TPdfFace*, std::shared_ptr<TDocFont>> Chosen;    // the document's kept subset by face
    std::map<const void*, TImageEntry> Images;
    int ImageCount = 0;

    size_t Position() const { return Written + Buffer.size(); }
    int NewObject() {
        Offsets.push_back(0);
        return static_cast<int>(Offsets.size() - 1);
    }
    void BeginObject(int object) {
        Offsets[static_cast<size_t>(object)] = Position();
        Int(Buffer, object);
        Buffer += " 0 obj\n";
    }
    void EndObject() {
        Buffer += "endobj\n";
        if (Buffer.size() >= (1 << 16)) Flush();
    }
    // A stream object: the dictionary's entries (without Length) and the data as it is stored.
    void StreamObject(int object, const std::string& entries, const std::string& data) {
        BeginObject(object);
        Buffer += "<< ";
        Buffer += entries;
        Buffer += " /Length ";
        Int(Buffer, static_cast<long long>(data.size()));
        Buffer += " >>\nstream\n";
        if (data.size() >= (1 << 16)) {
            Flush();
            Send(data.data(), data.size());
        } else {
            Buffer += data;
        }
        Buffer += "\nendstream\n";
        EndObject();
    }
    void Send(const char* data, size_t size) {
        Written += size;
        if (Failed) return;
        while (size > 0) {
            unsigned piece = static_cast<unsigned>(std::min<size_t>(size, 1u << 30));
            if (!Write(Closure, reinterpret_cast<const unsigned char*>(data), piece)) {
                Failed = true;
                return;
            }
            data += piece;
            size -= piece;
        }
    }
    void Flush() {
        Send(Buffer.data(), Buffer.size());
        Buffer.clear();
    }
    void CheckWrites() const {
        if (Failed) throw EEngineError("无法生成 PDF: 写入失败");
    }

    TDocFont& FontOf(TPdfFace* face) {
        auto it = Fonts.find(face);
        if (it != Fonts.end()) return it->second;
        TDocFont& font = Fonts[face];
        font.Face = face;
        font.Resource = "F" + std::to_string(Fonts.size());
        font.BoldResource = font.Resource + "B";
        return font;
    }

    // The kept subset the document draws the face from, as this file has it; nullptr for none.
    TDocFont* SharedOf(TPdfFace* face) {
        auto chosen = Chosen.find(face);
        if (chosen == Chosen.end()) return nullptr;
        const TDocFont* kept = chosen->second.get();
        auto it = SharedFonts.find(kept);
        if (it != SharedFonts.end()) return &it->second;
        TDocFont& font = SharedFonts[kept];
        font = *kept;
        font.Object = font.BoldObject = 0;
        font.Bold.assign(font.Glyphs.size(), false);
        font.Resource = "S" + std::to_string(SharedFonts.size());
        font.BoldResource = font.Resource + "B";
        return &font;
    }
    void ChooseKeptSubsets(const TPageModel& model);

    int ImageOf(const TImageItem& image, std::string& resource);
    void WritePage(const TPageModel& model, const TPage& page);
    void WriteFont(TDocFont& font);
    void WriteFontObjects(TDocFont& font, int object, const std::string& name, int file, int map, int toUnicode,
                          bool bold);
};

namespace {

// What a page's content draws with, and the graphics state it has set. The content's coordinates
// are PDF points from the paper's top-left corner, y down (the page starts by turning the y axis);
// report pixels of the printable area are placed on the paper as the painter places them.
class TContent {
public:
    TContent(TPdfWriter::TState& file, TTextMeasurer& measurer, double left, double top)
        : File(file), Measurer(measurer), Left(left), Top(top) {}

    std::string Ops;
    std::map<std::string, int> Fonts, Images;  // resource name -> object

    void Fill(double x, double y, double w, double h, TColor color) {
        if (w <= 0 || h <= 0) return;
        SetFill(color);
        Rect(x, y, w, h);
        Ops += "f\n";
    }

    void Box(const TPageItem& item, const TBoxItem& box) {
        if (!box.NoFill) Fill(item.X, item.Y, item.W, item.H, box.FillColor);
        if (box.OutlineWidth <= 0 || item.W <= 0 || item.H <= 0) return;
        // The outline runs on pixel centres, as the painter draws it.
        double w = item.W - box.OutlineWidth, h = item.H - box.OutlineWidth;
        if (w <= 0 || h <= 0) {
            Fill(item.X, item.Y, item.W, item.H, box.OutlineColor);
            return;
        }
        SetStroke(box.OutlineColor);
        SetLineWidth(box.OutlineWidth * PointsPerPixel);
        double inset = box.OutlineWidth / 2.0;
        Rect(item.X + inset, item.Y + inset, w, h);
        Ops += "S\n";
    }

    void Image(const TPageItem& item, const TImageItem& image) {
        if (item.W <= 0 || item.H <= 0) return;
        std::string resource;
        int object = File.ImageOf(image, resource);
        if (!object) return;
        Images[resource] = object;
        Ops += "q ";
        Num(Ops, X(item.X + item.W) - X(item.X), 6);
        Ops += " 0 0 ";
        Num(Ops, Y(item.Y) - Y(item.Y + item.H), 6);
        Ops += ' ';
        Num(Ops, X(item.X), 6);
        Ops += ' ';
        Num(Ops, Y(item.Y + item.H), 6);
        Ops += " cm /";
        Ops += resource;
        Ops += " Do Q\n";
    }

    void Text(const TPageItem& item, const TTextItem& text) {
        TTextPlacement place = PlaceText(item, text, Measurer);
        if (!place.Layout && !place.Line) return;
        const bool clip = place.Clip;
        Scale = place.Scale;
        // The glyphs are narrowed by the coordinate system, as the painter narrows them: a stroke
        // that emboldens them is narrowed with them.
        const bool narrowed = Scale != 1;
        if (clip || narrowed) {
            Save();
            Ops += "q\n";
        }
        if (clip) {
            Rect(item.X, item.Y, item.W, item.H);
            Ops += "W n\n";
        }
        if (narrowed) {
            Num(Ops, Scale, 6);
            Ops += " 0 0 1 0 0 cm\n";
        }
        // The text's origin on the paper, as the painter's transformation puts it there.
        OriginX = PointsPerPixel * place.X + Left;
        OriginY = PointsPerPixel * place.Y + Top;
        SetFill(text.TextColor);
        Ops += "BT\n";
        TextState = {};
        LayoutText = place.Layout ? pango_layout_get_text(place.Layout) : place.Line->Text.c_str();
        TextColor = text.TextColor;
        if (place.Layout) {
            PangoLayoutIter* iter = pango_layout_get_iter(place.Layout);
            do {
                PangoRectangle logical;
                pango_layout_iter_get_line_extents(iter, nullptr, &logical);
                Line(pango_layout_iter_get_line_readonly(iter)->runs, logical.x, pango_layout_iter_get_baseline(iter));
            } while (pango_layout_iter_next_line(iter));
            pango_layout_iter_free(iter);
        } else {
            Line(place.Line->Runs, 0, 0);
        }
        Ops += "ET\n";
        if (TextState.Stroked) {
            Ops += "0 Tr\n";
        }
        for (const TMissing& box : Missing) {
            SetStroke(text.TextColor);
            SetLineWidth(box.Size * PointsPerPixel / 16);
            auto x = [&](double px) { return (PointsPerPixel * Scale * px + OriginX) / Scale; };
            auto y = [&](double px) { return PointsPerPixel * px + OriginY; };
            Num(Ops, x(box.X), 6);
            Ops += ' ';
            Num(Ops, y(box.Y), 6);
            Ops += ' ';
            Num(Ops, x(box.X + box.W) - x(box.X), 6);
            Ops += ' ';
            Num(Ops, y(box.Y + box.H) - y(box.Y), 6);
            Ops += " re S\n";
        }
        Missing.clear();
        if (clip || narrowed) {
            Ops += "Q\n";
            Restore();
        }
    }

private:
    struct TGraphics {
        bool HasFill = false, HasStroke = false;
        TColor FillColor = 0, StrokeColor = 0;
        double LineWidth = 1;
    };
    // A box drawn for a character no face has, in the text's report pixels.
    struct TMissing {
        double X, Y, W, H, Size;
    };
    std::vector<TMissing> Missing;
    struct TTextState {
        const std::string* Resource = nullptr;
        double Size = 0;
        bool Stroked = false;
    };

    // Positions on the paper are kept to 1/256 of a point, as cairo keeps them for the screen.
    static double Snap(double points) { return std::nearbyint(points * 256) / 256; }
    double X(double px) const { return Snap(Left + PointsPerPixel * px); }
    double Y(double px) const { return Snap(Top + PointsPerPixel * px); }

    void Rect(double x, double y, double w, double h) {
        const double left = X(x), top = Y(y);
        Num(Ops, left, 6);
        Ops += ' ';
        Num(Ops, top, 6);
        Ops += ' ';
        Num(Ops, X(x + w) - left, 6);
        Ops += ' ';
        Num(Ops, Y(y + h) - top, 6);
        Ops += " re ";
    }
    void SetFill(TColor color) {
        if (G.HasFill && G.FillColor == color) return;
        G.HasFill = true;
        G.FillColor = color;
        ::Color(Ops, color, "rg");
    }
    void SetStroke(TColor color) {
        if (G.HasStroke && G.StrokeColor == color) return;
        G.HasStroke = true;
        G.StrokeColor = color;
        ::Color(Ops, color, "RG");
    }
    void SetLineWidth(double width) {
        if (std::abs(G.LineWidth - width) < 1e-9) return;
        G.LineWidth = width;
        Num(Ops, width, 6);
        Ops += " w\n";
    }
    void Save() { Saved = G; }
    void Restore() { G = Saved; }

    // One line's runs (glyph items), the left end of its baseline at (x, y) pango units from the
    // text's origin.
    void Line(GSList* runs, int x, int y) {
        for (GSList* l = runs; l; l = l->next) {
            auto* run = static_cast<PangoGlyphItem*>(l->data);
            const TRunFont& font = TFaceRegistry::Instance().For(run->item->analysis.font);
            Run(run, font, x, y - run->y_offset);
            x += pango_glyph_string_get_width(run->glyphs);
        }
    }

    void Run(PangoGlyphItem* run, const TRunFont& font, int x, int y) {
        PangoGlyphString* glyphs = run->glyphs;
        TDocFont& own = File.FontOf(font.Face);
        TDocFont* shared = File.SharedOf(font.Face);
        const double size = font.Size;  // report pixels
        bool open = false, inString = false;
        // Chooses the font a glyph is shown in: the shared subset when it holds the glyph.
        auto select = [&](TDocFont& doc) {
            int& object = font.Embolden ? doc.BoldObject : doc.Object;
            if (!object) object = File.NewObject();
            const std::string& resource = font.Embolden ? doc.BoldResource : doc.Resource;
            Fonts[resource] = object;
            if (TextState.Resource == &resource && TextState.Size == size) return;
            if (open) Ops += inString ? ">] TJ\n" : "] TJ\n";
            inString = false;
            Ops += '/';
            Ops += resource;
            Ops += " 1 Tf\n";
            if (open) Ops += '[';
            TextState.Resource = &resource;
            TextState.Size = size;
        };
        // A face without a bold cut is emboldened as FreeType emboldens it: the outline grows by
        // a 24th of the size. Here a stroke of that width over the filled glyph.
        if (font.Embolden) {
            SetStroke(TextColor);
            SetLineWidth(size * PointsPerPixel / 24);
            if (!TextState.Stroked) {
                Ops += "2 Tr\n";
                TextState.Stroked = true;
            }
        } else if (TextState.Stroked) {
            Ops += "0 Tr\n";
            TextState.Stroked = false;
        }

        const double em = size * PointsPerPixel;  // the size on paper, in points
        const char* itemText = LayoutText + run->item->offset;
        const int itemLength = run->item->length;
        double pen = 0;  // where the previous glyph's width leaves the pen, points on paper
        int lineY = 0;
        int xpos = x;
        for (int i = 0; i < glyphs->num_glyphs; ++i) {
            const PangoGlyphInfo& info = glyphs->glyphs[i];
            PangoGlyph glyph = info.glyph;
            const int gxUnits = xpos + info.geometry.x_offset;
            const int gyUnits = y + info.geometry.y_offset;
            xpos += info.geometry.width;
            if (glyph == PANGO_GLYPH_EMPTY) continue;
            if ((glyph & PANGO_GLYPH_UNKNOWN_FLAG) || glyph > 0xFFFF) {
                // A character no face has: an empty box in its place, as on the screen.
                const double left = static_cast<double>(gxUnits) / PANGO_SCALE, width = info.geometry.width / double(PANGO_SCALE);
                const double base = static_cast<double>(gyUnits) / PANGO_SCALE;
                Missing.push_back({left + width * 0.15, base - size * 0.75, width * 0.7, size * 0.85, size});
                continue;
            }
            const double gx = Snap(PointsPerPixel * Scale * (static_cast<double>(gxUnits) / PANGO_SCALE) + OriginX);
            TDocFont& doc = shared && shared->CidOf.count(glyph) ? *shared : own;
            select(doc);
            if (!open || gyUnits != lineY) {
                if (open) Ops += inString ? ">] TJ\n" : "] TJ\n";
                Num(Ops, em, 6);
                Ops += " 0 0 ";
                Num(Ops, -em, 6);
                Ops += ' ';
                Num(Ops, gx / Scale, 6);
                Ops += ' ';
                Num(Ops, Snap(PointsPerPixel * (static_cast<double>(gyUnits) / PANGO_SCALE) + OriginY), 6);
                Ops += " Tm [";
                open = true;
                inString = false;
                pen = gx;
                lineY = gyUnits;
            }
            // The glyph goes where pango put it: the difference to where the previous glyph's
            // width left the pen is an adjustment in whole thousandths of the size (the pen keeps
            // the rounding, so it never adds up); below three thousandths it is left out.
            const long adjust = std::lround(-(gx - pen) / Scale / em * 1000);
            if (adjust <= -3 || adjust >= 3) {
                if (inString) Ops += '>';
                inString = false;
                Int(Ops, adjust);
                pen -= static_cast<double>(adjust) / 1000 * em * Scale;
            }
            if (!inString) Ops += '<';
            inString = true;
            unsigned cid = doc.Cid(glyph);
            if (font.Embolden) doc.Bold[cid] = true;
            Hex4(Ops, cid);
            pen += font.Face->Width(glyph) / 1000 * em * Scale;
            // The text this glyph stands for: its cluster's characters, given to the cluster's
            // first glyph.
            if (doc.Texts[cid].empty() && glyphs->log_clusters) {
                const int start = glyphs->log_clusters[i];
                if (i == 0 || glyphs->log_clusters[i - 1] != start) {
                    int end = itemLength;
                    for (int j = i + 1; j < glyphs->num_glyphs; ++j)
                        if (glyphs->log_clusters[j] != start) {
                            end = glyphs->log_clusters[j] > start ? glyphs->log_clusters[j] : end;
                            break;
                        }
                    if (end > start && start >= 0 && end <= itemLength)
                        doc.Texts[cid].assign(itemText + start, static_cast<size_t>(end - start));
                }
            }
        }
        if (open) Ops += inString ? ">] TJ\n" : "] TJ\n";
    }

    TPdfWriter::TState& File;
    TTextMeasurer& Measurer;
    const double Left, Top;  // the printable area's corner on the paper, points
    TGraphics G, Saved;
    TTextState TextState;
    const char* LayoutText = "";
    TColor TextColor = 0;
    double Scale = 1, OriginX = 0, OriginY = 0;
};

double PageWidthPt(const TPageModel& model) {
    return model.PaperWidth == 2100 ? A4WidthPt : model.PaperWidth * PointsPerTenthMm;
}
double PageHeightPt(const TPageModel& model) {
    return model.PaperLength == 2970 ? A4HeightPt : model.PaperLength * PointsPerTenthMm;
}

// Calls the overload that takes the variant's kind.
template <class... Ts>
struct TOverloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
TOverloaded(Ts...) -> TOverloaded<Ts...>;

}  // namespace

int TPdfWriter::TState::ImageOf(const TImageItem& image, std::string& resource) {
    const void* key = image.Bitmap ? static_cast<const void*>(image.Bitmap.get()) : image.Jpeg.get();
    if (!key) return 0;
    auto found = Images.find(key);
    if (found != Images.end()) {
        resource = found->second.Resource;
        return found->second.Object;
    }
    // Pictures of earlier documents are let go now and then, so a long run keeps few of them.
    if (Images.size() > 64) Images.clear();
    std::string entries = "/Type /XObject /Subtype /Image /Width ";
    std::string data;
    if (image.Bitmap) {
        const TBitmap& bmp = *image.Bitmap;
        if (bmp.Width <= 0 || bmp.Height <= 0) return 0;
        Int(entries, bmp.Width);
        entries += " /Height ";
        Int(entries, bmp.Height);
        entries += " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode";
        data = Deflate(std::string(bmp.Pixels.begin(), bmp.Pixels.end()), 6);
    } else {
        TJpegFrame frame;
        if (!ReadJpegFrame(image.Jpeg->Bytes, frame)) return 0;
        Int(entries, frame.Width);
        entries += " /Height ";
        Int(entries, frame.Height);
        entries += frame.Components == 1 ? " /ColorSpace /DeviceGray"
                   : frame.Components == 3 ? " /ColorSpace /DeviceRGB"
                                           : " /ColorSpace /DeviceCMYK";
        if (frame.Components == 4 && frame.Adobe) entries += " /Decode [1 0 1 0 1 0 1 0]";
        entries += " /BitsPerComponent 8 /Filter /DCTDecode";
        data = image.Jpeg->Bytes;
    }
    int object = NewObject();
    StreamObject(object, entries, data);
    TImageEntry entry;
    if (image.Bitmap) entry.Source = image.Bitmap;
    else entry.Source = image.Jpeg;
    entry.Object = object;
    entry.Resource = "I" + std::to_string(++ImageCount);
    resource = entry.Resource;
    Images.emplace(key, std::move(entry));
    return object;
}

// Which kept subset each face of the document is drawn from: the one of which the document
// uses the largest share of glyphs, when that share is at least 85 %; otherwise none, and the
// document's own subset is the only one.
void TPdfWriter::TState::ChooseKeptSubsets(const TPageModel& model) {
    Chosen.clear();
    std::map<TPdfFace*, std::vector<unsigned>> used;
    for (const auto& page : model.Pages)
        for (const auto& item : page.Items) {
            if (!item.Is<TTextItem>()) continue;
            TTextPlacement place = PlaceText(item, item.AsText(), *Measurer);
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
                    TPdfFace* face = TFaceRegistry::Instance().For(run->item->analysis.font).Face;
                    if (face->Kept.empty()) continue;
                    auto& glyphs = used[face];
                    for (int i = 0; i < run->glyphs->num_glyphs; ++i) glyphs.push_back(run->glyphs->glyphs[i].glyph);
                }
            }
        }
    for (auto& [face, glyphs] : used) {
        std::sort(glyphs.begin(), glyphs.end());
        glyphs.erase(std::unique(glyphs.begin(), glyphs.end()), glyphs.end());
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

void TPdfWriter::TState::WritePage(const TPageModel& model, const TPage& page) {
    const double height = PageHeightPt(model);
    TContent content(*this, *Measurer, model.LeftMargin * PointsPerTenthMm, model.TopMargin * PointsPerTenthMm);
    std::string& ops = content.Ops;
    ops.reserve(16384);
    // Points from the paper's top-left corner, y down.
    ops += "1 0 0 -1 0 ";
    Num(ops, height, 6);
    ops += " cm\n";
    for (size_t i = 0; i < page.Items.size(); ++i) {
        const TPageItem& item = page.Items[i];
        std::visit(TOverloaded{
                       [&](const TBandFill& fill) { content.Fill(item.X, item.Y, item.W, item.H, fill.Color); },
                       [&](const TBoxItem& box) { content.Box(item, box); },
                       [&](const TRuleItem& rule) {
                           content.Fill(item.X, item.Y, item.W, std::max(1, rule.Width), rule.Color);
                       },
                       [&](const TTextItem& text) {
                           if (text.Opaque && !GroundAlreadyThere(page.Items, i, text.GroundColor))
                               content.Fill(item.X, item.Y, item.W, item.H, text.GroundColor);
                           content.Text(item, text);
                       },
                       [&](const TImageItem& image) { content.Image(item, image); },
                   },
                   item.Content);
    }
    int contents = NewObject();
    StreamObject(contents, "/Filter /FlateDecode", Deflate(ops, 1));

    int object = NewObject();
    BeginObject(object);
    Buffer += "<< /Type /Page /Parent ";
    Ref(Buffer, PagesObject);
    Buffer += " /MediaBox [0 0 ";
    Num(Buffer, PageWidthPt(model));
    Buffer += ' ';
    Num(Buffer, height);
    Buffer += "] /Contents ";
    Ref(Buffer, contents);
    Buffer += " /Resources << /ProcSet [/PDF /Text /ImageB /ImageC]";
    auto dict = [&](const char* name, const std::map<std::string, int>& entries) {
        if (entries.empty()) return;
        Buffer += name;
        Buffer += " <<";
        for (const auto& [resource, ref] : entries) {
            Buffer += " /";
            Buffer += resource;
            Buffer += ' ';
            Ref(Buffer, ref);
        }
        Buffer += " >>";
    };
    dict(" /Font", content.Fonts);
    dict(" /XObject", content.Images);
    Buffer += " >> >>\n";
    EndObject();
    Kids.push_back(object);
}

void TPdfWriter::TState::WriteFontObjects(TDocFont& font, int object, const std::string& name, int file, int map,
                                          int toUnicode, bool bold) {
    TPdfFace& face = *font.Face;
    int ascent = face.Ascent, descent = face.Descent, capHeight = face.CapHeight;
    int box[4] = {face.Box[0], face.Box[1], face.Box[2], face.Box[3]};
    if (bold) {
        // The emboldened outlines' extents: each grows by a 24th of an em to the right and up.
        double extent[4] = {1e9, 1e9, -1e9, -1e9};
        const double unit = 1000.0 / face.Upem, grow = 1000.0 / 24;
        for (size_t cid = 1; cid < font.Glyphs.size(); ++cid) {
            hb_glyph_extents_t e{};
            if (!font.Bold[cid] || !hb_font_get_glyph_extents(face.Metrics, font.Glyphs[cid], &e) || e.width == 0)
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
    int cidFont = NewObject(), descriptor = NewObject();
    const std::string fontName = bold ? name + ",Bold" : name;

    BeginObject(object);
    Buffer += "<< /Type /Font /Subtype /Type0 /BaseFont /";
    Buffer += fontName;
    Buffer += " /Encoding /Identity-H /DescendantFonts [";
    Ref(Buffer, cidFont);
    Buffer += "] /ToUnicode ";
    Ref(Buffer, toUnicode);
    Buffer += " >>\n";
    EndObject();

    BeginObject(cidFont);
    Buffer += "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /";
    Buffer += fontName;
    Buffer += " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor ";
    Ref(Buffer, descriptor);
    Buffer += " /CIDToGIDMap ";
    Ref(Buffer, map);
    // Widths: a full em is the default; the others in runs of consecutive CIDs.
    Buffer += " /DW 1000 /W [";
    for (size_t cid = 0; cid < font.Glyphs.size();) {
        if (face.Width(font.Glyphs[cid]) == 1000) {
            ++cid;
            continue;
        }
        Int(Buffer, static_cast<long long>(cid));
        Buffer += " [";
        for (bool first = true; cid < font.Glyphs.size() && face.Width(font.Glyphs[cid]) != 1000; ++cid, first = false) {
            if (!first) Buffer += ' ';
            Num(Buffer, face.Width(font.Glyphs[cid]));
        }
        Buffer += "] ";
    }
    Buffer += "] >>\n";
    EndObject();

    BeginObject(descriptor);
    Buffer += "<< /Type /FontDescriptor /FontName /";
    Buffer += fontName;
    Buffer += " /Flags 4 /FontBBox [";
    for (int i = 0; i < 4; ++i) {
        if (i) Buffer += ' ';
        Int(Buffer, box[i]);
    }
    Buffer += "] /ItalicAngle 0 /Ascent ";
    Int(Buffer, ascent);
    Buffer += " /Descent ";
    Int(Buffer, descent);
    Buffer += " /CapHeight ";
    Int(Buffer, capHeight);
    Buffer += " /StemV 80 /FontFile2 ";
    Ref(Buffer, file);
    Buffer += " >>\n";
    EndObject();
}

namespace {

// The subset of a face with the glyphs a file uses, and the streams that carry it.
std::shared_ptr<const TFontProgram> MakeProgram(const TDocFont& font) {
    TPdfFace& face = *font.Face;
    // The subset: the glyphs used, renumbered by the subsetter; a CID-to-glyph map leads the
    // content's CIDs to them.
    hb_subset_input_t* input = hb_subset_input_create_or_fail();
    if (!input) throw EEngineError("无法生成 PDF: 内存不足");
    hb_set_t* glyphSet = hb_subset_input_glyph_set(input);
    for (unsigned glyph : font.Glyphs) hb_set_add(glyphSet, glyph);
    hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_NO_HINTING);
    hb_set_t* drop = hb_subset_input_set(input, HB_SUBSET_SETS_DROP_TABLE_TAG);
    for (hb_tag_t tag : {HB_TAG('G', 'S', 'U', 'B'), HB_TAG('G', 'P', 'O', 'S'), HB_TAG('G', 'D', 'E', 'F'),
                         HB_TAG('E', 'B', 'D', 'T'), HB_TAG('E', 'B', 'L', 'C'), HB_TAG('E', 'B', 'S', 'C'),
                         HB_TAG('v', 'h', 'e', 'a'), HB_TAG('v', 'm', 't', 'x'), HB_TAG('k', 'e', 'r', 'n'),
                         HB_TAG('g', 'a', 's', 'p'), HB_TAG('B', 'A', 'S', 'E'), HB_TAG('J', 'S', 'T', 'F'),
                         HB_TAG('D', 'S', 'I', 'G'), HB_TAG('V', 'D', 'M', 'X'), HB_TAG('h', 'd', 'm', 'x'),
                         HB_TAG('L', 'T', 'S', 'H'), HB_TAG('P', 'C', 'L', 'T'), HB_TAG('m', 'o', 'r', 'x'),
                         HB_TAG('c', 'm', 'a', 'p'), HB_TAG('p', 'o', 's', 't'), HB_TAG('n', 'a', 'm', 'e')})
        hb_set_add(drop, tag);
    // A face subset again and again (a mass run) is prepared for the subsetter once.
    if (!face.Prepared && ++face.Subsets >= 2) face.Prepared = hb_subset_preprocess(face.Outlines);
    hb_subset_plan_t* plan = hb_subset_plan_create_or_fail(face.Prepared ? face.Prepared : face.Outlines, input);
    hb_subset_input_destroy(input);
    hb_face_t* subset = plan ? hb_subset_plan_execute_or_fail(plan) : nullptr;
    if (!subset) {
        if (plan) hb_subset_plan_destroy(plan);
        throw EEngineError("无法生成 PDF: 无法嵌入字体 " + face.PsName);
    }
    const hb_map_t* newGlyphs = hb_subset_plan_old_to_new_glyph_mapping(plan);
    std::string cidToGid;
    cidToGid.reserve(font.Glyphs.size() * 2);
    for (unsigned glyph : font.Glyphs) {
        hb_codepoint_t g = hb_map_get(newGlyphs, glyph);
        if (g == HB_MAP_VALUE_INVALID) g = 0;
        cidToGid += static_cast<char>((g >> 8) & 0xFF);
        cidToGid += static_cast<char>(g & 0xFF);
    }
    hb_subset_plan_destroy(plan);
    hb_blob_t* blob = hb_face_reference_blob(subset);
    unsigned length = 0;
    const char* bytes = hb_blob_get_data(blob, &length);
    std::string fontData(bytes ? bytes : "", bytes ? length : 0);
    hb_blob_destroy(blob);
    hb_face_destroy(subset);

    // The subset's tag: six capitals from the glyphs it holds.
    std::uint64_t hash = 1469598103934665603ULL;
    for (unsigned glyph : font.Glyphs) hash = (hash ^ glyph) * 1099511628211ULL;
    std::string name;
    for (int i = 0; i < 6; ++i, hash /= 26) name += static_cast<char>('A' + hash % 26);
    name += '+';
    name += face.PsName;

    auto program = std::make_shared<TFontProgram>();
    program->Name = name;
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

}  // namespace

void TPdfWriter::TState::WriteFont(TDocFont& font) {
    if (!font.Object && !font.BoldObject) return;
    TPdfFace& face = *font.Face;
    std::shared_ptr<const TFontProgram> program = font.Program ? font.Program : MakeProgram(font);
    int file = NewObject(), map = NewObject(), toUnicode = NewObject();
    if (font.Object) WriteFontObjects(font, font.Object, program->Name, file, map, toUnicode, false);
    if (font.BoldObject) WriteFontObjects(font, font.BoldObject, program->Name, file, map, toUnicode, true);
    StreamObject(file, "/Filter /FlateDecode /Length1 " + std::to_string(program->FontLength), program->FontFile);
    StreamObject(map, "/Filter /FlateDecode", program->CidToGid);
    StreamObject(toUnicode, "/Filter /FlateDecode", program->ToUnicode);
    // A subset of a face this file did not draw from a kept one is kept for the files after it
    // (of a bounded number of glyphs: the file of a whole mass run would make later files large).
    bool sharing = false;
    for (const auto& [kept, used] : SharedFonts) sharing = sharing || used.Face == &face;
    if (!font.Program && !sharing && font.Glyphs.size() <= 1500) {
        auto kept = std::make_shared<TDocFont>(font);
        kept->Program = program;
        face.Kept.insert(face.Kept.begin(), kept);
        if (face.Kept.size() > 4) face.Kept.pop_back();
    }
}


TPdfWriter::TPdfWriter(TPdfWriteFunc write, void* closure, TTextMeasurer& measurer) : State(new TState) {
    State->Write = write;
    State->Closure = closure;
    State->Measurer = &measurer;
    State->Buffer = "%PDF-1.5\n%\xB5\xED\xAE\xFB\n";
    State->NewObject();  // 1: the catalog
    State->PagesObject = State->NewObject();
}

TPdfWriter::~TPdfWriter() = default;

void TPdfWriter::SetInfo(const TDocumentInfo& info) { State->Info = info; }

bool TPdfWriter::WriteFailed() const { return State->Failed; }

void TPdfWriter::AddDocument(const TPageModel& model) {
    if (State->Finished) throw EEngineError("PDF 已经写完，不能再添加文档");
    State->ChooseKeptSubsets(model);
    for (const auto& page : model.Pages) State->WritePage(model, page);
    State->CheckWrites();
}

void TPdfWriter::Finish() {
    if (State->Finished) return;
    State->Finished = true;
    TState& s = *State;
    for (auto& [face, font] : s.Fonts) s.WriteFont(font);
    for (auto& [face, font] : s.SharedFonts) s.WriteFont(font);

    s.BeginObject(s.PagesObject);
    s.Buffer += "<< /Type /Pages /Kids [";
    for (size_t i = 0; i < s.Kids.size(); ++i) {
        if (i) s.Buffer += ' ';
        Ref(s.Buffer, s.Kids[i]);
    }
    s.Buffer += "] /Count ";
    Int(s.Buffer, static_cast<long long>(s.Kids.size()));
    s.Buffer += " >>\n";
    s.EndObject();

    s.BeginObject(1);
    s.Buffer += "<< /Type /Catalog /Pages ";
    Ref(s.Buffer, s.PagesObject);
    s.Buffer += " >>\n";
    s.EndObject();

    int info = s.NewObject();
    s.BeginObject(info);
    s.Buffer += "<<";
    auto entry = [&](const char* key, const std::string& value) {
        if (value.empty()) return;
        s.Buffer += ' ';
        s.Buffer += key;
        s.Buffer += ' ';
        TextString(s.Buffer, value);
    };
    entry("/Title", s.Info.Title);
    entry("/Subject", s.Info.Subject);
    entry("/Author", s.Info.Author);
    entry("/Creator", s.Info.Creator.empty() ? std::string("billprint") : s.Info.Creator);
    entry("/Producer", "billprint");
    // The time it was made, local time with its offset from UTC.
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local)) {
        char date[64];
        long offset = local.tm_gmtoff / 60;
        char sign = offset < 0 ? '-' : '+';
        offset = std::labs(offset);
        std::snprintf(date, sizeof date, "(D:%04d%02d%02d%02d%02d%02d%c%02ld'%02ld)", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, sign, offset / 60,
                      offset % 60);
        s.Buffer += " /CreationDate ";
        s.Buffer += date;
    }
    s.Buffer += " >>\n";
    s.EndObject();

    const size_t xref = s.Position();
    s.Buffer += "xref\n0 ";
    Int(s.Buffer, static_cast<long long>(s.Offsets.size()));
    s.Buffer += "\n0000000000 65535 f \n";
    for (size_t i = 1; i < s.Offsets.size(); ++i) {
        char line[24];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", s.Offsets[i]);
        s.Buffer += line;
    }
    // The file's identifier: when, by which process, how long, how many objects.
    char id[40];
    std::snprintf(id, sizeof id, "%016llx%08x%08x", static_cast<unsigned long long>(now),
                  static_cast<unsigned>(::getpid()) ^ static_cast<unsigned>(s.Kids.size() << 20),
                  static_cast<unsigned>(xref ^ (s.Offsets.size() << 16)));
    s.Buffer += "trailer\n<< /Size ";
    Int(s.Buffer, static_cast<long long>(s.Offsets.size()));
    s.Buffer += " /Root 1 0 R /Info ";
    Ref(s.Buffer, info);
    s.Buffer += " /ID [<";
    s.Buffer += id;
    s.Buffer += "> <";
    s.Buffer += id;
    s.Buffer += ">] >>\nstartxref\n";
    Int(s.Buffer, static_cast<long long>(xref));
    s.Buffer += "\n%%EOF\n";
    s.Flush();
    s.CheckWrites();
}

namespace {

// Writes every page through a write callback; the exception says what failed.
void WritePdf(const TPageModel& model, TPdfWriteFunc write, void* closure, TTextMeasurer& measurer) {
    TPdfWriter writer(write, closure, measurer);
    writer.SetInfo(model.Info);
    writer.AddDocument(model);
    writer.Finish();
}

bool FileWrite(void* closure, const unsigned char* data, unsigned int length) {
    return static_cast<TOutputFile*>(closure)->Write(data, length);
}

}  // namespace

void WritePdfStream(const TPageModel& model, TPdfWriteFunc write, void* closure, TTextMeasurer& measurer) {
    try {
        WritePdf(model, write, closure, measurer);
    } catch (const EEngineError& e) {
        throw EEngineError(std::string("无法生成打印数据: ") + e.what());
    }
}

void WritePdfFile(const TPageModel& model, const std::string& path, TTextMeasurer& measurer) {
    TOutputFile file(path);
    try {
        WritePdf(model, FileWrite, &file, measurer);
    } catch (const EEngineError& e) {
        // A failed write names its reason when the file is committed; any other failure is ours.
        if (!file.WriteFailed()) {
            file.Abort();
            throw EEngineError("无法写入文件 " + path + ": " + e.what());
        }
    }
    CrashPoint("pdf-data-written");
    file.Commit();
}
