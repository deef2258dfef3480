// The painter: draws a page model with cairo and pango onto any cairo surface, and writes PDFs.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "TPageModel.h"

typedef struct _cairo cairo_t;

class TTextMeasurer;

// Draws one page. The cairo context's user space must be PDF points (1/72 inch) with the origin
// at the paper's top-left corner; the painter adds the margins and scales report pixels by 0.75.
void PaintPage(cairo_t* cr, const TPageModel& model, const TPage& page, TTextMeasurer& measurer);

// Writes every page to a PDF file (A4, vector text, fonts embedded, the model's document info as
// metadata) as TOutputFile writes: the file appears whole under its name or not at all, with
// mode 0600 (it holds personal data); "-" is standard output. Throws EEngineError with a clear
// message on failure, the file of that name as it was.
void WritePdfFile(const TPageModel& model, const std::string& path, TTextMeasurer& measurer);

// Writes every page as a PDF stream through a write callback (for printing without a file).
// The callback returns false on a write failure.
using TPdfWriteFunc = bool (*)(void* closure, const unsigned char* data, unsigned int length);
void WritePdfStream(const TPageModel& model, TPdfWriteFunc write, void* closure, TTextMeasurer& measurer);

// One PDF holding many documents, written through a write callback as the documents come: each
// document starts on a new page, in its own paper size. Pictures used again (the same bitmap or
// JPEG object) are embedded once; fonts are embedded once, subset, when the PDF is finished.
// Throws EEngineError on a cairo or write failure. Destroyed unfinished, the output is incomplete.
class TPdfWriter {
public:
    TPdfWriter(TPdfWriteFunc write, void* closure, TTextMeasurer& measurer);
    ~TPdfWriter();
    TPdfWriter(const TPdfWriter&) = delete;
    TPdfWriter& operator=(const TPdfWriter&) = delete;

    // The file's title, subject, author and creator (before the first document).
    void SetInfo(const TDocumentInfo& info);
    void AddDocument(const TPageModel& model);
    void Finish();
    // cairo's status of the failure that was thrown (0 while none was).
    int CairoStatus() const;

private:
    int Status() const;
    struct TState;
    std::unique_ptr<TState> State;
    int LastStatus = 0;
};
