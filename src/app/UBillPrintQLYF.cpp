#include "UBillPrintQLYF.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <iostream>
#include <optional>

#include "../bills/UBillTypes.h"
#include "../data/UBillPrintStorage.h"
#include "../data/UGbk.h"
#include "../data/UJobFile.h"
#include "../data/UJobText.h"
#include "../platform/ERunError.h"
#include "../engine/TEngineError.h"
#include "../engine/TFontSystem.h"
#include "../engine/TWrapBox.h"
#include "../platform/TOutputFile.h"
#include "../output/pdf/TPdfWriter.h"
#include "../engine/TTextMeasurer.h"
#include "../report/UBillReport.h"
#include "../report/UCompanyProfile.h"
#include "../output/preview/UMessage.h"
#include "../output/preview/UPreview.h"
#include "../output/cups/UPrinter.h"
#include "../platform/TCrashPoint.h"
#include "../platform/TLog.h"
#include "../record/TDocumentId.h"
#include "../compose/UPageMarks.h"
#include "URecordCommand.h"
#include "USigning.h"
#include "../output/sign/USignError.h"
#include "../report/USeal.h"

#ifndef BILLPRINT_VERSION
// Used when the build defines no version; it appears in the --version output and as the Creator of
// the document information.
#define BILLPRINT_VERSION "0"
#endif

TFrmBillPrintQLYF::TFrmBillPrintQLYF() = default;

TFrmBillPrintQLYF::~TFrmBillPrintQLYF() = default;

TTextMeasurer& TFrmBillPrintQLYF::Measurer() { return Composer.Measurer(); }

TWrapBox& TFrmBillPrintQLYF::MemoText() { return Composer.MemoText(); }

bool TFrmBillPrintQLYF::Failed(const TComposedJob& job) {
    if (!job.Failed()) return false;
    Result.Error = job.Error;
    Result.Outcome = TOutcome::Failed;
    Result.Status = ExitStatusFor(*job.Failure);
    return true;
}

TJobResult TFrmBillPrintQLYF::RunJob(const TRunOptions& options, const std::string& jobArgument) {
    Options = options;
    Request = TComposeRequest{options.DelimParam, options.QuoteParam};
    Result = TJobResult{};
    Job = Composer.Read(jobArgument, Request);
    Result.JobFile = Job.JobPath;
    Result.CodeRead = Job.CodeRead;
    Result.Code = Job.Code;
    Result.Document = Job.Document;
    Result.Warnings = Job.Warnings;
    try {
        if (Failed(Job)) {
            // Not read: the result says why.
        } else if (Options.Dump) {
            Dump();
        } else if (Options.Check) {
            // A record of more than 40 fields would end the load; it is already among the findings.
            if (Job.Bill && !Job.TooManyFields) PrintBill();
            if (Result.Error.empty()) {
                Result.Outcome = TOutcome::Checked;
                if (!Result.Warnings.empty()) Result.Status = TExitStatus::JobBad;
            }
        } else if (!Job.Bill) {
            // A code not in the table prints nothing; the job is done all the same.
            Result.Outcome = TOutcome::NotInTable;
            DeleteJobFile();
        } else {
            PrintBill();
            if (Result.Error.empty()) DeleteJobFile();
        }
    } catch (const std::exception& e) {
        // What the output refuses (the printer, CUPS, the PDF file, the preview).
        Result.Error = e.what();
        Result.Outcome = TOutcome::Failed;
        Result.Status = ExitStatusFor(KindAt(e, TErrorKind::Output));
    }
    Job = TComposedJob{};
    return std::move(Result);
}

void TFrmBillPrintQLYF::Dump() {
    try {
        auto store = Composer.MakeStore(Job, Request);
        store->LoadRecords();
        std::cout << DumpJson(*store) << std::flush;
        Result.Outcome = TOutcome::Dumped;
    } catch (const std::exception& e) {
        Result.Error = e.what();
        Result.Outcome = TOutcome::Failed;
        Result.Status = ExitStatusFor(KindAt(e, TErrorKind::JobData));
    }
}

