#include "UBillPrintQLYF.h"

#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>

#include "../batch/UBatchFiles.h"
#include "../bills/UBillTypes.h"
#include "../data/UBillPrintStorage.h"
#include "../data/UGbk.h"
#include "../data/UJobFile.h"
#include "../data/UJobText.h"
#include "../data/UJsonText.h"
#include "../platform/EInstallError.h"
#include "../engine/TEngineError.h"
#include "../engine/TFontSystem.h"
#include "../engine/TMemoText.h"
#include "../platform/TOutputFile.h"
#include "../output/pdf/TPdfWriter.h"
#include "../engine/TTextMeasurer.h"
#include "../report/UBillReport.h"
#include "../report/UCompanyProfile.h"
#include "../output/preview/UMessage.h"
#include "../output/preview/UPreview.h"
#include "../output/cups/UPrinter.h"
#include "../batch/UBatchStatus.h"
#include "../batch/UService.h"
#include "UBatchCommand.h"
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
        throw EBillPrintError("作业中没有主记录（第二个字节为“1”的记录行）：单据无从写明是给哪位客户的，没有打印");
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

TFrmBillPrintQLYF::TFrmBillPrintQLYF() = default;

TFrmBillPrintQLYF::~TFrmBillPrintQLYF() = default;

TTextMeasurer& TFrmBillPrintQLYF::Measurer() {
    if (!TextMeasurer) {
        // The company's own characters are served by its font, named in the profile.
        TFontSystem::SetPrivateUseFont(TCompanyProfile::Current().PrivateUseFont);
        TextMeasurer = std::make_unique<TTextMeasurer>();
    }
    return *TextMeasurer;
}

TMemoText& TFrmBillPrintQLYF::MemoText() {
    if (!WrapBox) WrapBox = std::make_unique<TMemoText>(Measurer());
    return *WrapBox;
}

std::unique_ptr<TBillPrintStorage> TFrmBillPrintQLYF::MakeStore() {
    auto store = std::make_unique<TBillPrintStorage>();
    store->Delimiter = DelimiterFromParam(Options.DelimParam);
    store->QuoteChar = QuoteFromParam(Options.QuoteParam);
    store->Lines = std::move(MemoContent.Lines);
    MemoContent.Lines.clear();
    store->PeriodBegin = store->Line(2);
    store->PeriodEnd = store->Line(3);
    store->FirstLine = 4;
    store->LastLine = static_cast<int>(store->Lines.size()) - 1;
    return store;
}

TJobResult TFrmBillPrintQLYF::RunJob(const TRunOptions& options, const std::string& jobArgument) {
    Options = options;
    Result = TJobResult{};
    Phase = TPhase::Reading;
    JobPath = TrimText(jobArgument);
    Result.JobFile = JobPath;
    try {
        MemoContent = ReadJobText(JobPath);
        const std::string code = TrimText(MemoContent.Lines.empty() ? std::string() : MemoContent.Lines[0]);
        const TBillTypeEntry* entry = FindBillType(code);
        Result.CodeRead = true;
        Result.Code = GbkToUtf8(code);
        if (entry) Result.Document = entry->Document;
        TJobFindings findings = CheckJobText(MemoContent, DelimiterFromParam(Options.DelimParam),
                                             QuoteFromParam(Options.QuoteParam), entry != nullptr);
        Result.Warnings = std::move(findings.Warnings);

        if (Options.Dump) {
            Dump();
            Result.Outcome = TOutcome::Dumped;
        } else if (Options.Check) {
            // A record of more than 40 fields would end the load; it is already among the findings.
            if (entry && !findings.TooManyFields) PrintBill();
            Result.Outcome = TOutcome::Checked;
            if (!Result.Warnings.empty()) Result.Status = TExitStatus::JobBad;
        } else if (!entry) {
            // A code not in the table prints nothing; the job is done all the same.
            Result.Outcome = TOutcome::NotInTable;
            if (!ComposeOnly) DeleteJobFile();
        } else if (ComposeOnly) {
            PrintBill();
        } else {
            PrintBill();
            DeleteJobFile();
        }
    } catch (const std::exception& e) {
        Result.Error = e.what();
        Result.Outcome = TOutcome::Failed;
        if (dynamic_cast<const EInstallError*>(&e) || Phase == TPhase::Fonts)
            Result.Status = TExitStatus::InstallBroken;
        else if (Phase == TPhase::Output)
            Result.Status = TExitStatus::OutputFailed;
        else
            Result.Status = TExitStatus::JobBad;
    }
    MemoContent = TJobText{};
    return std::move(Result);
}

