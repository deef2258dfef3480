// Laying one PDF's page over every page of another, with libqpdf: a reprint's mark over the
// archived document. The document is read from its bytes and never changed; the result is a
// new PDF.
#pragma once

#include <stdexcept>
#include <string>

// A PDF that cannot be read or overlaid; the message (Chinese) says which and why.
class EPdfToolsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The document's pages, each with the overlay's first page drawn over it as a form XObject, its
// upper right corner on the page's (a mark in the top margin's right side stays there whatever
// the paper). Throws
// EPdfToolsError when either cannot be read (an encrypted document too) or has no page.
std::string OverlayEveryPage(const std::string& document, const std::string& overlay);
