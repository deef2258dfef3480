/*
 * Turns page models into one complete PDF, sent out through a write callback as it grows. A writer
 * is constructed, given documents one after the other and then finished; adding a document after
 * that throws. Each page goes out at once as a content stream and a page object, and the shared
 * state remembers its object number. Whatever depends on all the pages, such as the fonts, the
 * page tree and the catalog, waits for the finishing step. The free functions at the end run this
 * sequence for a callback, a file or a string in memory.
 */
#include "TPdfWriter.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <vector>

#include "../../platform/TCrashPoint.h"
#include "../../engine/TEngineError.h"
#include "../../platform/EInstallError.h"
#include "../../platform/TOutputFile.h"
#include "TPdfContent.h"
#include "TPdfFonts.h"
#include "TPdfImages.h"
#include "TPdfObjects.h"

using namespace pdf;

// The file being written: its objects, the fonts and pictures its pages draw with, its pages.
struct TPdfWriter::TState {
    TState(TPdfWriteFunc write, void* closure, TTextMeasurer& measurer, const TPdfOptions& options)
        : Objects(write, closure), Measurer(&measurer), Options(options) {
        // Set before any page is drawn, because WritePage hands Images to the drawing code.
        Images.Archival = options.Archival;
    }

    TPdfObjectWriter Objects;
    TPdfFontSet Fonts;
    TPdfImageSet Images;
    // Shared by all documents of the file; AddDocument empties it and turns it off for a document
    // drawn from kept subsets.
    TPdfTextMemo Texts;
    TTextMeasurer* Measurer;
    TPdfOptions Options;
    // Set as Finish begins, not as it ends: if Finish throws, a second call does nothing and
    // AddDocument still refuses.
    bool Finished = false;
    TDocumentInfo Info;
    // Numbers reserved in the constructor, their objects written only in Finish. Pages can so name
    // PagesObject as their parent long before it exists in the file.
    int Catalog = 0, PagesObject = 0;
    // Object numbers of the pages in the order drawn, across all documents; this order is the page
    // order of the PDF.
    std::vector<int> Kids;

    void WritePage(const TPageModel& model, const TPage& page);
    // The archival file's objects: its XMP metadata and its output intent; they return the
    // catalog's entries naming them.
    std::string WriteArchivalObjects(const std::tm& local, long offsetMinutes);
};

const char* const PdfSrgbProfilePath = "/usr/share/color/icc/colord/sRGB.icc";

namespace {

// The sRGB profile, read once per process; throws EInstallError when it is not installed.
const std::string& SrgbProfile() {
    // If the lambda throws, the static stays uninitialised, so a later call tries to read the file
    // again.
    static const std::string profile = [] {
        std::ifstream in(PdfSrgbProfilePath, std::ios::binary);
        // A file that cannot be opened gives an empty string here, which the size test below turns
        // into the same exception as a damaged one.
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // An ICC profile's header is 128 bytes, its signature "acsp" at byte 36.
        if (bytes.size() < 132 || bytes.compare(36, 4, "acsp") != 0)
            throw EInstallError(std::string("无法生成归档 PDF: 找不到 sRGB 色彩配置文件 ") + PdfSrgbProfilePath +
                               "（安装不完整，请安装软件包 colord-data）");
        return bytes;
    }();
    return profile;
}

// The profile as an archival file stores it, deflated once per process.
const std::string& DeflatedSrgbProfile() {
    static const std::string deflated = Deflate(SrgbProfile(), 6);
    return deflated;
}

// Text for XML: the five characters XML reserves as entities, control characters left out.
void XmlText(std::string& out, const std::string& text) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default:
                // The cast matters where char is signed: the bytes of a multi-byte UTF-8 character
                // are 0x80 and above and would otherwise compare as negative and be dropped. A
                // carriage return is left out with the other control characters.
                if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n') out += c;
        }
    }
}

}  // namespace

