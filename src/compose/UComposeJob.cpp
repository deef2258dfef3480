#include "UComposeJob.h"

#include <glib.h>

#include <optional>

#include "../bills/UBillTypes.h"
#include "../data/UBillPrintError.h"
#include "../data/UBillPrintStorage.h"
#include "../data/UGbk.h"
#include "../data/UJobText.h"
#include "../data/UJsonText.h"
#include "../engine/TFontSystem.h"
#include "../engine/TWrapBox.h"
#include "../engine/TTextMeasurer.h"
#include "../platform/ERunError.h"
#include "../report/UBillReport.h"
#include "../report/UCompanyProfile.h"
#include "UJobCheck.h"

#ifndef BILLPRINT_VERSION
#define BILLPRINT_VERSION "0"
#endif

namespace {

// The n-th character (from 1) of a UTF-8 text, or empty when it is shorter.
std::string NthCharacter(const std::string& text, size_t n) {
    const char* end = text.data() + text.size();
    const char* p = text.data();
    for (size_t count = 1; p < end; ++count) {
        const char* next = g_utf8_next_char(p);
        if (next > end) next = end;  // a sequence cut short by the end of the text
        if (count == n) return std::string(p, next);
        p = next;
    }
    return {};
}

// A field that prints nothing but blanks: characters of codes 0 to 32 and the full-width blank
// (GBK A1A1), which a host's form may fill a field with.
bool Blank(std::string_view gbk) {
    for (size_t i = 0; i < gbk.size(); ++i) {
        if (static_cast<unsigned char>(gbk[i]) <= 32) continue;
        if (gbk.compare(i, 2, "\xA1\xA1") == 0) {
            ++i;
            continue;
        }
        return false;
    }
    return true;
}

// A document must say whom it is for: the job has a master record, and it names the customer in
// at least one of the fields the document prints for that.
void RequireCustomer(const TBillPrintStorage& store, const TBillReport& report) {
    if (store.MasterLine < 0)
        throw EBillPrintError("作业中没有主记录（第二个字节为 1 的记录行）：单据无从写明是给哪位客户的，没有打印");
    const std::vector<TBillReport::TCustomerField> fields = report.CustomerFields();
    std::string named;
    for (size_t k = 0; k < fields.size(); ++k) {
        if (!Blank(store.MasterFields[static_cast<size_t>(fields[k].Index)])) return;
        if (k > 0) named += k + 1 == fields.size() ? "和" : "、";
        named += std::string(fields[k].What) + "（第" + std::to_string(fields[k].Index) + "个字段）";
    }
    throw EBillPrintError("第" + std::to_string(store.MasterLine + 1) + "行的主记录中" + named +
                          "都是空的：单据无从写明是给哪位客户的，没有打印");
}

void Fail(TComposedJob& job, const std::exception& e, TErrorKind stage) {
    job.Failure = KindAt(e, stage);
    job.Error = e.what();
}

}  // namespace

std::string DelimiterFromParam(const std::string& param) {
    std::string d = TrimText(NthCharacter(param, 16));
    return d.empty() ? "," : Utf8ToGbk(d);
}

std::string QuoteFromParam(const std::string& param) {
    std::string q = TrimText(NthCharacter(param, 15));
    // An empty quote character would leave every record's opening quote in its first field, so
    // it falls back to the double quote, as "@" does.
    if (q.empty() || q == "@") return "\"";
    return Utf8ToGbk(q);
}

std::string DumpJson(const TBillPrintStorage& store) {
    auto str = [](const std::string& gbk) { return JsonString(GbkToUtf8(gbk)); };
    std::string out = "{\"bill_type\": " + str(TrimText(store.Line(0))) +
                      ", \"output_mode\": " + str(TrimText(store.Line(1))) + ",\n";
    out += " \"period_begin\": " + str(store.PeriodBegin) + ", \"period_end\": " + str(store.PeriodEnd) + ",\n";
    out += " \"delimiter\": " + str(store.Delimiter) + ", \"quote\": " + str(store.QuoteChar) + ",\n";
    out += " \"master\": [";
    for (size_t i = 0; i < store.MasterFields.size(); ++i) {
        if (i) out += ", ";
        out += str(store.MasterFields[i]);
    }
    out += "],\n \"details\": {";
    for (int type = 2; type <= 6; ++type) {
        if (type > 2) out += ", ";
        out += "\"" + std::to_string(type) + "\": [";
        const TTextTable* table = store.DetailTable(type);
        for (int row = 0; table && row < table->RecordCount(); ++row) {
            if (row) out += ", ";
            out += "[";
            for (int col = 1; col <= TTextTable::ColumnCount; ++col) {
                if (col > 1) out += ", ";
                out += str(table->Value(row, col));
            }
            out += "]";
        }
        out += "]";
    }
    out += "}}\n";
    return out;
}

TComposedJob::TComposedJob() = default;
TComposedJob::~TComposedJob() = default;
TComposedJob::TComposedJob(TComposedJob&&) noexcept = default;
TComposedJob& TComposedJob::operator=(TComposedJob&&) noexcept = default;

TJobComposer::TJobComposer() = default;

TJobComposer::~TJobComposer() = default;

TTextMeasurer& TJobComposer::Measurer() {
    if (!TextMeasurer) {
        // The company's own characters are served by its font, named in the profile.
        TFontSystem::SetPrivateUseFont(TCompanyProfile::Current().PrivateUseFont);
        TextMeasurer = std::make_unique<TTextMeasurer>();
    }
    return *TextMeasurer;
}

