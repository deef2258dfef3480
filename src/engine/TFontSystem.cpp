#include "TFontSystem.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

#include "TEngineError.h"

#ifndef BILLPRINT_ASSET_DIR
#define BILLPRINT_ASSET_DIR "assets"
#endif

namespace {

struct TFontFile {
    const char* Path;
    const char* Package;
};

// The only font files the program uses; fonts.conf maps the layouts' face names onto them.
const TFontFile FontFiles[] = {
    {"/usr/share/fonts/truetype/arphic/uming.ttc", "fonts-arphic-uming"},
    {"/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc", "fonts-wqy-zenhei"},
    {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", "fonts-wqy-microhei"},
    {"/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf", "fonts-liberation2"},
    {"/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf", "fonts-liberation2"},
};

constexpr double ReportDpi = 96.0;

// The private configuration: fonts.conf (the face names), fontconfig's caches of our font
// directories (so start-up does not read the font files), and a filter that admits just our
// font files from those directories. A stale or missing cache only costs a scan of the directory.
FcConfig* BuildFontConfig() {
    for (const auto& f : FontFiles)
        if (::access(f.Path, R_OK) != 0)
            throw EEngineError(std::string("缺少字体文件 ") + f.Path + "，请安装软件包 " + f.Package);

    std::string confPath = TFontSystem::AssetDir() + "/fonts.conf";
    if (::access(confPath.c_str(), R_OK) != 0)
        throw EEngineError("缺少字体配置文件 " + confPath);

    FcConfig* config = FcConfigCreate();
    if (!config) throw EEngineError("无法建立字体配置");
    std::string select =
        "<?xml version=\"1.0\"?><fontconfig>"
        "<cachedir>/var/cache/fontconfig</cachedir>"
        "<cachedir prefix=\"xdg\">fontconfig</cachedir>"
        "<selectfont><acceptfont>";
    for (const auto& f : FontFiles) select += std::string("<glob>") + f.Path + "</glob>";
    select += "</acceptfont><rejectfont><glob>*</glob></rejectfont></selectfont></fontconfig>";
    if (!FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(select.c_str()), FcTrue) ||
        !FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(confPath.c_str()), FcTrue)) {
        FcConfigDestroy(config);
        throw EEngineError("字体配置文件有误: " + confPath);
    }
    std::set<std::string> dirs;
    for (const auto& f : FontFiles) {
        std::string path = f.Path;
        dirs.insert(path.substr(0, path.rfind('/')));
    }
    for (const auto& dir : dirs) {
        if (!FcConfigAppFontAddDir(config, reinterpret_cast<const FcChar8*>(dir.c_str()))) {
            FcConfigDestroy(config);
            throw EEngineError("无法读取字体目录 " + dir);
        }
    }
    // Every font file must have made it into the configuration.
    FcFontSet* fonts = FcConfigGetFonts(config, FcSetApplication);
    for (const auto& f : FontFiles) {
        bool found = false;
        for (int i = 0; fonts && i < fonts->nfont && !found; ++i) {
            FcChar8* file = nullptr;
            if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) == FcResultMatch &&
                std::strcmp(reinterpret_cast<const char*>(file), f.Path) == 0)
                found = true;
        }
        if (!found) {
            FcConfigDestroy(config);
            throw EEngineError(std::string("无法读取字体文件 ") + f.Path + "，请重新安装软件包 " + f.Package);
        }
    }
    FcConfigBuildFonts(config);
    return config;
}

// Font options of every context: outlines as they are, positions unrounded, so a measured
// width is the width the PDF shows.
void SetUpContext(PangoContext* ctx) {
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(ctx, options);
    cairo_font_options_destroy(options);
    pango_cairo_context_set_resolution(ctx, ReportDpi);
    pango_context_set_round_glyph_positions(ctx, FALSE);
    pango_context_set_base_dir(ctx, PANGO_DIRECTION_LTR);
    pango_context_set_language(ctx, pango_language_from_string("zh-cn"));
}

}  // namespace

TFontSystem& TFontSystem::Instance() {
    static TFontSystem instance;
    return instance;
}

std::string TFontSystem::AssetDir() {
    const char* env = std::getenv("BILLPRINT_ASSETS");
    if (env && *env) return env;
    return BILLPRINT_ASSET_DIR;
}

TFontSystem::TFontSystem() {
    FcConfig* config = BuildFontConfig();
    // Our configuration is also the process's current one: pango and cairo would otherwise load
    // the system's whole configuration and every font cache on their own (tens of milliseconds),
    // and nothing in this program asks for a font outside our set.
    FcConfigSetCurrent(config);
    Map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    if (!Map) {
        FcConfigDestroy(config);
        throw EEngineError("无法建立字体映射");
    }
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(Map), config);
    FcConfigDestroy(config);  // the font map holds its own reference
    pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(Map), ReportDpi);
}

