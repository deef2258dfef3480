/*
 * Opens a PDF with Poppler and reports its text, the places of that text, its fonts and its
 * painted pixels. Chars pairs the characters of a page with their boxes and fonts, and Words,
 * Lines and Find build on it; Raster paints a page with cairo into grey values, which Ink counts.
 * Callers number pages from 1 and get lengths in millimetres, where Poppler counts from 0 and uses
 * points. The document stays open for the life of the TPdfDoc, while a page is fetched and
 * released within one call.
 */
#include "PdfProbe.h"

#include <cairo.h>
#include <poppler.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace {

// A point is 1/72 inch and an inch 25.4 mm, so 595 points, the width of A4, give 209.9 mm.
constexpr double MmPerPoint = 25.4 / 72.0;

// The two corners may come in either order: x1 = 100 and x2 = 72 still give X = 25.4 and a
// positive W of 9.88.
TPdfBox ToMm(const PopplerRectangle& r) {
    TPdfBox b;
    b.X = std::min(r.x1, r.x2) * MmPerPoint;
    b.Y = std::min(r.y1, r.y2) * MmPerPoint;
    b.W = std::fabs(r.x2 - r.x1) * MmPerPoint;
    b.H = std::fabs(r.y2 - r.y1) * MmPerPoint;
    return b;
}

// The smallest box around both, the gap between them included: X 10, W 5 and X 20, W 4 give X 10,
// W 14.
TPdfBox Union(const TPdfBox& a, const TPdfBox& b) {
    double x1 = std::min(a.X, b.X), y1 = std::min(a.Y, b.Y);
    double x2 = std::max(a.Right(), b.Right()), y2 = std::max(a.Bottom(), b.Bottom());
    return TPdfBox{x1, y1, x2 - x1, y2 - y1};
}

// The last one is the no-break space in UTF-8. The wide space U+3000 is not in the list and so
// stays part of a word.
bool IsBlank(const std::string& c) { return c == " " || c == "\t" || c == "\n" || c == "\r" || c == "\xC2\xA0"; }

}  // namespace

struct TPdfDoc::TImpl {
    PopplerDocument* Doc = nullptr;

    // The page returned is a reference the caller owns and must release with g_object_unref. The
    // range is checked first, so page 0 throws and is not passed on as index -1.
    PopplerPage* Page(int page) const {
        if (page < 1 || page > poppler_document_get_n_pages(Doc))
            throw std::out_of_range("no page " + std::to_string(page));
        return poppler_document_get_page(Doc, page - 1);
    }
};

TPdfDoc::TPdfDoc(const std::string& path) : Impl(std::make_unique<TImpl>()) {
    GError* error = nullptr;
    // g_filename_to_uri accepts absolute paths only. If it fails, Doc stays null and error holds
    // the reason, as when Poppler cannot open the file.
    std::string absolute = std::filesystem::absolute(path).string();
    gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, &error);
    if (uri) Impl->Doc = poppler_document_new_from_file(uri, nullptr, &error);
    g_free(uri);
    if (!Impl->Doc) {
        // The message is copied together before the error it quotes is freed. The destructor does
        // not run after this throw, but Doc is null here and there is no document to release.
        std::string message = "cannot read PDF " + path + (error ? std::string(": ") + error->message : "");
        if (error) g_error_free(error);
        throw std::runtime_error(message);
    }
}

TPdfDoc::~TPdfDoc() {
    if (Impl->Doc) g_object_unref(Impl->Doc);
}

TPdfDoc::TInfo TPdfDoc::Info() const {
    // Poppler returns a newly allocated string or null; take copies and frees it, and an entry
    // that is not there reads as "".
    auto take = [](gchar* text) {
        std::string out = text ? text : "";
        g_free(text);
        return out;
    };
    TInfo info;
    info.Title = take(poppler_document_get_title(Impl->Doc));
    info.Subject = take(poppler_document_get_subject(Impl->Doc));
    info.Author = take(poppler_document_get_author(Impl->Doc));
    info.Creator = take(poppler_document_get_creator(Impl->Doc));
    info.HasCreationDate = poppler_document_get_creation_date(Impl->Doc) > 0;
    return info;
}

