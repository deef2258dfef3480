// Fonts print every character: every distinct character of the layouts' constant texts, and a
// sample of GBK, is written into a PDF in each face and style the layouts use; the PDF is
// rasterised and each character's cell must leave ink. A glyph that PDF subsetting drops prints
// blank while its text still extracts, so only a raster shows it.
#include <gtest/gtest.h>

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "PdfProbe.h"
#include "TestSupport.h"
#include "data/UGbk.h"
#include "engine/TTextMeasurer.h"
#include "output/pdf/TPdfWriter.h"

namespace fs = std::filesystem;

namespace {

// The contents of the string literals of a C++ source, escapes left out.
std::string StringLiterals(const std::string& src) {
    std::string out;
    size_t i = 0, n = src.size();
    while (i < n) {
        char c = src[i];
        if (c == '/' && i + 1 < n && src[i + 1] == '/') {
            i = src.find('\n', i);
            if (i == std::string::npos) break;
        } else if (c == '/' && i + 1 < n && src[i + 1] == '*') {
            i = src.find("*/", i + 2);
            if (i == std::string::npos) break;
            i += 2;
        } else if (c == '\'') {
            // A character literal (or a digit separator: harmless either way).
            ++i;
            while (i < n && src[i] != '\'' && src[i] != '\n') i += src[i] == '\\' ? 2 : 1;
            ++i;
        } else if (c == 'R' && i + 1 < n && src[i + 1] == '"') {
            size_t open = src.find('(', i + 2);
            if (open == std::string::npos) break;
            std::string close = ")" + src.substr(i + 2, open - i - 2) + "\"";
            size_t end = src.find(close, open + 1);
            if (end == std::string::npos) break;
            out += src.substr(open + 1, end - open - 1);
            out += '\n';
            i = end + close.size();
        } else if (c == '"') {
            ++i;
            while (i < n && src[i] != '"' && src[i] != '\n') {
                if (src[i] == '\\') { i += 2; continue; }
                out += src[i++];
            }
            out += '\n';
            ++i;
        } else {
            ++i;
        }
    }
    return out;
}

// Distinct printable characters of UTF-8 text (blanks and controls left out).
void Collect(const std::string& utf8, std::set<gunichar>& chars) {
    const char* p = utf8.c_str();
    const char* end = p + utf8.size();
    while (p < end) {
        gunichar c = g_utf8_get_char_validated(p, end - p);
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) { ++p; continue; }
        if (c > 0x20 && c != 0x7F && c != 0x3000 && c != 0xA0 && c != 0xFFFD && g_unichar_isprint(c) &&
            !g_unichar_isspace(c))
            chars.insert(c);
        p = g_utf8_next_char(p);
    }
}

std::set<gunichar> LayoutCharacters() {
    std::set<gunichar> chars;
    for (const char* dir : {"src/bills", "src/report"}) {
        fs::path folder = fs::path(BILLPRINT_SOURCE_DIR) / dir;
        if (!fs::exists(folder)) continue;
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().extension() != ".cpp" && entry.path().extension() != ".h") continue;
            Collect(StringLiterals(testsupport::ReadFile(entry.path().string())), chars);
        }
    }
    return chars;
}

// Every step-th character of a GBK byte range (lead bytes x trail bytes).
void SampleGbk(unsigned leadFrom, unsigned leadTo, unsigned trailFrom, unsigned trailTo, int step,
               std::set<gunichar>& chars) {
    int k = 0;
    for (unsigned lead = leadFrom; lead <= leadTo; ++lead)
        for (unsigned trail = trailFrom; trail <= trailTo; ++trail) {
            if (trail == 0x7F) continue;
            std::string gbk{static_cast<char>(lead), static_cast<char>(trail)};
            std::string utf8 = GbkToUtf8(gbk);
            std::set<gunichar> one;
            Collect(utf8, one);
            if (one.size() != 1) continue;  // an unassigned code
            if (k++ % step == 0) chars.insert(*one.begin());
        }
}