TWrapBox& TJobComposer::MemoText() {
    if (!WrapBox) WrapBox = std::make_unique<TWrapBox>(Measurer());
    return *WrapBox;
}

TComposedJob TJobComposer::Read(const std::string& path, const TComposeRequest& request) {
    const std::string trimmed = TrimText(path);
    return ReadWith(trimmed, request, [&] { return ReadJobText(trimmed); });
}

TComposedJob TJobComposer::Read(int fd, const std::string& shown, const TComposeRequest& request) {
    return ReadWith(shown, request, [&] { return ReadJobText(fd, shown); });
}

TComposedJob TJobComposer::ReadWith(const std::string& path, const TComposeRequest& request,
                                    const std::function<TJobText()>& read) {
    TComposedJob job;
    job.JobPath = path;
    try {
        job.Text = read();
        const std::string code = TrimText(job.Text.Lines.empty() ? std::string() : job.Text.Lines[0]);
        job.Bill = FindBillType(code);
        job.CodeRead = true;
        job.Code = GbkToUtf8(code);
        if (job.Bill) job.Document = job.Bill->Document;
        TJobFindings findings = CheckJobText(job.Text, DelimiterFromParam(request.DelimParam),
                                             QuoteFromParam(request.QuoteParam), job.Bill != nullptr);
        job.Warnings = std::move(findings.Warnings);
        job.TooManyFields = findings.TooManyFields;
    } catch (const std::exception& e) {
        Fail(job, e, TErrorKind::JobData);
    }
    return job;
}

std::unique_ptr<TBillPrintStorage> TJobComposer::MakeStore(TComposedJob& job, const TComposeRequest& request) {
    auto store = std::make_unique<TBillPrintStorage>();
    store->Delimiter = DelimiterFromParam(request.DelimParam);
    store->QuoteChar = QuoteFromParam(request.QuoteParam);
    store->Lines = std::move(job.Text.Lines);
    job.Text = TJobText{};
    store->PeriodBegin = store->Line(2);
    store->PeriodEnd = store->Line(3);
    store->FirstLine = 4;
    store->LastLine = static_cast<int>(store->Lines.size()) - 1;
    return store;
}

void TJobComposer::Prepare(TComposedJob& job, const TComposeRequest& request) {
    if (job.Failed() || !job.Bill) return;
    try {
        job.Store = MakeStore(job, request);
        job.Report = job.Bill->Create();
        job.Report->Storage = job.Store.get();
        // A line break inside a value cuts the value short and leaves the rest of its record on a
        // line that is no record: such a document would be wrong, and the lines are not guessed
        // together.
        if (const std::optional<TBrokenRecord> broken = job.Store->BrokenRecord())
            throw EBillPrintError(broken->Message());
        job.Store->LoadRecords();
        RequireCustomer(*job.Store, *job.Report);
    } catch (const std::exception& e) {
        Fail(job, e, TErrorKind::JobData);
    }
}

void TJobComposer::Generate(TComposedJob& job) {
    if (job.Failed() || !job.Report) return;
    try {
        job.Report->MemoText = &MemoText();
    } catch (const std::exception& e) {
        // Whatever keeps the fonts from loading is the installation's.
        Fail(job, e, TErrorKind::Installation);
        return;
    }
    try {
        const TBillTypeEntry& bill = *job.Bill;
        job.Info = TDocumentInfo{};
        job.Info.Title = bill.Document;
        const std::string begin = GbkToUtf8(job.Store->PeriodBegin), end = GbkToUtf8(job.Store->PeriodEnd);
        if (!TrimText(begin).empty() || !TrimText(end).empty()) job.Info.Subject = "period " + begin + " - " + end;
        job.Info.Author = TCompanyProfile::Current().Company;
        job.Info.Creator = std::string("billprint ") + BILLPRINT_VERSION;
        job.Pages = GeneratePages(job);
        job.Generated = true;
        job.Warnings.insert(job.Warnings.end(), job.Pages.Warnings.begin(), job.Pages.Warnings.end());
        job.FundAccount = TrimText(job.Report->FundAccount());
        job.Customer = TrimText(job.Report->CustomerName());
        job.Title = bill.Title;
        const std::string from = FormatDateText(TrimText(begin), 2), to = FormatDateText(TrimText(end), 2);
        job.Period = !from.empty() && !to.empty() ? from + "至" + to : !to.empty() ? "截至" + to : from;
    } catch (const std::exception& e) {
        Fail(job, e, TErrorKind::JobData);
    }
}

TPageModel TJobComposer::GeneratePages(TComposedJob& job) {
    TPageModel model = job.Report->Generate(Measurer());
    model.Info = job.Info;
    return model;
}

TComposedJob TJobComposer::Compose(int fd, const std::string& shown, const TComposeRequest& request) {
    TComposedJob job = Read(fd, shown, request);
    Prepare(job, request);
    Generate(job);
    if (job.Generated) job.Report->NotifyPrinted();
    return job;
}

TComposedJob TJobComposer::Compose(const std::string& path, const TComposeRequest& request) {
    TComposedJob job = Read(path, request);
    Prepare(job, request);
    Generate(job);
    if (job.Generated) job.Report->NotifyPrinted();
    return job;
}

std::vector<std::string> BillTypeTableCodes() { return BillTypeCodes(); }