void TFrmBillPrintQLYF::PrintBill() {
    Composer.Prepare(Job, Request);
    if (Failed(Job)) return;

    const bool check = Options.Check;
    const bool toPdf = !check && !Options.PdfFile.empty();
    const bool preview = !check && !toPdf && TrimText(Job.Store->Line(1)) == "1";
    const bool print = !check && !toPdf && !preview;
    if (preview) {
        if (Options.NoGui) throw EEngineError("作业要求打印预览，但已指定 --no-gui，不能打开预览窗口");
        RequirePreviewModule();
        if (!DisplayAvailable())
            throw EEngineError("作业要求打印预览，但没有可用的图形显示（DISPLAY 未设置或无法连接）");
    }

    Composer.Generate(Job);
    if (Failed(Job)) return;
    Result.Warnings = Job.Warnings;
    TPageModel& pages = Job.Pages;
    Result.Pages = static_cast<int>(pages.Pages.size());
    if (check) return;

    // A key that cannot sign stops the run before the document goes anywhere.
    if (toPdf || (print && Recording() && Recording()->Archives())) SignerForJob();

    TBillReport& report = *Job.Report;
    // A document that goes out carries its ID; with a ledger or an archive it is recorded before
    // it goes, and its entry settled once the file is whole or CUPS has taken it.
    std::optional<TLedgerEntry> entry;
    if (toPdf || print) entry = BeginRecord(toPdf);
    try {
        Output(toPdf, preview, print);
    } catch (...) {
        // What the output refused did not go out; the ledger is told if it can be, and the
        // output's error is the one reported.
        try {
            if (entry) SettleRecord(*entry, TLedgerOutcome::Failed, "");
        } catch (const std::exception&) {
        }
        throw;
    }
    if (entry) {
        const TDestination& d = Result.Destination;
        SettleRecord(*entry, TLedgerOutcome::Issued, d.Kind == TDestinationKind::Printer ? std::to_string(d.CupsJobId) : "");
    }
    if (!preview) report.NotifyPrinted();
    // The store goes first, then the report, before the job file is deleted.
    Job.Store.reset();
    Job.Report.reset();
}

TRecorder* TFrmBillPrintQLYF::Recording() {
    if (!Recorder) {
        const TRecordSettings settings = RecordSettingsFor(Options.Record);
        if (!settings.Any()) return nullptr;
        Recorder = std::make_unique<TRecorder>(settings);
    }
    return Recorder.get();
}

std::optional<TLedgerEntry> TFrmBillPrintQLYF::BeginRecord(bool toPdf) {
    TRecorder* recorder = Recording();
    Result.DocumentId.clear();
    const std::string jobName = TRecorder::AbsolutePath(Job.JobPath);
    const std::string destination = toPdf ? TRecorder::AbsolutePath(Options.PdfFile)
                                          : (Options.Printer.empty() ? std::string("默认打印机") : Options.Printer);
    // The same job run again after a run of it was killed on the way: its document keeps the ID
    // that run gave it, so the ledger holds one entry for it.
    if (recorder && recorder->Ledgers()) {
        TUnsettledQuery query;
        query.Machine = TRecorder::MachineName();
        for (const TLedgerEntry& left : recorder->Ledger()->Unsettled(query))
            if (left.JobName == jobName && left.Destination == destination) Result.DocumentId = left.Id;
    }
    if (Result.DocumentId.empty()) Result.DocumentId = NewDocumentId(LocalToday());
    Job.Pages.Info.DocumentId = Result.DocumentId;
    // Every sheet says which document and page it is, in every copy of it.
    MarkPages(Job.Pages, TCompanyProfile::Current().PageMarks, Composer.Measurer());
    if (!recorder) return std::nullopt;
    TLedgerEntry entry;
    entry.Id = Result.DocumentId;
    entry.Machine = TRecorder::MachineName();
    entry.RunId = TRecorder::NewRunId();
    entry.JobName = jobName;
    entry.BillCode = Job.Code;
    entry.DocumentName = Job.Document;
    entry.FundAccount = Job.FundAccount;
    entry.CustomerName = Job.Customer;
    entry.Period = Job.Period;
    entry.Channel = toPdf ? TLedgerChannel::Pdf : TLedgerChannel::Print;
    entry.Destination = destination;
    entry.Pages = static_cast<long long>(Job.Pages.Pages.size());
    entry.ProgramVersion = BILLPRINT_VERSION;
    if (recorder->Archives()) {
        TPdfOptions archival;
        archival.Archival = true;
        recorder->Keep(entry, SignedIfSigned(PdfBytes(SealedIfSigned(Job.Pages), Composer.Measurer(), archival)));
    }
    recorder->Begin(std::span<const TLedgerEntry>(&entry, 1));
    CrashPoint("ledger-begun");
    return entry;
}

const TDocumentSigner* TFrmBillPrintQLYF::SignerForJob() {
    const TSigningSettings settings = SigningSettingsOf(TCompanyProfile::Current());
    if (!settings.Signs(Job.Code)) return nullptr;
    if (!Signer) Signer = std::make_unique<TDocumentSigner>(settings, std::time(nullptr));
    return Signer.get();
}

TPageModel TFrmBillPrintQLYF::SealedIfSigned(const TPageModel& pages) {
    const TCompanyProfile& profile = TCompanyProfile::Current();
    if (profile.SealImage.empty() || !SignerForJob()) return pages;
    if (!Seal) {
        try {
            Seal = ReadSealImage(profile.SealImage);
        } catch (const std::runtime_error& e) {
            throw ESignKeyError(e.what());
        }
    }
    return SealedPages(pages, Seal, profile.SealSize);
}

std::string TFrmBillPrintQLYF::SignedIfSigned(std::string pdf) {
    const TDocumentSigner* signer = SignerForJob();
    return signer ? signer->Sign(pdf, std::time(nullptr)) : pdf;
}

void TFrmBillPrintQLYF::SettleRecord(const TLedgerEntry& entry, TLedgerOutcome outcome, const std::string& receipt) {
    if (Recorder) Recorder->Settle(entry.Id, outcome, receipt);
}