std::string TPdfWriter::TState::WriteArchivalObjects(const std::tm& local, long offsetMinutes) {
    // The same instant and time zone as the document information's dates.
    char date[64];
    // The sign is printed separately, so the magnitude is split here. 330 minutes gives "+05:30"
    // and -210 gives "-03:30"; the remainder by a day keeps the hours within two digits.
    const long offset = std::labs(offsetMinutes) % (24 * 60);
    std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, offsetMinutes < 0 ? '-' : '+', offset / 60,
                  offset % 60);
    // The same fallback as the /Creator entry in Finish, so that the metadata and the document
    // information agree.
    const std::string creator = Info.Creator.empty() ? std::string("billprint") : Info.Creator;
    // The pdfaid entries declare the file as PDF/A-2, conformance level B.
    std::string xmp = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                      "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">\n"
                      "<pdfaid:part>2</pdfaid:part>\n<pdfaid:conformance>B</pdfaid:conformance>\n"
                      "</rdf:Description>\n"
                      "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
                      "<dc:format>application/pdf</dc:format>\n";
    auto alt = [&](const char* property, const std::string& value) {
        if (value.empty()) return;
        xmp += "<dc:";
        xmp += property;
        xmp += "><rdf:Alt><rdf:li xml:lang=\"x-default\">";
        XmlText(xmp, value);
        xmp += "</rdf:li></rdf:Alt></dc:";
        xmp += property;
        xmp += ">\n";
    };
    alt("title", Info.Title);
    alt("description", Info.Subject);
    if (!Info.Author.empty()) {
        xmp += "<dc:creator><rdf:Seq><rdf:li>";
        XmlText(xmp, Info.Author);
        xmp += "</rdf:li></rdf:Seq></dc:creator>\n";
    }
    if (!Info.DocumentId.empty()) {
        xmp += "<dc:identifier>";
        XmlText(xmp, Info.DocumentId);
        xmp += "</dc:identifier>\n";
    }
    xmp += "</rdf:Description>\n<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n";
    for (const char* property : {"CreateDate", "ModifyDate", "MetadataDate"}) {
        // Finish passes a zeroed tm when the local time cannot be had. A real day of the month is
        // at least 1, so 0 marks that case and all three dates are left out.
        if (local.tm_mday == 0) break;  // no time known
        xmp += "<xmp:";
        xmp += property;
        xmp += '>';
        xmp += date;
        xmp += "</xmp:";
        xmp += property;
        xmp += ">\n";
    }
    xmp += "<xmp:CreatorTool>";
    XmlText(xmp, creator);
    xmp += "</xmp:CreatorTool>\n</rdf:Description>\n"
           "<rdf:Description rdf:about=\"\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">\n"
           "<pdf:Producer>billprint</pdf:Producer>\n</rdf:Description>\n"
           "</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"r\"?>";
    int metadata = Objects.NewObject();
    // Uncompressed, so that a reader without a PDF parser finds it.
    Objects.StreamObject(metadata, "/Type /Metadata /Subtype /XML", xmp);

    int profile = Objects.NewObject();
    // The profile is stored already deflated, hence the filter entry; /N 3 is its number of colour
    // components, red, green and blue.
    Objects.StreamObject(profile, "/N 3 /Filter /FlateDecode", DeflatedSrgbProfile());

    std::string entries = " /Metadata ";
    Ref(entries, metadata);
    entries += " /OutputIntents [<< /Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier (sRGB IEC61966-2.1)"
               " /Info (sRGB IEC61966-2.1) /DestOutputProfile ";
    Ref(entries, profile);
    entries += " >>]";
    std::string language;
    // Only letters, digits and hyphens pass, so a parenthesis or backslash cannot break the
    // literal string built below: "zh-CN" becomes (zh-CN). If nothing is left, /Lang is omitted.
    for (char c : Options.Language)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') language += c;
    if (!language.empty()) entries += " /Lang (" + language + ")";
    return entries;
}

