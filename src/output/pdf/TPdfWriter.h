// The PDF writer: writes the page model straight to PDF, item by item, as the painter draws it.
// Texts are the glyph runs pango shaped for the measurer's layouts, in CID-keyed TrueType subsets
// (made by HarfBuzz's subsetter) with their widths and a ToUnicode map; rules, boxes and fills are
// path operators; a picture is embedded once per file (a JPEG as its own bytes). Streams are
// deflated by libdeflate. What does not change from document to document (the parsed faces and
// their widths, the font descriptors) is made once per process.
//
// Its parts: TPdfObjects (numbers, strings, deflated streams, the objects and the cross-reference
// table), TPdfContent (a page's items as content operators), TPdfFonts (faces, subsets, widths,
// ToUnicode maps) and TPdfImages (pictures); this file puts pages, fonts and pictures together
// into files.
#pragma once

#include <memory>
#include <string>

#include "../../engine/TPageModel.h"
#include "TPdfObjects.h"

class TTextMeasurer;

// How a PDF is written. An archival file conforms to PDF/A-2b, for keeping twenty years and more:
// its metadata also as XMP (the PDF/A identification, title, author, dates, the document ID as
// dc:identifier), the sRGB colour profile embedded as its output intent, the document's language.
// It draws the same pages with the same content streams as an ordinary file.
struct TPdfOptions {
    bool Archival = false;
    std::string Language = "zh-CN";  // the catalog's /Lang in an archival file
};

// Where the sRGB profile of an archival file is read from (the Debian package colord-data).
extern const char* const PdfSrgbProfilePath;

// Writes every page to a PDF file (vector text, fonts embedded, the model's document info as
// metadata) as TOutputFile writes: the file appears whole under its name or not at all, with
// mode 0600 (it holds personal data); "-" is standard output. Throws EEngineError with a clear
// message on failure, the file of that name as it was.
void WritePdfFile(const TPageModel& model, const std::string& path, TTextMeasurer& measurer,
                  const TPdfOptions& options = {});

// Writes every page as a PDF stream through a write callback (for printing without a file).
// The callback returns false on a write failure.
void WritePdfStream(const TPageModel& model, TPdfWriteFunc write, void* closure, TTextMeasurer& measurer,
                    const TPdfOptions& options = {});

// The same, as the bytes of a PDF held in memory.
std::string PdfBytes(const TPageModel& model, TTextMeasurer& measurer, const TPdfOptions& options = {});

// One PDF holding many documents, written through a write callback as the documents come: each
// document starts on a new page, in its own paper size. A picture used again (the same bitmap or
// JPEG object) is embedded once; fonts are embedded once, subset, when the PDF is finished.
// Throws EEngineError on a write failure. Destroyed unfinished, the output is incomplete.
// An archival writer reads the sRGB profile when it is made, and throws EInstallError naming the
// missing file when it is not installed (WritePdfFile and WritePdfStream too, the file not made).
class TPdfWriter {
public:
    TPdfWriter(TPdfWriteFunc write, void* closure, TTextMeasurer& measurer, const TPdfOptions& options = {});
    ~TPdfWriter();
    TPdfWriter(const TPdfWriter&) = delete;
    TPdfWriter& operator=(const TPdfWriter&) = delete;

    // The file's title, subject, author, creator and document ID (before the first document).
    void SetInfo(const TDocumentInfo& info);
    void AddDocument(const TPageModel& model);
    void Finish();
    // Whether a write through the callback failed (the cause of the failure thrown, if any).
    bool WriteFailed() const;

private:
    struct TState;
    std::unique_ptr<TState> State;
};
