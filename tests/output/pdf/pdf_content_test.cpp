#include <gtest/gtest.h>

#include <string>

#include "../OutputTestSupport.h"
#include "PdfProbe.h"
#include "TestSupport.h"
#include "engine/TEngineError.h"
#include "output/pdf/TPdfWriter.h"

using namespace outputtest;

namespace {

// A name in Arabic script (Uyghur) reads back in the order it was written: each glyph stands for
// its own letter, though the glyphs of a right-to-left run are written from its left end.
TEST(TPdfWriterTest, RightToLeftTextReadsBackInItsOrder) {
    const std::string name = "ئابدۇرېشىت";
    TPageModel model;
    model.Pages.emplace_back();
    model.Pages.back().Items.push_back(FontItem("alone", 20, name, false));
    model.Pages.back().Items.push_back(FontItem("in Chinese", 60, "客户" + name + "收", false));
    // The reader lays a page out as a whole in the direction most of its text runs: a page
    // mostly from right to left reads back as nothing.
    model.Pages.back().Items.push_back(FontItem("left to right", 100, "本页其余的文字都是从左到右排列的中文", false));
    const std::string path = testsupport::TempDir("pdf-writer-rtl") + "/rtl.pdf";
    WritePdfFile(model, path, Measurer());

    TPdfDoc pdf(path);
    std::string text;
    for (const TPdfChar& c : pdf.Chars(1))
        if (c.Text < "\u202A" || c.Text > "\u202E") text += c.Text;  // without the reader's direction marks
    EXPECT_NE(text.find(name), std::string::npos) << text;
    EXPECT_NE(text.find(name + "收"), std::string::npos) << text;
    bool arabic = false;
    for (const auto& font : pdf.Fonts()) arabic = arabic || font.Name.find("NotoNaskhArabic") != std::string::npos;
    EXPECT_TRUE(arabic);
}

}  // namespace