PangoContext* TFontSystem::NewContext() const {
    PangoContext* ctx = pango_font_map_create_context(Map);
    SetUpContext(ctx);
    return ctx;
}

PangoFontDescription* TFontSystem::Description(const TTextStyle& style) {
    auto key = std::make_tuple(style.FontName, style.Size, style.Bold);
    auto it = Descriptions.find(key);
    if (it != Descriptions.end()) return it->second;
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, style.FontName.c_str());
    pango_font_description_set_size(desc, static_cast<gint>(std::lround(style.Size * PANGO_SCALE)));
    pango_font_description_set_weight(desc, style.Bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(desc, PANGO_STYLE_NORMAL);
    Descriptions.emplace(key, desc);
    return desc;
}

// ---------------------------------------------------------------------------------------------

TTextMeasurer::TTextMeasurer() {
    Ctx = TFontSystem::Instance().NewContext();
    TabStops = pango_tab_array_new_with_positions(1, TRUE, PANGO_TAB_LEFT, 48);
}

TTextMeasurer::~TTextMeasurer() {
    ClearLayouts();
    if (TabStops) pango_tab_array_free(TabStops);
    if (Ctx) g_object_unref(Ctx);
}

void TTextMeasurer::ClearLayouts() {
    for (auto& [key, layout] : Layouts) g_object_unref(layout);
    Layouts.clear();
}

PangoLayout* TTextMeasurer::Layout(const std::string& utf8, const TTextStyle& style) {
    return BoxLayout(utf8, style, -1, 0);
}

PangoLayout* TTextMeasurer::BoxLayout(const std::string& utf8, const TTextStyle& style, int wrapWidth, int alignment) {
    if (wrapWidth < 0) alignment = 0;  // a single line is aligned by whoever places it
    std::string key;
    key.reserve(style.FontName.size() + utf8.size() + 32);
    key += style.FontName;
    key += '\x1f';
    key += std::to_string(std::lround(style.Size * 100));
    key += style.Bold ? 'b' : 'r';
    key += std::to_string(wrapWidth);
    key += static_cast<char>('0' + alignment);
    key += '\x1f';
    key += utf8;
    auto it = Layouts.find(key);
    if (it != Layouts.end()) return it->second;

    // Documents repeat their texts; a bound keeps a long-running process from growing.
    if (Layouts.size() >= MaxLayouts) ClearLayouts();
    PangoLayout* layout = pango_layout_new(Ctx);
    pango_layout_set_font_description(layout, TFontSystem::Instance().Description(style));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_width(layout, wrapWidth < 0 ? -1 : wrapWidth * PANGO_SCALE);
    pango_layout_set_alignment(layout, alignment == 1   ? PANGO_ALIGN_RIGHT
                                        : alignment == 2 ? PANGO_ALIGN_CENTER
                                                         : PANGO_ALIGN_LEFT);
    // Fixed tab stops: otherwise pango measures eight spaces through a helper layout for every
    // new layout (our texts hold no tabs).
    pango_layout_set_tabs(layout, TabStops);
    pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
    Layouts.emplace(std::move(key), layout);
    return layout;
}

// Extents of a layout's first line. Unlike the layout-wide extents these need no font metrics
// (pango works those out by laying out a sample sentence in every face and size it meets, which
// costs more than a whole document's text).
void TTextMeasurer::FirstLineExtents(PangoLayout* layout, PangoRectangle* ink, PangoRectangle* logical) {
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout, 0);
    if (line) {
        pango_layout_line_get_extents(line, ink, logical);
        return;
    }
    if (ink) *ink = PangoRectangle{0, 0, 0, 0};
    if (logical) *logical = PangoRectangle{0, 0, 0, 0};
}

double TTextMeasurer::ExactWidth(const std::string& utf8, const TTextStyle& style) {
    if (utf8.empty()) return 0;
    PangoRectangle logical;
    FirstLineExtents(Layout(utf8, style), nullptr, &logical);
    return static_cast<double>(logical.width) / PANGO_SCALE;
}

int TTextMeasurer::TextWidth(const std::string& utf8, const TTextStyle& style) {
    // Pango rounds every advance to 1/1024 px; allow for that before rounding up, so that nine
    // 18.667-px glyphs make 168 px and not 169.
    return static_cast<int>(std::ceil(ExactWidth(utf8, style) - 1.0 / 32));
}

int TTextMeasurer::LineHeight(const TTextStyle& style) {
    auto key = std::make_tuple(style.FontName, style.Size, style.Bold);
    auto it = Heights.find(key);
    if (it != Heights.end()) return it->second;
    PangoRectangle logical;
    FirstLineExtents(Layout("Ag", style), nullptr, &logical);
    int h = static_cast<int>(std::ceil(static_cast<double>(logical.height) / PANGO_SCALE - 1e-3));
    Heights.emplace(key, h);
    return h;
}
