#include "UPageMarks.h"

#include <dmtx.h>

#include <cmath>
#include <memory>

#include "../engine/TEngineError.h"
#include "../engine/TFontSystem.h"
#include "../engine/TTextMeasurer.h"

namespace {

// Report pixels (96 to the inch) of a length in tenths of a millimetre.
int Px(double tenthsMm) { return static_cast<int>(std::lround(tenthsMm / 254.0 * 96.0)); }

struct TEncodeDeleter {
    void operator()(DmtxEncode* enc) const { dmtxEncodeDestroy(&enc); }
};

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
    using namespace pagemarks;
    std::unique_ptr<DmtxEncode, TEncodeDeleter> enc(dmtxEncodeCreate());
    if (!enc) throw EEngineError("无法生成页面的二维码：内存不足");
    // One image pixel per module and no margin: the quiet zone and the module's size are ours.
    dmtxEncodeSetProp(enc.get(), DmtxPropScheme, DmtxSchemeAscii);
    dmtxEncodeSetProp(enc.get(), DmtxPropSizeRequest, DmtxSymbol22x22);
    dmtxEncodeSetProp(enc.get(), DmtxPropModuleSize, 1);
    dmtxEncodeSetProp(enc.get(), DmtxPropMarginSize, 0);
    std::string data = content;
    if (dmtxEncodeDataMatrix(enc.get(), static_cast<int>(data.size()), reinterpret_cast<unsigned char*>(data.data())) !=
            DmtxPass ||
        !enc->image)
        throw EEngineError("无法生成页面的二维码：内容“" + content + "”放不下 22×22 的二维码");
    DmtxImage* image = enc->image;
    const int width = dmtxImageGetProp(image, DmtxPropWidth), height = dmtxImageGetProp(image, DmtxPropHeight);
    if (width != CodeModules || height != CodeModules)
        throw EEngineError("无法生成页面的二维码：得到的二维码不是 22×22");
    TBitmap bitmap(CodePixels, CodePixels);
    for (int row = 0; row < CodeModules; ++row)
        for (int col = 0; col < CodeModules; ++col) {
            int value = 255;
            // libdmtx counts rows from the bottom: its row 0 is the solid edge of the finder.
            dmtxImageGetPixelValue(image, col, CodeModules - 1 - row, 0, &value);
            if (value >= 128) continue;
            const int x0 = (QuietModules + col) * ModulePixels, y0 = (QuietModules + row) * ModulePixels;
            for (int dy = 0; dy < ModulePixels; ++dy)
                for (int dx = 0; dx < ModulePixels; ++dx) bitmap.Set(x0 + dx, y0 + dy, 0);
        }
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