// Draws one page and writes its objects. Drawing comes first because it fills the resource maps
// that the page dictionary lists, and the content stream is written whole before the page object
// begins, as one object's body cannot contain another object.
void TPdfWriter::TState::WritePage(const TPageModel& model, const TPage& page) {
    // The page's content is drawn into memory the process keeps from page to page.
    static TPdfPageContent content;
    // The content is static and shared by all writers, so pages must not be drawn concurrently.
    // Without these clears a page would repeat the operators and resources of the one before.
    content.Ops.clear();
    content.Fonts.clear();
    content.Images.clear();
    DrawPdfPage(model, page, content, Objects, Fonts, Images, *Measurer, &Texts);
    const double height = PdfPageHeight(model);
    int contents = Objects.NewObject();
    // The deflated view lasts only until the next DeflateInPlace call, so it is handed to
    // StreamObject at once.
    Objects.StreamObject(contents, "/Filter /FlateDecode", DeflateInPlace(content.Ops, 1));

    int object = Objects.NewObject();
    std::string& out = Objects.Buffer();
    Objects.BeginObject(object);
    out += "<< /Type /Page /Parent ";
    Ref(out, PagesObject);
    out += " /MediaBox [0 0 ";
    Num(out, PdfPageWidth(model));
    out += ' ';
    // Written with up to three decimals: 841.8898 is scaled and rounded to 841890, and without its
    // trailing zero comes out as 841.89.
    Num(out, height);
    out += "] /Contents ";
    Ref(out, contents);
    out += " /Resources << /ProcSet [/PDF /Text /ImageB /ImageC]";
    // Writes one resource category, for example " /Font << /F1 7 0 R >>" for a resource F1 in
    // object 7. A category the page does not use is left out entirely.
    auto dict = [&](const char* name, const std::map<std::string, int>& entries) {
        if (entries.empty()) return;
        out += name;
        out += " <<";
        for (const auto& [resource, ref] : entries) {
            out += " /";
            out += resource;
            out += ' ';
            Ref(out, ref);
        }
        out += " >>";
    };
    dict(" /Font", content.Fonts);
    dict(" /XObject", content.Images);
    out += " >>";
    // A picture with transparency is blended on the page in RGB; an archival file names the
    // blending colour space so that its look does not depend on the reader.
    bool transparent = false;
    // One picture with Rgba set is enough; the group is then written for ordinary files as well as
    // archival ones.
    for (const TPageItem& item : page.Items)
        if (item.Is<TImageItem>() && item.AsImage().Rgba) transparent = true;
    if (transparent) out += " /Group << /Type /Group /S /Transparency /CS /DeviceRGB >>";
    out += " >>\n";
    Objects.EndObject();
    Kids.push_back(object);
}


TPdfWriter::TPdfWriter(TPdfWriteFunc write, void* closure, TTextMeasurer& measurer, const TPdfOptions& options)
    : State(new TState(write, closure, measurer, options)) {
    if (options.Archival) SrgbProfile();  // a missing profile fails before anything is written
    // Must be in the buffer before any object, since offsets count from the file's first byte:
    // these 15 bytes put the first object written at offset 15. The four bytes above 127 in the
    // comment line mark the file as binary for programs that guess by content.
    State->Objects.Buffer() = "%PDF-1.5\n%\xB5\xED\xAE\xFB\n";
    // Object number 0 is taken by the free list, so the catalog gets 1 and the page tree 2.
    State->Catalog = State->Objects.NewObject();
    State->PagesObject = State->Objects.NewObject();
}

TPdfWriter::~TPdfWriter() = default;

// The information is read only in Finish, so it can be set or replaced at any time before that;
// the last one set counts for the whole file.
void TPdfWriter::SetInfo(const TDocumentInfo& info) { State->Info = info; }

bool TPdfWriter::WriteFailed() const { return State->Objects.Failed(); }

void TPdfWriter::AddDocument(const TPageModel& model) {
    if (State->Finished) throw EEngineError("PDF 已经写完，不能再添加文档");
    // Must precede the pages: the choice decides how this document's glyphs are drawn, and the
    // memo setting below depends on it.
    State->Fonts.ChooseKeptSubsets(model, *State->Measurer);
    // A document drawn partly from kept subsets gives its glyphs their CIDs: its texts are drawn
    // afresh, and what the file's texts drew before no longer holds for later documents.
    State->Texts.Enabled = !State->Fonts.DrawsFromKeptSubsets();
    if (!State->Texts.Enabled) State->Texts.Texts.clear();
    for (const auto& page : model.Pages) State->WritePage(model, page);
    // A failed write does not interrupt the loop above; the remaining pages are still drawn and
    // the failure is thrown here.
    State->Objects.CheckWrites();
}

