// A reprint: an archived PDF (our PDF/A file, read from disk and never changed) with a mark on
// every page saying it is a reprint, when, and which document it is ("补打 2027-01-04
// 文档编号 20270104-K7Q2M9XW4P"). The mark is a one-page PDF made by our own writer (a face of the
// project's fonts, its glyphs embedded), laid over each page by the PDF tools module
// (billprint-pdftools.so, libqpdf), which only a reprint loads.
#pragma once

#include <string>

#include "../../engine/TPageModel.h"

class TTextMeasurer;

// The mark's text: "补打 " the date (YYYY-MM-DD), then the document ID after "文档编号 ".
std::string ReprintMarkText(const std::string& date, const std::string& documentId);

// The mark as a page model of one page of the given paper (tenths of a millimetre): 9 pt, black,
// right-aligned in the top margin, its right edge 10 mm from the paper's, its box 12 to 16.5 mm
// from the top, where no document prints anything.
TPageModel ReprintMarkModel(const std::string& date, const std::string& documentId, int paperWidth = 2100,
                            int paperLength = 2970);

// The mark's page as a PDF (our writer). Throws EEngineError.
std::string ReprintMarkPdf(const std::string& date, const std::string& documentId, TTextMeasurer& measurer);

// The archived document's bytes with the mark on every page: a new PDF, the archived bytes left
// as they are. Throws EEngineError when the archived PDF cannot be read or stamped (the message
// says so), EInstallError when the PDF tools module is not installed.
std::string StampReprint(const std::string& archived, const std::string& date, const std::string& documentId,
                         TTextMeasurer& measurer);

// StampReprint of the archived file at path (read, never written). Throws EEngineError naming
// the file when it cannot be read.
std::string StampArchivedFile(const std::string& path, const std::string& date, const std::string& documentId,
                              TTextMeasurer& measurer);