void TFrmBillPrintQLYF::Output(bool toPdf, bool preview, bool print) {
    TPageModel& pages = Job.Pages;
    TTextMeasurer& measurer = Composer.Measurer();
    TBillReport& report = *Job.Report;
    const std::string jobTitle = std::string("billprint: ") + Job.Bill->Document;
    if (toPdf) {
        if (SignerForJob()) {
            const std::string signedPdf = SignedIfSigned(PdfBytes(SealedIfSigned(pages), measurer));
            TOutputFile file(Options.PdfFile);
            file.Write(signedPdf.data(), signedPdf.size());
            file.Commit();
        } else {
            WritePdfFile(pages, Options.PdfFile, measurer);
        }
        Result.Destination.Kind = TDestinationKind::Pdf;
        Result.Destination.PdfPath = Options.PdfFile;
        Result.Copies = 1;
        Result.Outcome = TOutcome::Written;
    } else if (preview) {
        RunPreview(pages, [&] { return Composer.GeneratePages(Job); }, [&] { report.NotifyPrinted(); }, measurer,
                   jobTitle, Options.Copies);
        Result.Destination.Kind = TDestinationKind::Preview;
        Result.Copies = Options.Copies;
        Result.Outcome = TOutcome::Previewed;
    } else if (print) {
        TPrintRequest request{Options.Printer, jobTitle, Options.Copies};
        request.TwoSided = (Options.Sides.empty() ? TCompanyProfile::Current().Sides : Options.Sides) == "two-sided";
        const TPrintReceipt receipt = PrintThroughCups(pages, request, measurer);
        Result.Destination.Kind = TDestinationKind::Printer;
        Result.Destination.Queue = receipt.Queue;
        Result.Destination.Instance = receipt.Instance;
        Result.Destination.CupsJobId = receipt.JobId;
        Result.Copies = Options.Copies;
        Result.Outcome = TOutcome::Printed;
    }
}

void TFrmBillPrintQLYF::DeleteJobFile() {
    std::string why;
    const std::string& JobPath = Job.JobPath;
    if (JobPath.empty() || RemoveFile(JobPath, &why)) {
        Result.JobDeleted = true;
        return;
    }
    // The document is out: a host that ran the job again would print it twice.
    Result.Status = ExitStatusFor(TErrorKind::NotDeleted);
    Result.Error = "单据已输出，但作业文件 " + JobPath + " 无法删除（" + why + "）：请删除它，不要再次运行这个作业";
}

namespace {

void ShowErrorIfPossible(const std::string& message) {
    // The callers are already reporting an error, outside any try block, so a failing message box
    // is logged here instead of ending the program with an exception.
    try {
        if (DisplayAvailable()) ShowErrorBox(message);
    } catch (const std::exception& boxError) {
        WriteLog(TLogPriority::Err, ErrorText(WithFullStop(boxError.what())));
    }
}

// The job file's name without its folder, as the journal's BILLPRINT_JOB= field names it.
std::string JobName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Searches the raw arguments, since after a failed parse there are no parsed options to ask.
bool Given(const std::vector<std::string>& args, const char* option) {
    for (const auto& a : args)
        if (a == option) return true;
    return false;
}

}  // namespace

int ReportCommandLineError(const std::vector<std::string>& args, const std::string& error) {
    TJobResult result;
    result.Status = ExitStatusFor(TErrorKind::CommandLine);
    result.Error = error;
    WriteLog(TLogPriority::Err, ErrorText(result.Error));
    // A mass run, --status and --requeue never open a window nor leave a job's line in the system log.
    if (Given(args, "--batch") || Given(args, "--status") || Given(args, "--requeue")) return result.ExitCode();
    if (!args.empty() && !Given(args, "--no-gui") && !Given(args, "--check") && !Given(args, "--dump"))
        ShowErrorIfPossible(WithFullStop(result.Error));
    if (Given(args, "--json")) std::cout << ResultJson(result) << std::flush;
    WriteSyslog(result);
    return result.ExitCode();
}

int RunSingleJob(const TCommandLine& commandLine) {
    const TRunOptions& options = commandLine.Options;
    TFontSystem::KeepToOneProcessor();  // before any thread starts: one document, one processor
    TFrmBillPrintQLYF form;
    TJobResult result = form.RunJob(options, commandLine.Arg(1));

    const bool checkReport = options.Check && !options.Json;
    // The warnings and the error quote the job's values: under the journal they go without them.
    const TLogFields fields{JobName(result.JobFile), result.DocumentId, true};
    for (const auto& warning : result.Warnings) {
        if (checkReport) std::cout << warning << "\n";
        else WriteLog(TLogPriority::Warning, "警告：" + warning, fields);
    }
    std::cout << std::flush;
    if (!result.Error.empty()) {
        const std::string message = WithFullStop(result.Error);
        WriteLog(TLogPriority::Err, ErrorText(message), fields);
        if (!options.NoGui && !options.TouchesNothing()) ShowErrorIfPossible(message);
    }
    if (options.Json) std::cout << ResultJson(result) << std::flush;
    WriteSyslog(result);
    return result.ExitCode();
}