int TPdfDoc::PageCount() const { return poppler_document_get_n_pages(Impl->Doc); }

double TPdfDoc::PageWidthMm(int page) const {
    PopplerPage* p = Impl->Page(page);
    double w = 0, h = 0;
    poppler_page_get_size(p, &w, &h);
    g_object_unref(p);
    return w * MmPerPoint;
}

double TPdfDoc::PageHeightMm(int page) const {
    PopplerPage* p = Impl->Page(page);
    double w = 0, h = 0;
    poppler_page_get_size(p, &w, &h);
    g_object_unref(p);
    return h * MmPerPoint;
}

std::string TPdfDoc::Text(int page) const {
    PopplerPage* p = Impl->Page(page);
    gchar* text = poppler_page_get_text(p);
    std::string result = text ? text : "";
    g_free(text);
    g_object_unref(p);
    return result;
}

// Text, layout and attributes are three separate answers of Poppler, tied together by the
// character's index in the page text. Where there is no layout, count stays 0 and the result is
// empty.
std::vector<TPdfChar> TPdfDoc::Chars(int page) const {
    PopplerPage* p = Impl->Page(page);
    gchar* text = poppler_page_get_text(p);
    PopplerRectangle* rects = nullptr;
    guint count = 0;
    poppler_page_get_text_layout(p, &rects, &count);
    GList* attributes = poppler_page_get_text_attributes(p);

    std::vector<TPdfChar> chars;
    // The layout holds one rectangle per character of the extracted text (line ends included).
    const char* s = text ? text : "";
    guint index = 0;
    // c moves by whole UTF-8 characters, not bytes, in step with index: in "中a" the first step
    // passes three bytes and "a" has index 1. The loop ends with the shorter of text and layout.
    for (const char* c = s; *c && index < count; c = g_utf8_next_char(c), ++index) {
        TPdfChar ch;
        ch.Text.assign(c, static_cast<size_t>(g_utf8_next_char(c) - c));
        ch.Box = ToMm(rects[index]);
        for (GList* a = attributes; a; a = a->next) {
            auto* attr = static_cast<PopplerTextAttributes*>(a->data);
            // Both ends of an attribute range belong to it, hence <=. A character in no range
            // keeps the default font fields.
            if (static_cast<int>(index) >= attr->start_index && static_cast<int>(index) <= attr->end_index) {
                ch.FontName = attr->font_name ? attr->font_name : "";
                ch.FontSize = attr->font_size;
                break;
            }
        }
        chars.push_back(std::move(ch));
    }
    poppler_page_free_text_attributes(attributes);
    g_free(rects);
    g_free(text);
    g_object_unref(p);
    return chars;
}

namespace {

// Collects characters into pieces in one pass, widening the box as it goes. A line end closes a
// piece in either mode: "ab c" gives "ab" and "c" when split at blanks, else one piece.
std::vector<TPdfWord> Group(const std::vector<TPdfChar>& chars, bool splitAtBlanks) {
    std::vector<TPdfWord> words;
    TPdfWord current;
    bool open = false;
    // Closing with nothing open adds nothing, so blanks in a row or empty lines make no empty
    // pieces.
    auto close = [&] {
        if (open) words.push_back(current);
        current = TPdfWord{};
        open = false;
    };
    for (const auto& c : chars) {
        if (c.Text == "\n") { close(); continue; }
        if (splitAtBlanks && IsBlank(c.Text)) { close(); continue; }
        if (!open) { current.Box = c.Box; open = true; }
        else current.Box = Union(current.Box, c.Box);
        current.Text += c.Text;
    }
    // The last piece may have no line end after it to close it.
    close();
    return words;
}

}  // namespace

std::vector<TPdfWord> TPdfDoc::Words(int page) const { return Group(Chars(page), true); }

