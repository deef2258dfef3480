#include "TFontSystem.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <set>

#include "../platform/TAssets.h"
#include "../platform/TCHandle.h"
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
    // Rare ideographs: Extensions A to F and what the design faces lack of the basic block.
    {"/usr/share/fonts/truetype/hanazono/HanaMinA.ttf", "fonts-hanazono"},
    {"/usr/share/fonts/truetype/hanazono/HanaMinB.ttf", "fonts-hanazono"},
    {"/usr/share/fonts/truetype/babelstone/BabelStoneHan.ttf", "fonts-babelstone-han"},
    // The other scripts of the national character set: Tibetan, Mongolian (with Todo, Manchu and
    // Sibe), Yi, Arabic (Uyghur, Kazakh, Kirghiz), Tai Le and New Tai Lue.
    {"/usr/share/fonts/truetype/noto/NotoSerifTibetan-Regular.ttf", "fonts-noto-core"},
    {"/usr/share/fonts/truetype/noto/NotoSansMongolian-Regular.ttf", "fonts-noto-core"},
    {"/usr/share/fonts/truetype/noto/NotoSansYi-Regular.ttf", "fonts-noto-core"},
    {"/usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf", "fonts-noto-core"},
    {"/usr/share/fonts/truetype/noto/NotoSansTaiLe-Regular.ttf", "fonts-noto-core"},
    {"/usr/share/fonts/truetype/noto/NotoSansNewTaiLue-Regular.ttf", "fonts-noto-core"},
};

// The private use areas: the plane-0 area, where GBK's user-defined characters decode, and the
// supplementary planes 15 and 16.
bool IsPrivateUse(FcChar32 c) { return (c >= 0xE000 && c <= 0xF8FF) || (c >= 0xF0000 && c <= 0x10FFFD); }

std::string& PrivateUseFontPath() {
    static std::string path;
    return path;
}

// The company's own font serves the private use area, and nothing else: its pattern keeps only
// those characters, and its family comes first for every text, so the design faces still serve
// every character they have.
void AddPrivateUseFont(FcConfig* config, const std::string& path) {
    auto fail = [&](const std::string& why) {
        throw EEngineError("公司字体文件 " + path + why + "（公司资料 private_use_font）");
    };
    if (::access(path.c_str(), R_OK) != 0) fail(std::string(" 无法读取: ") + std::strerror(errno));
    if (!FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(path.c_str())))
        fail(" 不是可用的字体文件");
    FcFontSet* fonts = FcConfigGetFonts(config, FcSetApplication);
    std::string family;
    for (int i = 0; fonts && i < fonts->nfont; ++i) {
        FcPattern* pattern = fonts->fonts[i];
        FcChar8* file = nullptr;
        if (FcPatternGetString(pattern, FC_FILE, 0, &file) != FcResultMatch ||
            path != reinterpret_cast<const char*>(file))
            continue;
        FcCharSet* all = nullptr;
        if (FcPatternGetCharSet(pattern, FC_CHARSET, 0, &all) != FcResultMatch) continue;
        FcCharSet* own = FcCharSetCreate();
        FcChar32 map[FC_CHARSET_MAP_SIZE];
        FcChar32 next = 0;
        for (FcChar32 base = FcCharSetFirstPage(all, map, &next); base != FC_CHARSET_DONE;
             base = FcCharSetNextPage(all, map, &next))
            for (int word = 0; word < FC_CHARSET_MAP_SIZE; ++word)
                for (int bit = 0; bit < 32; ++bit)
                    if (map[word] & (1u << bit)) {
                        const FcChar32 c = base + static_cast<FcChar32>(word * 32 + bit);
                        if (IsPrivateUse(c)) FcCharSetAddChar(own, c);
                    }
        FcPatternDel(pattern, FC_CHARSET);
        FcPatternAddCharSet(pattern, FC_CHARSET, own);
        FcCharSetDestroy(own);
        FcChar8* name = nullptr;
        if (family.empty() && FcPatternGetString(pattern, FC_FAMILY, 0, &name) == FcResultMatch)
            family = reinterpret_cast<const char*>(name);
    }
    if (family.empty()) fail(" 不是可用的字体文件");
    gchar* escaped = g_markup_escape_text(family.c_str(), -1);
    const std::string rule = std::string("<?xml version=\"1.0\"?><fontconfig><match target=\"pattern\">"
                                         "<edit name=\"family\" mode=\"prepend_first\" binding=\"strong\"><string>") +
                             escaped + "</string></edit></match></fontconfig>";
    g_free(escaped);
    if (!FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(rule.c_str()), FcTrue))
        fail(" 的字体名无法使用");
}

constexpr double ReportDpi = 96.0;

// True when a face of the set has a character in the private use planes 15 and 16 (none of the
// faces we ship has one; a newer version of a face might).
bool FaceHasPlanes15And16(const FcFontSet* fonts) {
    for (int i = 0; fonts && i < fonts->nfont; ++i) {
        FcCharSet* charset = nullptr;
        if (FcPatternGetCharSet(fonts->fonts[i], FC_CHARSET, 0, &charset) != FcResultMatch) continue;
        FcChar32 map[FC_CHARSET_MAP_SIZE];
        FcChar32 next = 0;
        for (FcChar32 base = FcCharSetFirstPage(charset, map, &next); base != FC_CHARSET_DONE;
             base = FcCharSetNextPage(charset, map, &next))
            if (base >= 0xF0000) return true;
    }
    return false;
}

