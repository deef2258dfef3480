// A preflight for archival PDFs: checks a PDF against the rules of PDF/A-2b that a file of our
// writer could break, reading it with libqpdf's object model and the embedded fonts with
// HarfBuzz. It is no full validator: README.md ("PDF/A-2b") lists what it checks and what not.
//
//   auto faults = PreflightPdfA2b(bytes);   // one message per rule broken, empty when it passed
#pragma once

#include <string>
#include <vector>

std::vector<std::string> PreflightPdfA2b(const std::string& pdf);

// The text of the XMP property (the first element of that name, its rdf:li for an array, XML
// entities decoded); empty when the packet has none.
std::string XmpProperty(const std::string& xmp, const std::string& property);
