// The PDF tools, built as a module of their own (billprint-pdftools.so) that the program loads
// only for a reprint, so no other run loads libqpdf.
#include "UPdfToolsModule.h"

#include "UPdfOverlay.h"

void BillPrintPdfOverlay(const std::string& document, const std::string& overlay, std::string& result) {
    result = OverlayEveryPage(document, overlay);
}