// Only Text is trimmed; Box still spans the blanks at the ends. A line of nothing but spaces stays
// in the result with empty text.
std::vector<TPdfWord> TPdfDoc::Lines(int page) const {
    auto lines = Group(Chars(page), false);
    // Blanks at either end of a line belong to no printed text.
    for (auto& l : lines) {
        while (!l.Text.empty() && l.Text.back() == ' ') l.Text.pop_back();
        // npos means that no text is left, and substr would throw on it.
        size_t lead = l.Text.find_first_not_of(' ');
        l.Text = lead == std::string::npos ? std::string() : l.Text.substr(lead);
    }
    return lines;
}

// Compares character by character, line ends included, so a text that runs over two lines is not
// found unless utf8 has the "\n" in the same place.
std::vector<TPdfBox> TPdfDoc::Find(int page, const std::string& utf8) const {
    std::vector<TPdfBox> found;
    if (utf8.empty()) return found;
    auto chars = Chars(page);
    std::vector<std::string> needle;
    for (const char* c = utf8.c_str(); *c; c = g_utf8_next_char(c))
        needle.emplace_back(c, static_cast<size_t>(g_utf8_next_char(c) - c));
    // Written as a sum because sizes are unsigned: chars.size() - needle.size() would wrap to a
    // huge number for a needle longer than the page text.
    for (size_t i = 0; i + needle.size() <= chars.size(); ++i) {
        bool match = true;
        for (size_t k = 0; k < needle.size() && match; ++k) match = chars[i + k].Text == needle[k];
        if (!match) continue;
        TPdfBox box = chars[i].Box;
        for (size_t k = 1; k < needle.size(); ++k) box = Union(box, chars[i + k].Box);
        found.push_back(box);
        // Goes on after the match, with the loop's ++i as the last step, so finds do not overlap:
        // "aa" in "aaaa" is found twice, at 0 and 2.
        i += needle.size() - 1;
    }
    return found;
}

std::vector<TPdfFont> TPdfDoc::Fonts() const {
    std::vector<TPdfFont> fonts;
    PopplerFontInfo* info = poppler_font_info_new(Impl->Doc);
    PopplerFontsIter* iter = nullptr;
    int pages = PageCount();
    // A scan asks for as many pages as the document has; the loop ends when a scan reports no more
    // fonts.
    while (poppler_font_info_scan(info, pages, &iter)) {
        if (!iter) continue;
        do {
            TPdfFont f;
            const char* name = poppler_fonts_iter_get_name(iter);
            f.Name = name ? name : "";
            switch (poppler_fonts_iter_get_font_type(iter)) {
                case POPPLER_FONT_TYPE_TYPE1: f.Type = "Type 1"; break;
                case POPPLER_FONT_TYPE_TYPE1C: f.Type = "Type 1C"; break;
                case POPPLER_FONT_TYPE_TYPE1COT: f.Type = "Type 1C (OT)"; break;
                case POPPLER_FONT_TYPE_TYPE3: f.Type = "Type 3"; break;
                case POPPLER_FONT_TYPE_TRUETYPE: f.Type = "TrueType"; break;
                case POPPLER_FONT_TYPE_TRUETYPEOT: f.Type = "TrueType (OT)"; break;
                case POPPLER_FONT_TYPE_CID_TYPE0: f.Type = "CID Type 0"; break;
                case POPPLER_FONT_TYPE_CID_TYPE0C: f.Type = "CID Type 0C"; break;
                case POPPLER_FONT_TYPE_CID_TYPE0COT: f.Type = "CID Type 0C (OT)"; break;
                case POPPLER_FONT_TYPE_CID_TYPE2: f.Type = "CID TrueType"; break;
                case POPPLER_FONT_TYPE_CID_TYPE2OT: f.Type = "CID TrueType (OT)"; break;
                default: f.Type = "unknown"; break;
            }
            f.Embedded = poppler_fonts_iter_is_embedded(iter);
            f.Subset = poppler_fonts_iter_is_subset(iter);
            fonts.push_back(std::move(f));
        } while (poppler_fonts_iter_next(iter));
        poppler_fonts_iter_free(iter);
        // The iterator is freed, so the pointer is cleared before the next scan gets it.
        iter = nullptr;
    }
    poppler_font_info_free(info);
    return fonts;
}