// The private configuration: fonts.conf (the face names), fontconfig's caches of our font
// directories (so start-up does not read the font files), and a filter that admits just our
// font files from those directories. A stale or missing cache only costs a scan of the directory.
using TFcConfig = TCHandle<FcConfig, FcConfigDestroy>;

TFcConfig BuildFontConfig() {
    for (const auto& f : FontFiles)
        if (::access(f.Path, R_OK) != 0)
            throw EEngineError(std::string("缺少字体文件 ") + f.Path + "，请安装软件包 " + f.Package);

    std::string confPath = AssetDir() + "/fonts.conf";
    if (::access(confPath.c_str(), R_OK) != 0)
        throw EEngineError("缺少字体配置文件 " + confPath);

    TFcConfig held(FcConfigCreate());
    if (!held) throw EEngineError("无法建立字体配置");
    FcConfig* config = held.get();
    std::string select =
        "<?xml version=\"1.0\"?><fontconfig>"
        "<cachedir>/var/cache/fontconfig</cachedir>"
        "<cachedir prefix=\"xdg\">fontconfig</cachedir>"
        "<selectfont><acceptfont>";
    for (const auto& f : FontFiles) select += std::string("<glob>") + f.Path + "</glob>";
    const std::string& own = PrivateUseFontPath();
    gchar* ownEscaped = g_markup_escape_text(own.c_str(), -1);
    if (!own.empty()) select += std::string("<glob>") + ownEscaped + "</glob>";
    select += "</acceptfont><rejectfont><glob>*</glob></rejectfont></selectfont>";
    // The private use area means what the company that made a job file means by it: the glyphs
    // our faces have there are other people's characters, and would print a wrong name in
    // silence. Only the company's own font serves it; without one, such a character prints as a
    // box and is reported.
    select += "<match target=\"font\">";
    if (!own.empty()) select += std::string("<test name=\"file\" compare=\"not_eq\"><string>") + ownEscaped + "</string></test>";
    // fontconfig adds a range's characters one by one: the planes 15 and 16 (131,068 of them,
    // a tenth of a run's time) are taken out below only if a face has some.
    const std::string matchTest = select.substr(select.rfind("<match"));
    select += "<edit name=\"charset\" mode=\"assign\"><minus><name>charset</name><charset>"
              "<range><int>57344</int><int>63743</int></range>"        // U+E000..U+F8FF
              "</charset></minus></edit></match></fontconfig>";
    g_free(ownEscaped);
    if (!FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(select.c_str()), FcTrue) ||
        !FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(confPath.c_str()), FcTrue))
        throw EEngineError("字体配置文件有误: " + confPath);
    std::set<std::string> dirs;
    for (const auto& f : FontFiles) {
        std::string path = f.Path;
        dirs.insert(path.substr(0, path.rfind('/')));
    }
    for (const auto& dir : dirs) {
        if (!FcConfigAppFontAddDir(config, reinterpret_cast<const FcChar8*>(dir.c_str())))
            throw EEngineError("无法读取字体目录 " + dir);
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
        if (!found) throw EEngineError(std::string("无法读取字体文件 ") + f.Path + "，请重新安装软件包 " + f.Package);
    }
    if (FaceHasPlanes15And16(fonts)) {
        const std::string rule = "<?xml version=\"1.0\"?><fontconfig>" + matchTest +
                                 "<edit name=\"charset\" mode=\"assign\"><minus><name>charset</name><charset>"
                                 "<range><int>983040</int><int>1114111</int></range>"
                                 "</charset></minus></edit></match></fontconfig>";
        if (!FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(rule.c_str()), FcTrue))
            throw EEngineError("无法建立字体配置");
    }
    if (const std::string& own = PrivateUseFontPath(); !own.empty()) AddPrivateUseFont(config, own);
    FcConfigBuildFonts(config);
    return held;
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

int FontPixels(double points) {
    // Multiply first, then divide with rounding half away from zero; whole point sizes give the
    // same result in integers.
    const double pixels = points * ReportDpi / 72.0;
    return static_cast<int>(std::lround(pixels));
}

void TFontSystem::SetPrivateUseFont(const std::string& path) { PrivateUseFontPath() = path; }

void TFontSystem::KeepToOneProcessor() {
    const int processor = ::sched_getcpu();
    if (processor < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(processor, &set);
    // Only a matter of speed: a run that may not choose its processor runs as it is.
    ::sched_setaffinity(0, sizeof set, &set);
}

TFontSystem& TFontSystem::Instance() {
    static TFontSystem instance;
    return instance;
}

TFontSystem::TFontSystem() {
    const TFcConfig config = BuildFontConfig();
    // Our configuration is also the process's current one: pango and cairo would otherwise load
    // the system's whole configuration and every font cache on their own (tens of milliseconds),
    // and nothing in this program asks for a font outside our set.
    FcConfigSetCurrent(config.get());
    Map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    if (!Map) throw EEngineError("无法建立字体映射");
    // The font map takes a reference of its own; ours goes with config.
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(Map), config.get());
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
    // An absolute size is in the units the layouts are drawn in: report pixels.
    pango_font_description_set_absolute_size(desc, FontPixels(style.Size) * PANGO_SCALE);
    pango_font_description_set_weight(desc, style.Bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(desc, PANGO_STYLE_NORMAL);
    Descriptions.emplace(key, desc);
    return desc;
}
