#include "UPageMarks.h"

#include <cmath>
#include <memory>

#include "../engine/TEngineError.h"
#include "../engine/TFontSystem.h"
#include "../engine/TTextMeasurer.h"
#include "../platform/UModule.h"

namespace {

// Report pixels (96 to the inch) of a length in tenths of a millimetre.
int Px(double tenthsMm) { return static_cast<int>(std::lround(tenthsMm / 254.0 * 96.0)); }

}  // namespace

std::string PageMarkText(int page, int pages, const std::string& documentId) {
    std::string text = "第 " + std::to_string(page) + " 页 共 " + std::to_string(pages) + " 页";
    if (!documentId.empty()) text += "  " + documentId;
    return text;
}

std::string PageMarkCode(int page, int pages, const std::string& documentId) {
    return documentId + " " + std::to_string(page) + " " + std::to_string(pages);
}

TBitmap PageCodeBitmap(const std::string& content) {
    // libdmtx is loaded only by a run that marks its pages: the Data Matrix module.
    auto* encode = ModuleFunction<decltype(BillPrintPageCodeBitmap)>("datamatrix", "BillPrintPageCodeBitmap",
                                                                      BILLPRINT_DATAMATRIX_MODULE);
    TBitmap bitmap;
    encode(content, bitmap);
    return bitmap;
}

void MarkPages(TPageModel& pages, TPageMarks marks, TTextMeasurer& measurer) {
    using namespace pagemarks;
    if (marks == TPageMarks::None) return;
    const int count = static_cast<int>(pages.Pages.size());
    TTextStyle style;
    style.FontName = TextFont;
    style.Size = TextSize;
    const int lineHeight = measurer.LineHeight(style);
    const int centre = Px(pages.PaperWidth / 2.0 - pages.LeftMargin);
    for (int i = 0; i < count; ++i) {
        TPage& page = pages.Pages[static_cast<size_t>(i)];
        TPageItem line;
        line.Band = Band;
        line.Element = TextElement;
        TTextItem text;
        text.Text = PageMarkText(i + 1, count, pages.Info.DocumentId);
        text.FontName = TextFont;
        text.FontSize = TextSize;
        text.Alignment = TAlign::Center;
        text.Opaque = false;
        line.W = measurer.TextWidth(text.Text, style);
        line.H = lineHeight;
        line.X = centre - line.W / 2;
        line.Y = Px(TextTop - pages.TopMargin);
        line.Content = std::move(text);
        page.Items.push_back(std::move(line));
        if (marks != TPageMarks::Code) continue;
        TPageItem code;
        code.Band = Band;
        code.Element = CodeElement;
        code.W = code.H = CodePixels;
        code.X = Px(CodeRight - pages.LeftMargin) - CodePixels;
        code.Y = Px(CodeBottom - pages.TopMargin) - CodePixels;
        TImageItem picture;
        picture.Bitmap = std::make_shared<const TBitmap>(PageCodeBitmap(PageMarkCode(i + 1, count, pages.Info.DocumentId)));
        code.Content = std::move(picture);
        page.Items.push_back(std::move(code));
    }
}
