#include "TPdfWriter.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "../../platform/TCrashPoint.h"
#include "../../engine/TEngineError.h"
#include "../../platform/TOutputFile.h"
#include "TPdfContent.h"
#include "TPdfFonts.h"
#include "TPdfImages.h"
#include "TPdfObjects.h"

using namespace pdf;

// The file being written: its objects, the fonts and pictures its pages draw with, its pages.
struct TPdfWriter::TState {
    TState(TPdfWriteFunc write, void* closure, TTextMeasurer& measurer)
        : Objects(write, closure), Measurer(&measurer) {}

    TPdfObjectWriter Objects;
    TPdfFontSet Fonts;
    TPdfImageSet Images;
    TTextMeasurer* Measurer;
    bool Finished = false;
    TDocumentInfo Info;
    int Catalog = 0, PagesObject = 0;
    std::vector<int> Kids;

    void WritePage(const TPageModel& model, const TPage& page);
};

void TPdfWriter::TState::WritePage(const TPageModel& model, const TPage& page) {
    TPdfPageContent content;
    DrawPdfPage(model, page, content, Objects, Fonts, Images, *Measurer);
    const double height = PdfPageHeight(model);
    int contents = Objects.NewObject();
    Objects.StreamObject(contents, "/Filter /FlateDecode", Deflate(content.Ops, 1));

    int object = Objects.NewObject();
    std::string& out = Objects.Buffer();
    Objects.BeginObject(object);
    out += "<< /Type /Page /Parent ";
    Ref(out, PagesObject);
    out += " /MediaBox [0 0 ";
    Num(out, PdfPageWidth(model));
    out += ' ';
    Num(out, height);
    out += "] /Contents ";
    Ref(out, contents);
    out += " /Resources << /ProcSet [/PDF /Text /ImageB /ImageC]";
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
    out += " >> >>\n";
    Objects.EndObject();
    Kids.push_back(object);
}


TPdfWriter::TPdfWriter(TPdfWriteFunc write, void* closure, TTextMeasurer& measurer)
    : State(new TState(write, closure, measurer)) {
    State->Objects.Buffer() = "%PDF-1.5\n%\xB5\xED\xAE\xFB\n";
    State->Catalog = State->Objects.NewObject();
    State->PagesObject = State->Objects.NewObject();
}

TPdfWriter::~TPdfWriter() = default;

void TPdfWriter::SetInfo(const TDocumentInfo& info) { State->Info = info; }

bool TPdfWriter::WriteFailed() const { return State->Objects.Failed(); }

void TPdfWriter::AddDocument(const TPageModel& model) {
    if (State->Finished) throw EEngineError("PDF 已经写完，不能再添加文档");
    State->Fonts.ChooseKeptSubsets(model, *State->Measurer);
    for (const auto& page : model.Pages) State->WritePage(model, page);
    State->Objects.CheckWrites();
}

void TPdfWriter::Finish() {
    if (State->Finished) return;
    State->Finished = true;
    TState& s = *State;
    TPdfObjectWriter& objects = s.Objects;
    std::string& out = objects.Buffer();
    s.Fonts.Write(objects);

    objects.BeginObject(s.PagesObject);
    out += "<< /Type /Pages /Kids [";
    for (size_t i = 0; i < s.Kids.size(); ++i) {
        if (i) out += ' ';
        Ref(out, s.Kids[i]);
    }
    out += "] /Count ";
    Int(out, static_cast<long long>(s.Kids.size()));
    out += " >>\n";
    objects.EndObject();

    objects.BeginObject(s.Catalog);
    out += "<< /Type /Catalog /Pages ";
    Ref(out, s.PagesObject);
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
    // The time it was made, local time with its offset from UTC.
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local)) {
        char date[64];
        long offset = local.tm_gmtoff / 60;
        char sign = offset < 0 ? '-' : '+';
        offset = std::labs(offset);
        std::snprintf(date, sizeof date, "(D:%04d%02d%02d%02d%02d%02d%c%02ld'%02ld)", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, sign, offset / 60,
                      offset % 60);
        out += " /CreationDate ";
        out += date;
    }
    out += " >>\n";
    objects.EndObject();

    objects.Finish(s.Catalog, info, now, s.Kids.size());
    objects.CheckWrites();
}

namespace {

// Writes every page through a write callback; the exception says what failed.
void WritePdf(const TPageModel& model, TPdfWriteFunc write, void* closure, TTextMeasurer& measurer) {
    TPdfWriter writer(write, closure, measurer);
    writer.SetInfo(model.Info);
    writer.AddDocument(model);
    writer.Finish();
}

bool FileWrite(void* closure, const unsigned char* data, unsigned int length) {
    return static_cast<TOutputFile*>(closure)->Write(data, length);
}

}  // namespace

void WritePdfStream(const TPageModel& model, TPdfWriteFunc write, void* closure, TTextMeasurer& measurer) {
    try {
        WritePdf(model, write, closure, measurer);
    } catch (const EEngineError& e) {
        throw EEngineError(std::string("无法生成打印数据: ") + e.what());
    }
}

void WritePdfFile(const TPageModel& model, const std::string& path, TTextMeasurer& measurer) {
    TOutputFile file(path);
    try {
        WritePdf(model, FileWrite, &file, measurer);
    } catch (const EEngineError& e) {
        // A failed write names its reason when the file is committed; any other failure is ours.
        if (!file.WriteFailed()) {
            file.Abort();
            throw EEngineError("无法写入文件 " + path + ": " + e.what());
        }
    }
    CrashPoint("pdf-data-written");
    file.Commit();
}