// True as well for a document with no fonts at all, so a test that expects text should also look
// at Fonts.
bool TPdfDoc::AllFontsEmbedded() const {
    auto fonts = Fonts();
    return std::all_of(fonts.begin(), fonts.end(), [](const TPdfFont& f) { return f.Embedded; });
}

TPdfRaster TPdfDoc::Raster(int page, double dpi) const {
    PopplerPage* p = Impl->Page(page);
    double w = 0, h = 0;
    poppler_page_get_size(p, &w, &h);
    TPdfRaster r;
    r.Dpi = dpi;
    // Rounded up so that a part of a pixel at the edge is kept: 595 points at 100 dpi are 826.4,
    // thus 827 pixels.
    r.Width = static_cast<int>(std::ceil(w * dpi / 72.0));
    r.Height = static_cast<int>(std::ceil(h * dpi / 72.0));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, r.Width, r.Height);
    cairo_t* cr = cairo_create(surface);
    // A new image surface is all zero, which is black, and a page does not paint its own paper.
    // Without the white ground, empty places would count as ink.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    // Poppler draws in points; at 144 dpi the scale makes each point two pixels.
    cairo_scale(cr, dpi / 72.0, dpi / 72.0);
    poppler_page_render(p, cr);
    cairo_destroy(cr);
    // cairo asks for a flush before the pixels are read directly.
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    r.Pixels.resize(static_cast<size_t>(r.Width) * static_cast<size_t>(r.Height));
    for (int y = 0; y < r.Height; ++y) {
        // Rows start stride bytes apart, which may be more than the pixels need, while Pixels is
        // packed without gaps.
        auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
        for (int x = 0; x < r.Width; ++x) {
            std::uint32_t px = row[x];
            unsigned red = (px >> 16) & 0xFF, green = (px >> 8) & 0xFF, blue = px & 0xFF;
            // The weights add up to 1000, so white stays 255 and black 0; pure red becomes 255 *
            // 299 / 1000 = 76.
            r.Pixels[static_cast<size_t>(y) * static_cast<size_t>(r.Width) + static_cast<size_t>(x)] =
                static_cast<std::uint8_t>((red * 299 + green * 587 + blue * 114) / 1000);
        }
    }
    cairo_surface_destroy(surface);
    g_object_unref(p);
    return r;
}

// Counts pixels darker than the threshold, taking in those the box touches only partly: at 254
// dpi, 10 pixels to the mm, X 1.05 and W 1 cover columns 10 to 20. Clipping to the image makes a
// box off the page count 0.
int TPdfRaster::Ink(const TPdfBox& mm, std::uint8_t threshold) const {
    int x1 = std::max(0, static_cast<int>(std::floor(mm.X * Dpi / 25.4)));
    int y1 = std::max(0, static_cast<int>(std::floor(mm.Y * Dpi / 25.4)));
    int x2 = std::min(Width, static_cast<int>(std::ceil(mm.Right() * Dpi / 25.4)));
    int y2 = std::min(Height, static_cast<int>(std::ceil(mm.Bottom() * Dpi / 25.4)));
    int ink = 0;
    for (int y = y1; y < y2; ++y)
        for (int x = x1; x < x2; ++x)
            if (At(x, y) < threshold) ++ink;
    return ink;
}

// The grey bytes go out unchanged, row by row, since the header gives 255 as the maximum. When the
// file cannot be opened, it returns without reporting it.
void TPdfRaster::SavePgm(const std::string& path) const {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fprintf(f, "P5\n%d %d\n255\n", Width, Height);
    std::fwrite(Pixels.data(), 1, Pixels.size(), f);
    std::fclose(f);
}
