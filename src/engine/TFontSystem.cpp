#include "TFontSystem.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <set>

#include "TAssets.h"
#include "TEngineError.h"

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

    std::string confPath = AssetDir() + "/fonts.conf";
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