void TPdfWriter::Finish() {
    if (State->Finished) return;
    State->Finished = true;
    TState& s = *State;
    TPdfObjectWriter& objects = s.Objects;
    std::string& out = objects.Buffer();
    // No page can be added any more, so the fonts are written knowing everything the pages drew
    // with them.
    s.Fonts.Write(objects);

    objects.BeginObject(s.PagesObject);
    out += "<< /Type /Pages /Kids [";
    for (size_t i = 0; i < s.Kids.size(); ++i) {
        if (i) out += ' ';
        Ref(out, s.Kids[i]);
    }
    // The page tree is flat, every kid being a page, so the count is simply the number of kids.
    out += "] /Count ";
    Int(out, static_cast<long long>(s.Kids.size()));
    out += " >>\n";
    objects.EndObject();

    // The time it was made, local time with its offset from UTC.
    std::time_t now = std::time(nullptr);
    std::tm local{};
    const bool dated = localtime_r(&now, &local) != nullptr;
    // tm_gmtoff is in seconds east of UTC: 28800 becomes 480 minutes.
    const long offsetMinutes = dated ? local.tm_gmtoff / 60 : 0;
    // Writes whole objects into the same buffer, so it has to run before the catalog is begun;
    // only the returned entries go inside the catalog's dictionary.
    const std::string archival = s.Options.Archival ? s.WriteArchivalObjects(local, offsetMinutes) : std::string();

    objects.BeginObject(s.Catalog);
    out += "<< /Type /Catalog /Pages ";
    Ref(out, s.PagesObject);
    out += archival;
    out += " >>\n";
    objects.EndObject();

    int info = objects.NewObject();
    objects.BeginObject(info);
    out += "<<";
    auto entry = [&](const char* key, const std::string& value) {
        if (value.empty()) return;
        out += ' ';
        out += key;
        out += ' ';
        TextString(out, value);
    };
    entry("/Title", s.Info.Title);
    entry("/Subject", s.Info.Subject);
    entry("/Author", s.Info.Author);
    entry("/Creator", s.Info.Creator.empty() ? std::string("billprint") : s.Info.Creator);
    entry("/Producer", "billprint");
    entry("/DocumentID", s.Info.DocumentId);
    if (dated) {
        char date[64];
        long offset = offsetMinutes;
        char sign = offset < 0 ? '-' : '+';
        offset = std::labs(offset);
        // The PDF form of the date, with an apostrophe between the offset's hours and minutes: 480
        // minutes ends it with +08'00.
        std::snprintf(date, sizeof date, "(D:%04d%02d%02d%02d%02d%02d%c%02ld'%02ld)", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, sign, offset / 60,
                      offset % 60);
        out += " /CreationDate ";
        out += date;
        // An archival file's XMP has a modification date; the document information matches it.
        if (s.Options.Archival) {
            out += " /ModDate ";
            out += date;
        }
    }
    out += " >>\n";
    objects.EndObject();

    // Comes after the last EndObject, as the cross-reference table needs the offset of every
    // object.
    objects.Finish(s.Catalog, info, now, s.Kids.size());
    // Handing on the rest of the buffer can fail too, so success is known only after this check.
    objects.CheckWrites();
}

namespace {

// Writes every page through a write callback; the exception says what failed.
void WritePdf(const TPageModel& model, TPdfWriteFunc write, void* closure, TTextMeasurer& measurer,
              const TPdfOptions& options) {
    TPdfWriter writer(write, closure, measurer, options);
    writer.SetInfo(model.Info);
    writer.AddDocument(model);
    writer.Finish();
}

// The closure is the TOutputFile. Returning false makes the object writer stop sending and its
// CheckWrites throw.
bool FileWrite(void* closure, const unsigned char* data, unsigned int length) {
    return static_cast<TOutputFile*>(closure)->Write(data, length);
}

}  // namespace

void WritePdfStream(const TPageModel& model, TPdfWriteFunc write, void* closure, TTextMeasurer& measurer,
                    const TPdfOptions& options) {
    try {
        WritePdf(model, write, closure, measurer, options);
    } catch (const EInstallError&) {
        throw;
    } catch (const EEngineError& e) {
        throw EEngineError(std::string("无法生成打印数据: ") + e.what());
    }
}

void WritePdfFile(const TPageModel& model, const std::string& path, TTextMeasurer& measurer,
                  const TPdfOptions& options) {
    TOutputFile file(path);
    try {
        WritePdf(model, FileWrite, &file, measurer, options);
    } catch (const EInstallError&) {
        file.Abort();
        throw;
    } catch (const EEngineError& e) {
        // A failed write names its reason when the file is committed; any other failure is ours.
        if (!file.WriteFailed()) {
            file.Abort();
            throw EEngineError("无法写入文件 " + path + ": " + e.what());
        }
    }
    // Reached on success, and also after a failed write, whose exception the handler above
    // swallows so that Commit can report it.
    CrashPoint("pdf-data-written");
    file.Commit();
}

std::string PdfBytes(const TPageModel& model, TTextMeasurer& measurer, const TPdfOptions& options) {
    std::string bytes;
    WritePdfStream(
        model,
        [](void* closure, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
            return true;
        },
        &bytes, measurer, options);
    return bytes;
}
