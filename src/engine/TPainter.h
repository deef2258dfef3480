// The painter: draws a page model with cairo and pango onto any cairo surface, and writes PDFs.
#pragma once

#include <cstdio>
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
