// The pango/cairo floor: what a plain program costs that prints a document's text with pango and
// cairo's PDF surface, nothing else (no job file, no layout model, the system's font
// configuration). bench_single.sh times billprint's single run against it.
//
//   floor_pangocairo TEXTFILE OUT.pdf      TEXTFILE: UTF-8, pages separated by form feeds
#include <cairo-pdf.h>
#include <pango/pangocairo.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: floor_pangocairo TEXTFILE OUT.pdf\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string all = text.str();

    cairo_surface_t* surface = cairo_pdf_surface_create(argv[2], 595.28, 841.89);
    cairo_t* cr = cairo_create(surface);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("AR PL UMing CN 9");
    pango_layout_set_font_description(layout, font);
    pango_layout_set_width(layout, static_cast<int>((595.28 - 2 * 36) * PANGO_SCALE));
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find('\f', start);
        if (end == std::string::npos) end = all.size();
        pango_layout_set_text(layout, all.data() + start, static_cast<int>(end - start));
        cairo_move_to(cr, 36, 36);
        pango_cairo_show_layout(cr, layout);
        cairo_show_page(cr);
        start = end + 1;
    }
    pango_font_description_free(font);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    int status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    return status == CAIRO_STATUS_SUCCESS ? 0 : 1;
}