TPageModel TFrmBillPrintQLYF::ComposeJob(const TRunOptions& options, const std::string& jobArgument,
                                         TJobResult& result) {
    ComposeOnly = true;
    Composed = TPageModel{};
    TRunOptions composeOptions = options;
    composeOptions.Dump = composeOptions.Check = false;
    result = RunJob(composeOptions, jobArgument);
    ComposeOnly = false;
    return std::move(Composed);
}

void TFrmBillPrintQLYF::Dump() {
    auto store = MakeStore();
    store->LoadRecords();
    std::cout << DumpJson(*store) << std::flush;
}

void TFrmBillPrintQLYF::PrintBill() {
    // Declared first, so that on every way out the store goes first, then the report.
    std::unique_ptr<TBillReport> report;
    auto store = MakeStore();
    const TBillTypeEntry* entry = FindBillType(TrimText(store->Line(0)));
    if (!entry) return;  // a code not in the table prints nothing
    report = entry->Create();

    report->Storage = store.get();
    Phase = TPhase::Composing;
    // A line break inside a value cuts the value short and leaves the rest of its record on a line
    // that is no record: such a document would be wrong, and the lines are not guessed together.
    if (const std::optional<TBrokenRecord> broken = store->BrokenRecord()) throw EBillPrintError(broken->Message());
    store->LoadRecords();
    RequireCustomer(*store, *report);

    const bool check = Options.Check;
    const bool toPdf = !check && !Options.PdfFile.empty();
    const bool preview = !check && !ComposeOnly && !toPdf && TrimText(store->Line(1)) == "1";
    const bool print = !check && !toPdf && !preview;
    if (preview) {
        Phase = TPhase::Output;
        if (Options.NoGui) throw EEngineError("作业要求打印预览，但已指定 --no-gui，不能打开预览窗口");
        RequirePreviewModule();
        if (!DisplayAvailable())
            throw EEngineError("作业要求打印预览，但没有可用的图形显示（DISPLAY 未设置或无法连接）");
    }

    Phase = TPhase::Fonts;
    TTextMeasurer& measurer = Measurer();
    report->MemoText = &MemoText();
    Phase = TPhase::Composing;
    TDocumentInfo info;
    info.Title = entry->Document;
    const std::string begin = GbkToUtf8(store->PeriodBegin), end = GbkToUtf8(store->PeriodEnd);
    if (!TrimText(begin).empty() || !TrimText(end).empty()) info.Subject = "period " + begin + " - " + end;
    info.Author = TCompanyProfile::Current().Company;
    info.Creator = std::string("billprint ") + BILLPRINT_VERSION;
    auto generate = [&] {
        TPageModel model = report->Generate(measurer);
        model.Info = info;
        return model;
    };
    TPageModel pages = generate();
    Result.Pages = static_cast<int>(pages.Pages.size());
    Result.Warnings.insert(Result.Warnings.end(), pages.Warnings.begin(), pages.Warnings.end());
    if (check) return;
    if (ComposeOnly) {
        Result.FundAccount = TrimText(report->FundAccount());
        Result.Customer = TrimText(report->CustomerName());
        Result.Title = entry->Title;
        const std::string from = FormatDateText(TrimText(begin), 2), to = FormatDateText(TrimText(end), 2);
        Result.Period = !from.empty() && !to.empty() ? from + "至" + to : !to.empty() ? "截至" + to : from;
        report->NotifyPrinted();
        Composed = std::move(pages);
        return;
    }

    Phase = TPhase::Output;
    const std::string jobTitle = std::string("billprint: ") + entry->Document;
    if (toPdf) {
        WritePdfFile(pages, Options.PdfFile, measurer);
        Result.Destination.Kind = TDestinationKind::Pdf;
        Result.Destination.PdfPath = Options.PdfFile;
        Result.Copies = 1;
        Result.Outcome = TOutcome::Written;
    } else if (preview) {
        RunPreview(pages, generate, [&] { report->NotifyPrinted(); }, measurer, jobTitle, Options.Copies);
        Result.Destination.Kind = TDestinationKind::Preview;
        Result.Copies = Options.Copies;
        Result.Outcome = TOutcome::Previewed;
    } else if (print) {
        const TPrintReceipt receipt = PrintThroughCups(pages, TPrintRequest{Options.Printer, jobTitle, Options.Copies}, measurer);
        Result.Destination.Kind = TDestinationKind::Printer;
        Result.Destination.Queue = receipt.Queue;
        Result.Destination.Instance = receipt.Instance;
        Result.Destination.CupsJobId = receipt.JobId;
        Result.Copies = Options.Copies;
        Result.Outcome = TOutcome::Printed;
    }
    if (!preview) report->NotifyPrinted();
}

