#include <gtest/gtest.h>

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-font.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <vector>

#include "TestSupport.h"
#include "platform/TAssets.h"
#include "engine/TFontSystem.h"
#include "engine/TTextMeasurer.h"

namespace {

TTextMeasurer& Measurer() {
    static TTextMeasurer measurer;
    return measurer;
}

// The layouts' arithmetic rests on these widths: half-width ASCII and blanks, full-width CJK.
struct TWidthCase {
    const char* Text;
    TTextStyle Style;
    int Pixels;
};

class TTextWidthTest : public ::testing::TestWithParam<TWidthCase> {};

TEST_P(TTextWidthTest, MeasuresAsTheLayoutsAssume) {
    EXPECT_EQ(Measurer().TextWidth(GetParam().Text, GetParam().Style), GetParam().Pixels) << GetParam().Text;
}

INSTANTIATE_TEST_SUITE_P(
    Faces, TTextWidthTest,
    ::testing::Values(TWidthCase{"             ", {"宋体", 9, false}, 78},  // 13 blanks
                      TWidthCase{"20140812", {"宋体", 9, false}, 48},
                      TWidthCase{"20140812", {"宋体", 9, true}, 48},
                      TWidthCase{"基金账户余额证明书", {"宋体", 9, false}, 108},
                      // Whole pixels: 14 pt is 19 px, 7 pt 9 px, 8 pt 11 px, 11 pt 15 px, 16 pt 21 px.
                      TWidthCase{"基金账户余额证明书", {"宋体", 14, true}, 171},
                      TWidthCase{"客服热线，由客服人员来为您办理。", {"微软雅黑", 7, false}, 144},
                      TWidthCase{"20140812", {"宋体", 7, true}, 36},
                      TWidthCase{"尊敬的投资者：", {"宋体", 11, true}, 105},
                      TWidthCase{"账户对账单", {"宋体", 16, true}, 105},
                      TWidthCase{"证件", {"MS Sans Serif", 8, false}, 22},
                      TWidthCase{"敬启者：", {"新宋体", 9, false}, 48},
                      TWidthCase{"ABC 123", {"黑体", 9, false}, 42},
                      TWidthCase{"", {"宋体", 9, false}, 0}));

TEST(TFontSystemTest, PointsBecomeWholePixelsAsTheOriginalDeviceRoundedThem) {
    struct TSize {
        double Points;
        int Pixels;
    };
    for (const auto& s : std::vector<TSize>{{7, 9}, {8, 11}, {9, 12}, {10.5, 14}, {11, 15}, {12, 16}, {14, 19}, {16, 21}})
        EXPECT_EQ(FontPixels(s.Points), s.Pixels) << s.Points;
    // The fonts pango draws with carry that size exactly.
    for (double points : {7.0, 8.0, 11.0, 14.0, 16.0}) {
        PangoFontDescription* desc = TFontSystem::Instance().Description({"宋体", points, false});
        EXPECT_TRUE(pango_font_description_get_size_is_absolute(desc));
        EXPECT_EQ(pango_font_description_get_size(desc), FontPixels(points) * PANGO_SCALE) << points;
    }
}

TEST(TFontSystemTest, LineHeightAndAssetDir) {
    EXPECT_EQ(Measurer().LineHeight(TTextStyle{"宋体", 9, false}), 13);
    EXPECT_GE(Measurer().LineHeight(TTextStyle{"宋体", 14, true}), 19);
    EXPECT_TRUE(std::filesystem::exists(AssetDir() + "/fonts.conf"));
}

// The family pango draws each character of the text with.
std::vector<std::string> FamiliesOf(const std::string& text, const TTextStyle& style, bool* emboldened = nullptr) {
    std::vector<std::string> families;
    for (GSList* r = Measurer().Line(text, style).Runs; r; r = r->next) {
        auto* run = static_cast<PangoGlyphItem*>(r->data);
        FcPattern* pattern = pango_fc_font_get_pattern(PANGO_FC_FONT(run->item->analysis.font));
        FcChar8* family = nullptr;
        FcPatternGetString(pattern, FC_FAMILY, 0, &family);
        FcBool embolden = FcFalse;
        FcPatternGetBool(pattern, FC_EMBOLDEN, 0, &embolden);
        if (emboldened) *emboldened = embolden;
        families.push_back(reinterpret_cast<const char*>(family));
    }
    return families;
}

struct TFaceCase {
    const char* Name;
    bool Bold;
    const char* LatinFamily;  // the family for "A"
    const char* HanFamily;    // the family for "国"
    bool Emboldened;          // bold made from the regular outline
};

class TFaceMapTest : public ::testing::TestWithParam<TFaceCase> {};

TEST_P(TFaceMapTest, LayoutFaceNamesMapToOurFonts) {
    const TFaceCase& c = GetParam();
    bool emboldened = false;
    EXPECT_EQ(FamiliesOf("A", {c.Name, 9, c.Bold}, &emboldened), std::vector<std::string>{c.LatinFamily});
    EXPECT_EQ(emboldened, c.Emboldened);
    EXPECT_EQ(FamiliesOf("国", {c.Name, 9, c.Bold}), std::vector<std::string>{c.HanFamily});
}

INSTANTIATE_TEST_SUITE_P(
    Faces, TFaceMapTest,
    ::testing::Values(TFaceCase{"宋体", false, "AR PL UMing CN", "AR PL UMing CN", false},
                      TFaceCase{"宋体", true, "AR PL UMing CN", "AR PL UMing CN", true},
                      TFaceCase{"新宋体", false, "AR PL UMing CN", "AR PL UMing CN", false},
                      TFaceCase{"黑体", false, "WenQuanYi Zen Hei Mono", "WenQuanYi Zen Hei Mono", false},
                      TFaceCase{"微软雅黑", false, "WenQuanYi Micro Hei", "WenQuanYi Micro Hei", false},
                      TFaceCase{"微软雅黑", true, "WenQuanYi Micro Hei", "WenQuanYi Micro Hei", true},
                      TFaceCase{"Arial", false, "Liberation Sans", "WenQuanYi Zen Hei", false},
                      TFaceCase{"Arial", true, "Liberation Sans", "WenQuanYi Zen Hei", false},
                      TFaceCase{"MS Sans Serif", false, "Liberation Sans", "WenQuanYi Zen Hei", false},
                      TFaceCase{"Some Face Nobody Has", false, "WenQuanYi Zen Hei", "WenQuanYi Zen Hei", false}));

// A text is shaped on one line without a layout (a new layout costs pango the metrics of every
// face it meets). The line must be the one a layout makes of the text, glyph for glyph: the same
// fonts, glyphs, advances and offsets, the same width and logical extents, the same ink.
TEST(TShapedLineTest, IsTheLineALayoutMakes) {
    const char* texts[] = {
        "张三", "1,234,567.89", "2026-12-15", "Certificate of Account Balance",
        "华夏成长混合型证券投资基金（LOF）A类", "  双  空格 ", "基金代码:000001；份额 12.00%",
        "𠀀𪚥䶵𫝀", "\U0002EBF0未知", "\uE000公司字", "e\u0301 café", "①②③ ＡＢＣ　全角",
        "Tel: 400-888-8888 / www.example.com", "…—“引号”‘’",
        // Texts a layout lays out differently: line breaks, tabs, right to left.
        "第一行\n第二行", "a\tb", "\u05E9\u05DC\u05D5\u05DD abc",
    };
    const TTextStyle styles[] = {{"宋体", 9, false}, {"黑体", 12, true}, {"Arial", 10.5, false},
                                 {"微软雅黑", 14, true}, {"Arial", 8, true}};
    for (const TTextStyle& style : styles)
        for (const char* text : texts) {
            SCOPED_TRACE(style.FontName + " " + std::to_string(style.Size) + (style.Bold ? " bold: " : ": ") + text);
            const TShapedLine& line = Measurer().Line(text, style);
            PangoLayout* layout = Measurer().Layout(text, style);
            PangoLayoutLine* expected = pango_layout_get_line_readonly(layout, 0);
            ASSERT_NE(expected, nullptr);
            EXPECT_EQ(line.Whole, pango_layout_get_line_count(layout) == 1);
            PangoRectangle ink, logical, shapedInk;
            pango_layout_line_get_extents(expected, &ink, &logical);
            EXPECT_EQ(line.Width, logical.width);
            EXPECT_EQ(line.Top, logical.y);
            EXPECT_EQ(line.Height, logical.height);
            TTextMeasurer::InkExtents(line, &shapedInk);
            EXPECT_EQ(shapedInk.x, ink.x);
            EXPECT_EQ(shapedInk.y, ink.y);
            EXPECT_EQ(shapedInk.width, ink.width);
            EXPECT_EQ(shapedInk.height, ink.height);
            GSList* r = line.Runs;
            for (GSList* e = expected->runs; e; e = e->next, r = r->next) {
                ASSERT_NE(r, nullptr);
                auto* want = static_cast<PangoGlyphItem*>(e->data);
                auto* got = static_cast<PangoGlyphItem*>(r->data);
                EXPECT_EQ(got->item->offset, want->item->offset);
                EXPECT_EQ(got->item->length, want->item->length);
                EXPECT_EQ(got->item->analysis.font, want->item->analysis.font);
                EXPECT_EQ(got->item->analysis.level, want->item->analysis.level);
                EXPECT_EQ(got->y_offset, want->y_offset);
                ASSERT_EQ(got->glyphs->num_glyphs, want->glyphs->num_glyphs);
                for (int g = 0; g < want->glyphs->num_glyphs; ++g) {
                    const PangoGlyphInfo& a = got->glyphs->glyphs[g];
                    const PangoGlyphInfo& b = want->glyphs->glyphs[g];
                    EXPECT_EQ(a.glyph, b.glyph) << g;
                    EXPECT_EQ(a.geometry.width, b.geometry.width) << g;
                    EXPECT_EQ(a.geometry.x_offset, b.geometry.x_offset) << g;
                    EXPECT_EQ(a.geometry.y_offset, b.geometry.y_offset) << g;
                    EXPECT_EQ(a.attr.is_cluster_start, b.attr.is_cluster_start) << g;
                    EXPECT_EQ(got->glyphs->log_clusters[g], want->glyphs->log_clusters[g]) << g;
                }
            }
            EXPECT_EQ(r, nullptr);
        }
}

// Runs of the scripts whose faces come after the Han ones stand on the line's ordinary baseline,
// where pango would lift them by their faces' deep em box (a Tibetan name rose a whole line), and
// the line keeps the height of its design face: the same as without them.
TEST(TShapedLineTest, OtherScriptsStandOnTheOrdinaryBaseline) {
    const struct {
        const char* Text;
        const char* Without;  // the same line without the other script
    } cases[] = {
        {"尊敬的\u0F56\u0F66\u0F7C\u0F51\u0F0B\u0F53\u0F58\u0F66投资者", "尊敬的投资者"},  // Tibetan
        {"乌鲁木齐市\u0626\u06C7\u0631\u06C7\u0645\u0686\u0649", "乌鲁木齐市"},             // Uyghur, right to left
        {"呼和浩特\u182E\u1823\u1829\u182D\u1823\u182F", "呼和浩特"},                         // Mongolian
        {"凉山\uA188\uA320\uA0B7", "凉山"},                                                      // Yi
        {"\u0F56\u0F66\u0F7C\u0F51\u0F0B\u0F53\u0F58\u0F66", "张三"},                       // Tibetan alone
    };
    for (const TTextStyle& style : {TTextStyle{"宋体", 9, false}, TTextStyle{"黑体", 12, false}})
        for (const auto& c : cases) {
            SCOPED_TRACE(c.Text);
            const TShapedLine& plain = Measurer().Line(c.Without, style);
            const int top = plain.Top, height = plain.Height;
            const TShapedLine& line = Measurer().Line(c.Text, style);
            EXPECT_EQ(line.Top, top);
            EXPECT_EQ(line.Height, height);
            for (GSList* r = line.Runs; r; r = r->next)
                EXPECT_EQ(static_cast<PangoGlyphItem*>(r->data)->y_offset, 0);
            // Wrapped by pango, too.
            PangoLayout* layout = Measurer().BoxLayout(c.Text, style, 40, TAlign::Left);
            for (GSList* l = pango_layout_get_lines_readonly(layout); l; l = l->next)
                for (GSList* r = static_cast<PangoLayoutLine*>(l->data)->runs; r; r = r->next)
                    EXPECT_EQ(static_cast<PangoGlyphItem*>(r->data)->y_offset, 0);
        }
}

// A style's line height is that of "Ag" as a layout sets it, for every face the layouts name.
TEST(TShapedLineTest, LineHeightIsTheHeightOfAgInALayout) {
    for (const char* face : {"宋体", "新宋体", "黑体", "微软雅黑", "Arial", "MS Sans Serif", "Some Face Nobody Has"})
        for (double size : {7.0, 9.0, 10.5, 12.0, 16.0})
            for (bool bold : {false, true}) {
                const TTextStyle style{face, size, bold};
                SCOPED_TRACE(std::string(face) + " " + std::to_string(size) + (bold ? " bold" : ""));
                PangoRectangle logical;
                pango_layout_line_get_extents(pango_layout_get_line_readonly(Measurer().Layout("Ag", style), 0), nullptr,
                                              &logical);
                EXPECT_EQ(Measurer().LineHeight(style),
                          static_cast<int>(std::ceil(static_cast<double>(logical.height) / PANGO_SCALE - 1e-3)));
            }
}

// A text that fits its box takes one line there, the line it takes alone; one that does not
// fit, or fits only exactly, is wrapped by pango.
TEST(TShapedLineTest, OneLineInABoxOnlyWhenItFits) {
    const TTextStyle style{"宋体", 9, false};
    const char* text = "华夏成长混合型证券投资基金";
    const TShapedLine& line = Measurer().Line(text, style);
    const double pixels = static_cast<double>(line.Width) / PANGO_SCALE;
    EXPECT_TRUE(Measurer().FitsOneLine(line, pixels + 1));
    EXPECT_FALSE(Measurer().FitsOneLine(line, pixels - 1));
    EXPECT_EQ(pango_layout_get_line_count(Measurer().BoxLayout(text, style, pixels + 1, TAlign::Left)), 1);
    EXPECT_GT(pango_layout_get_line_count(Measurer().BoxLayout(text, style, pixels - 1, TAlign::Left)), 1);
    EXPECT_FALSE(Measurer().FitsOneLine(Measurer().Line("第一行\n第二行", style), 1000));
}

TEST(TFontSystemTest, TheConfigurationHoldsOnlyOurFontFiles) {
    TFontSystem::Instance();
    std::set<std::string> files;
    for (FcSetName set : {FcSetSystem, FcSetApplication}) {
        FcFontSet* fonts = FcConfigGetFonts(FcConfigGetCurrent(), set);
        for (int i = 0; fonts && i < fonts->nfont; ++i) {
            FcChar8* file = nullptr;
            if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) == FcResultMatch)
                files.insert(reinterpret_cast<const char*>(file));
        }
    }
    EXPECT_EQ(files, (std::set<std::string>{"/usr/share/fonts/truetype/arphic/uming.ttc",
                                            "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc",
                                            "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
                                            "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
                                            "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf",
                                            "/usr/share/fonts/truetype/hanazono/HanaMinA.ttf",
                                            "/usr/share/fonts/truetype/hanazono/HanaMinB.ttf",
                                            "/usr/share/fonts/truetype/babelstone/BabelStoneHan.ttf",
                                            "/usr/share/fonts/truetype/noto/NotoSerifTibetan-Regular.ttf",
                                            "/usr/share/fonts/truetype/noto/NotoSansMongolian-Regular.ttf",
                                            "/usr/share/fonts/truetype/noto/NotoSansYi-Regular.ttf",
                                            "/usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf",
                                            "/usr/share/fonts/truetype/noto/NotoSansTaiLe-Regular.ttf",
                                            "/usr/share/fonts/truetype/noto/NotoSansNewTaiLue-Regular.ttf"}));
}

