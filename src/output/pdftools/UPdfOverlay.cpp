#include "UPdfOverlay.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <exception>
#include <memory>
#include <vector>

namespace {

void Read(QPDF& pdf, const std::string& bytes, const char* what) {
    try {
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile(what, bytes.data(), bytes.size());
    } catch (const std::exception& e) {
        throw EPdfToolsError(std::string("无法读取") + what + "：" + e.what());
    }
    if (pdf.isEncrypted()) throw EPdfToolsError(std::string("无法使用") + what + "：文件已加密");
    if (QPDFPageDocumentHelper(pdf).getAllPages().empty()) throw EPdfToolsError(std::string(what) + "没有页面");
}

}  // namespace

std::string OverlayEveryPage(const std::string& document, const std::string& overlay) {
    QPDF pdf, mark;
    Read(pdf, document, "文档");
    Read(mark, overlay, "叠加页");
    try {
        // A signed copy's signature covers its bytes as they were: the new file, changed, drops it
        // (its field and the form that holds it) rather than carry a signature that no longer holds.
        QPDFObjectHandle root = pdf.getRoot();
        if (root.hasKey("/AcroForm")) root.removeKey("/AcroForm");
        for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
            QPDFObjectHandle annots = page.getObjectHandle().getKey("/Annots");
            if (!annots.isArray()) continue;
            std::vector<QPDFObjectHandle> kept;
            for (QPDFObjectHandle annot : annots.getArrayAsVector())
                if (!(annot.isDictionary() && annot.getKey("/FT").isNameAndEquals("/Sig"))) kept.push_back(annot);
            if (kept.empty())
                page.getObjectHandle().removeKey("/Annots");
            else
                page.getObjectHandle().replaceKey("/Annots", QPDFObjectHandle::newArray(kept));
        }
        QPDFPageObjectHelper markPage = QPDFPageDocumentHelper(mark).getAllPages().front();
        QPDFObjectHandle form = pdf.copyForeignObject(markPage.getFormXObjectForPage());
        for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
            // The page's own content is wrapped in q/Q, so the state it leaves does not move or
            // colour the mark.
            QPDFObjectHandle resources = page.getAttribute("/Resources", true);
            if (!resources.getKey("/XObject").isDictionary())
                resources.replaceKey("/XObject", QPDFObjectHandle::newDictionary());
            int suffix = 1;
            const std::string name = resources.getUniqueResourceName("/Mark", suffix);
            resources.getKey("/XObject").replaceKey(name, form);
            // The overlay's upper right corner on the page's: a mark in the top margin stays
            // there on paper of another size.
            const QPDFObjectHandle::Rectangle box = page.getMediaBox().getArrayAsRectangle();
            const QPDFObjectHandle::Rectangle own = form.getDict().getKey("/BBox").getArrayAsRectangle();
            char place[96];
            std::snprintf(place, sizeof place, "q 1 0 0 1 %.3f %.3f cm ", box.urx - own.urx, box.ury - own.ury);
            page.addPageContents(QPDFObjectHandle::newStream(&pdf, "q\n"), true);
            page.addPageContents(QPDFObjectHandle::newStream(&pdf, "\nQ\n" + std::string(place) + name + " Do Q\n"), false);
        }
        QPDFWriter writer(pdf);
        writer.setOutputMemory();
        writer.setCompressStreams(true);
        writer.write();
        std::shared_ptr<Buffer> out = writer.getBufferSharedPointer();
        return std::string(reinterpret_cast<const char*>(out->getBuffer()), out->getSize());
    } catch (const EPdfToolsError&) {
        throw;
    } catch (const std::exception& e) {
        throw EPdfToolsError(std::string("无法在文档上叠加页面：") + e.what());
    }
}