void TFrmBillPrintQLYF::DeleteJobFile() {
    std::string why;
    if (JobPath.empty() || RemoveFile(JobPath, &why)) {
        Result.JobDeleted = true;
        return;
    }
    // The document is out: a host that ran the job again would print it twice.
    Result.Status = TExitStatus::NotDeleted;
    Result.Error = "单据已输出，但作业文件 " + JobPath + " 无法删除（" + why + "）：请删除它，不要再次运行这个作业";
}

namespace {

void ShowErrorIfPossible(const std::string& message) {
    try {
        if (DisplayAvailable()) ShowErrorBox(message);
    } catch (const std::exception& boxError) {
        WriteLog(TLogPriority::Err, ErrorText(WithFullStop(boxError.what())));
    }
}

bool Given(const std::vector<std::string>& args, const char* option) {
    for (const auto& a : args)
        if (a == option) return true;
    return false;
}

}  // namespace

int RunBillPrint(int argc, char** argv) {
    IgnoreOutputSignals();
    const std::vector<std::string> args(argv + 1, argv + argc);

    TCommandLine commandLine;
    try {
        commandLine = TCommandLine::Parse(args);
    } catch (const ECommandLineError& e) {
        TJobResult result;
        result.Status = TExitStatus::CommandLine;
        result.Error = e.what();
        WriteLog(TLogPriority::Err, ErrorText(result.Error));
        // A mass run and --status never open a window nor leave a job's line in the system log.
        if (Given(args, "--batch") || Given(args, "--status")) return result.ExitCode();
        if (!args.empty() && !Given(args, "--no-gui") && !Given(args, "--check") && !Given(args, "--dump"))
            ShowErrorIfPossible(WithFullStop(result.Error));
        if (Given(args, "--json")) std::cout << ResultJson(result) << std::flush;
        WriteSyslog(result);
        return result.ExitCode();
    }
    if (commandLine.Help) {
        std::cout << HelpText();
        return 0;
    }
    if (commandLine.Version) {
        std::cout << "billprint " << BILLPRINT_VERSION << "\n";
        return 0;
    }
    if (commandLine.Mode == TCommandLine::TMode::Batch) return RunBatchCommand(commandLine);
    if (commandLine.Mode == TCommandLine::TMode::Status) return RunFolderStatus(commandLine.Batch.Dir, commandLine.Options.Json);

    const TRunOptions& options = commandLine.Options;
    TFontSystem::KeepToOneProcessor();  // before any thread starts: one document, one processor
    TFrmBillPrintQLYF form;
    TJobResult result = form.RunJob(options, commandLine.Arg(1));

    const bool checkReport = options.Check && !options.Json;
    for (const auto& warning : result.Warnings) {
        if (checkReport) std::cout << warning << "\n";
        else std::cerr << LogText(TLogPriority::Warning, "警告：" + warning);
    }
    std::cout << std::flush;
    if (!result.Error.empty()) {
        const std::string message = WithFullStop(result.Error);
        WriteLog(TLogPriority::Err, ErrorText(message));
        if (!options.NoGui && !options.TouchesNothing()) ShowErrorIfPossible(message);
    }
    if (options.Json) std::cout << ResultJson(result) << std::flush;
    WriteSyslog(result);
    return result.ExitCode();
}