TEST(TFontSystemTest, MissingFontConfigurationEndsTheJobWithAMessage) {
    // The program finds its assets through BILLPRINT_ASSETS; an empty folder has no fonts.conf.
    std::string dir = testsupport::TempDir("font-assets");
    std::string assets = dir + "/assets";
    std::filesystem::create_directories(assets);
    std::string job = testsupport::CopyExample("2-fund-balance-certificate.job", dir);
    auto run = testsupport::RunBillPrint({job, "x", "x", "--pdf", dir + "/out.pdf", "--no-gui"},
                                         {"BILLPRINT_ASSETS=" + assets});
    EXPECT_EQ(run.ExitCode, 4);  // the installation is broken
    EXPECT_NE(run.Stderr.find("fonts.conf"), std::string::npos) << run.Stderr;
    EXPECT_TRUE(testsupport::FileExists(job));
    EXPECT_FALSE(testsupport::FileExists(dir + "/out.pdf"));
}

}  // namespace

// The one fitting rule: whole at the design size, else condensed to the room, else cut visibly.
TEST(TTextFitTest, AValueIsNeverBrokenHyphenatedOrSilentlyShortened) {
    const TTextStyle song{"宋体", 9, false};
    struct TCase {
        std::string Text;
        double Width;
        int Lines;
        bool Condensed, Cut;
    };
    const std::vector<TCase> cases = {
        {"SXG123456A", 60, 1, false, false},          // exactly its box
        {"SXG123456A", 40, 1, true, false},           // 1.5x: condensed
        {"QL0105ABCDEF", 48, 2, true, false},         // a code in a two-line box stays on one line
        {"123456789012.34", 60, 2, true, false},      // so does an amount
        {"12345678901234.56", 40, 1, false, true},    // 2.5x: past the floor
        {"青岚远帆稳健增利债券", 72, 2, false, false},  // Chinese text wraps between characters
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        const TTextFit fit = Measurer().FitBox(c.Text, song, c.Width, c.Lines, TAlign::Left);
        EXPECT_EQ(fit.Cut, c.Cut);
        EXPECT_EQ(fit.Scale < 1, c.Condensed || c.Cut);
        EXPECT_GE(fit.Scale, MinTextScale);
        EXPECT_LE(fit.Width, c.Width + 1.0 / 32);
        if (c.Cut) {
            EXPECT_EQ(fit.Text, "123456789…");  // as much as fits at the floor, then "…"
            continue;
        }
        EXPECT_EQ(fit.Text, c.Text);
        // Laid out as the painter lays it out: numbers and codes on one line, never a hyphen.
        PangoLayout* layout = Measurer().BoxLayout(fit.Text, song, TTextMeasurer::WrapWidth(c.Width, fit.Scale),
                                                   TAlign::Left);
        const bool latin = c.Text[0] < 0x7f && c.Text[0] > 0;
        EXPECT_EQ(pango_layout_get_line_count(layout), latin ? 1 : 2);
        EXPECT_EQ(std::string(pango_layout_get_text(layout)), c.Text);
    }
}
