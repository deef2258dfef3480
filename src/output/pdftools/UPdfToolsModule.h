// The entry points of the PDF tools module (billprint-pdftools.so), looked up by name when it is
// loaded. Only a reprint loads it, so no other run maps libqpdf. The entries throw
// EPdfToolsError (or std::exception) with the reason; nothing else leaves the module.
#pragma once

#include <string>

extern "C" {
// OverlayEveryPage (UPdfOverlay.h): the document with the overlay's first page on every page.
void BillPrintPdfOverlay(const std::string& document, const std::string& overlay, std::string& result);
}
