#include "TReprint.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>

#include "../../engine/TEngineError.h"
#include "UPdfToolsModule.h"
#include "../../platform/EInstallError.h"
#include "../../platform/UModule.h"
#include "../pdf/TPdfWriter.h"

namespace {

// Report pixels (96 to the inch) of a length in tenths of a millimetre.
int Px(double tenthsMm) { return static_cast<int>(std::lround(tenthsMm / 254.0 * 96.0)); }

}  // namespace

std::string ReprintMarkText(const std::string& date, const std::string& documentId) {
    std::string text = "补打 " + date;
    if (!documentId.empty()) text += "  文档编号 " + documentId;
    return text;
}

TPageModel ReprintMarkModel(const std::string& date, const std::string& documentId, int paperWidth, int paperLength) {
    TPageModel model;
    model.PaperWidth = paperWidth;
    model.PaperLength = paperLength;
    model.LeftMargin = 0;
    model.TopMargin = 0;
    model.Info.Title = "补打标记";
    model.Info.DocumentId = documentId;
    TPageItem item;
    TTextItem text;
    text.Text = ReprintMarkText(date, documentId);
    text.FontName = "宋体";
    text.FontSize = 9;
    text.Alignment = TAlign::Right;
    text.Opaque = false;
    item.Band = "ReprintMark";
    item.Element = "lblReprint";
    item.W = Px(1200);
    item.X = Px(paperWidth - 100) - item.W;
    item.Y = Px(120);
    item.H = Px(45);
    item.Content = std::move(text);
    TPage page;
    page.Number = 1;
    page.Items.push_back(std::move(item));
    model.Pages.push_back(std::move(page));
    return model;
}

std::string ReprintMarkPdf(const std::string& date, const std::string& documentId, TTextMeasurer& measurer) {
    return PdfBytes(ReprintMarkModel(date, documentId), measurer);
}

std::string StampReprint(const std::string& archived, const std::string& date, const std::string& documentId,
                         TTextMeasurer& measurer) {
    const std::string mark = ReprintMarkPdf(date, documentId, measurer);
    auto* overlay = ModuleFunction<decltype(BillPrintPdfOverlay)>("pdftools", "BillPrintPdfOverlay",
                                                                   BILLPRINT_PDFTOOLS_MODULE);
    std::string stamped;
    try {
        overlay(archived, mark, stamped);
    } catch (const EInstallError&) {
        throw;
    } catch (const std::exception& e) {
        throw EEngineError(std::string("无法生成补打文档：") + e.what());
    }
    return stamped;
}

std::string StampArchivedFile(const std::string& path, const std::string& date, const std::string& documentId,
                              TTextMeasurer& measurer) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw EEngineError("无法读取归档文件 " + path + "：" + std::strerror(errno));
    std::string archived((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw EEngineError("无法读取归档文件 " + path + "：读取失败");
    try {
        return StampReprint(archived, date, documentId, measurer);
    } catch (const EInstallError&) {
        throw;
    } catch (const EEngineError& e) {
        throw EEngineError(path + "：" + e.what());
    }
}