struct TFace {
    const char* Name;
    bool Bold;
};

const TFace Faces[] = {
    {"宋体", false}, {"宋体", true}, {"黑体", false}, {"微软雅黑", false}, {"微软雅黑", true},
    {"Arial", false}, {"Arial", true}, {"MS Sans Serif", false},
};

std::string Utf8(gunichar c) {
    char buf[8];
    int n = g_unichar_to_utf8(c, buf);
    return std::string(buf, static_cast<size_t>(n));
}

TEST(TFontCoverageTest, EveryCharacterOfTheLayoutsAndASampleOfGbkLeavesInkInEveryFace) {
    std::set<gunichar> chars = LayoutCharacters();
    size_t fromLayouts = chars.size();
    SampleGbk(0xB0, 0xD7, 0xA1, 0xFE, 37, chars);  // GB2312 level 1
    SampleGbk(0xD8, 0xF7, 0xA1, 0xFE, 37, chars);  // GB2312 level 2
    SampleGbk(0xA1, 0xA9, 0xA1, 0xFE, 3, chars);   // symbols, full-width forms, pinyin
    SampleGbk(0x81, 0xA0, 0x40, 0xFE, 97, chars);  // GBK extension
    SampleGbk(0xAA, 0xFE, 0x40, 0xA0, 97, chars);
    ASSERT_GT(chars.size(), 300u);
    RecordProperty("layout_characters", static_cast<int>(fromLayouts));
    RecordProperty("characters", static_cast<int>(chars.size()));

    // One character per 24-px cell, 31 cells a row, 43 rows a page; each face starts a page.
    constexpr int Cell = 24, Columns = 31, Rows = 43;
    struct TCell {
        int Page;
        TPdfBox Box;
        const TFace* Face;
        gunichar Char;
    };
    std::vector<TCell> cells;
    TPageModel model;
    for (const TFace& face : Faces) {
        int k = 0;
        for (gunichar c : chars) {
            if (k % (Columns * Rows) == 0) {
                model.Pages.emplace_back();
                model.Pages.back().Number = static_cast<int>(model.Pages.size());
            }
            int col = k % Columns, row = (k / Columns) % Rows;
            ++k;
            TPageItem item;
            item.Content = TTextItem{};
            item.Element = face.Name;
            item.X = col * Cell;
            item.Y = row * Cell;
            item.W = Cell;
            item.H = Cell;
            item.AsText().Text = Utf8(c);
            item.AsText().FontName = face.Name;
            item.AsText().FontSize = 9;
            item.AsText().Bold = face.Bold;
            item.AsText().Opaque = false;
            model.Pages.back().Items.push_back(item);
            constexpr double mm = 25.4 / 96;
            cells.push_back({model.Pages.back().Number,
                             TPdfBox{5.0 + item.X * mm, 10.0 + item.Y * mm, Cell * mm, Cell * mm}, &face, c});
        }
    }
    std::string path = testsupport::TempDir("font-coverage") + "/coverage.pdf";
    TTextMeasurer measurer;
    WritePdfFile(model, path, measurer);

    TPdfDoc pdf(path);
    ASSERT_EQ(pdf.PageCount(), static_cast<int>(model.Pages.size()));
    EXPECT_TRUE(pdf.AllFontsEmbedded());
    std::map<std::string, std::string> blank;  // face -> characters that print nothing
    int page = 0;
    TPdfRaster raster;
    for (const TCell& cell : cells) {
        if (cell.Page != page) {
            page = cell.Page;
            raster = pdf.Raster(page, 150);
        }
        if (raster.Ink(cell.Box, 235) == 0)
            blank[std::string(cell.Face->Name) + (cell.Face->Bold ? " bold" : "")] += Utf8(cell.Char);
    }
    for (const auto& [face, missing] : blank) ADD_FAILURE() << face << " prints blank: " << missing;
}

}  // namespace
