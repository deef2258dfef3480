// The Data Matrix module, billprint-datamatrix.so: the page marks' codes (libdmtx), loaded only by a
// run that marks its pages.
#include <dmtx.h>

#include <memory>

#include "../engine/TEngineError.h"
#include "UPageMarks.h"

namespace {

struct TEncodeDeleter {
    void operator()(DmtxEncode* enc) const { dmtxEncodeDestroy(&enc); }
};

TBitmap Encode(const std::string& content) {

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

}  // namespace

void BillPrintPageCodeBitmap(const std::string& content, TBitmap& bitmap) { bitmap = Encode(content); }
