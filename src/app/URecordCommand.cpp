#include "URecordCommand.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <iostream>

#include "../batch/URequeue.h"
#include "../compose/UComposeJob.h"
#include "../data/UJsonText.h"
#include "../output/cups/UPrinter.h"
#include "../output/pdftools/TReprint.h"
#include "../output/preview/UMessage.h"
#include "../platform/EInstallError.h"
#include "../platform/TLog.h"
#include "../platform/TOutputFile.h"
#include "../record/TDocumentId.h"
#include "../record/TRecordQueries.h"
#include "../record/TRecorder.h"
#include "../report/UCompanyProfile.h"
#include "URunResult.h"
#include "USigning.h"

TRecordSettings RecordSettingsFor(const TRecordSettings& given) {
    TRecordSettings settings = given;
    const TCompanyProfile& profile = TCompanyProfile::Current();
    if (settings.Ledger.empty()) settings.Ledger = profile.Ledger;
    if (settings.LedgerPasswordFile.empty()) settings.LedgerPasswordFile = profile.LedgerPasswordFile;
    if (settings.Archive.empty()) settings.Archive = profile.Archive;
    return settings;
}

namespace {

int Report(TErrorKind kind, const std::string& message) {
    WriteLog(TLogPriority::Err, ErrorText(message));
    return ExitStatusOf(kind);
}

// Who runs the command, for the ledger's events: the login's name, else the user id.
std::string UserName() {
    if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_name) return entry->pw_name;
    return "uid " + std::to_string(::geteuid());
}

// The settings of a record command: a ledger it cannot do without (and an archive, when asked).
TRecordSettings Needed(const TCommandLine& cl, const char* command, bool archive) {
    const TRecordSettings settings = RecordSettingsFor(cl.Options.Record);
    if (settings.Ledger.empty())
        throw ERunError(std::string(command) + " 需要账本：请用 --ledger URL，或在公司资料中写 ledger=URL",
                        TErrorKind::CommandLine);
    if (archive && settings.Archive.empty())
        throw ERunError(std::string(command) + " 需要归档目录：请用 --archive DIR，或在公司资料中写 archive=DIR",
                        TErrorKind::CommandLine);
    return settings;
}

template <class TRun>
int Guarded(TRun run) {
    try {
        return run();
    } catch (const ERunError& e) {
        return Report(e.Kind, e.what());
    } catch (const std::exception& e) {
        return Report(TErrorKind::Output, e.what());
    }
}

}  // namespace

int RunFindCommand(const TCommandLine& cl) {
    return Guarded([&] {
        const TRecordSettings settings = Needed(cl, "--find", false);
        TRecorder recorder(TRecordSettings{settings.Ledger, settings.LedgerPasswordFile, ""});
        TFindRequest request;
        request.FundAccount = cl.Query.Account;
        request.Id = cl.Query.Id;
        request.From = cl.Query.From;
        request.To = cl.Query.To;
        request.BillCode = cl.Query.Code;
        request.RunId = cl.Query.Run;
        const std::vector<TLedgerEntry> found = FindDocuments(*recorder.Ledger(), request);
        if (cl.Options.Json) {
            std::cout << FindJson(found);
        } else {
            for (const std::string& line : FindTable(found)) std::cout << line << "\n";
        }
        std::cout << std::flush;
        return 0;
    });
}

int RunVerifyArchiveCommand(const TCommandLine& cl) {
    return Guarded([&] {
        const TRecorder recorder(Needed(cl, "--verify-archive", true));
        const TVerifyReport report =
            VerifyArchive(*recorder.Ledger(), *recorder.Archive(), cl.Query.From, cl.Query.To, UserName());
        for (const std::string& line : report.Lines()) std::cout << line << "\n";
        std::cout << std::flush;
        return report.AllGood() ? 0 : 1;
    });
}

int RunReprintCommand(const TCommandLine& cl) {
    return Guarded([&] {
        const std::string& id = cl.Query.Id;
        if (!IsDocumentId(id))
            throw ERunError("--reprint 的取值“" + id + "”不是文档编号（如 20270104-K7Q2M9XW4P）", TErrorKind::CommandLine);
        const TRecorder recorder(Needed(cl, "--reprint", true));
        TLedger& ledger = *recorder.Ledger();
        const std::optional<TLedgerEntry> entry = ledger.Lookup(id);
        if (!entry) throw ERunError(ledger.Name() + " 中没有文档 " + id, TErrorKind::CommandLine);
        if (entry->ArchivePath.empty())
            throw ERunError("文档 " + id + " 发出时没有保存归档副本，无法补打", TErrorKind::Output);
        // The copy reprinted is the one archived, as long as it is still the one the ledger knows.
        const TArchiveCheck check = recorder.Archive()->Verify(id, entry->ArchiveSha256);
        const std::string path = recorder.Archive()->PathFor(id);
        if (check.State != TArchiveState::Ok)
            throw ERunError("文档 " + id + " 的归档副本 " + path + std::string(ArchiveStateText(check.State)) +
                                (check.Detail.empty() ? "" : "：" + check.Detail) + "，没有补打",
                            TErrorKind::Output);
        TJobComposer composer;  // the fonts the mark is written in
        const std::string today = DashedDate(LocalToday());
        std::string stamped = StampArchivedFile(path, today, id, composer.Measurer());
        // The archived copy's signature does not survive the mark; a reprint into a file is signed
        // anew when its code is signed.
        const TSigningSettings signing = SigningSettingsOf(TCompanyProfile::Current());
        if (!cl.Options.PdfFile.empty() && signing.Signs(entry->BillCode))
            stamped = TDocumentSigner(signing, std::time(nullptr)).Sign(stamped, std::time(nullptr));
        std::string where;
        if (!cl.Options.PdfFile.empty()) {
            TOutputFile file(cl.Options.PdfFile);
            file.Write(stamped.data(), stamped.size());
            file.Commit(true);
            where = cl.Options.PdfFile;
        } else {
            const TPrintReceipt receipt = PrintPdfThroughCups(stamped, TPrintRequest{cl.Options.Printer, "billprint: 补打 " + id, 1},
                                                              [](int) {});
            where = receipt.Queue + " (CUPS " + std::to_string(receipt.JobId) + ")";
        }
        TLedgerEvent event;
        event.Kind = TEventKind::Reprint;
        event.DocumentId = id;
        event.User = UserName();
        event.Text = (cl.Query.Reason.empty() ? std::string("（未说明原因）") : cl.Query.Reason) + "；输出到 " + where;
        ledger.RecordEvent(event);
        std::cout << "已补打 " << id << " → " << where << "\n" << std::flush;
        return 0;
    });
}

int RunRequeueCommand(const TCommandLine& cl) {
    return Guarded([&] {
        const std::string& dir = cl.Batch.Dir;
        struct stat st;
        if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            throw ERunError("作业目录 " + dir + " 不存在或不是目录", TErrorKind::CommandLine);
        // The ledger is opened first: one that cannot be written refuses the requeue before any
        // job moves.
        const TRecordSettings settings = RecordSettingsFor(cl.Batch.Record);
        std::unique_ptr<TRecorder> recorder;
        if (!settings.Ledger.empty()) recorder = std::make_unique<TRecorder>(TRecordSettings{settings.Ledger, settings.LedgerPasswordFile, ""});
        const TRequeueResult result = RequeueFailedJobs(dir, cl.Jobs);
        for (const auto& name : result.Moved) std::cout << "已移回作业目录：" << name << "\n";
        std::cout << std::flush;
        for (const auto& why : result.Refused) WriteLog(TLogPriority::Err, ErrorText(WithFullStop(why)));
        if (result.Moved.empty() && result.Refused.empty()) WriteLog(TLogPriority::Info, dir + "/failed 中没有失败的作业。");
        if (recorder && !result.Moved.empty()) {
            TLedgerEvent event;
            event.Kind = TEventKind::Requeue;
            event.User = UserName();
            std::string names;
            for (const auto& name : result.Moved) names += (names.empty() ? "" : "、") + ValidUtf8(name);
            event.Text = "作业目录 " + ValidUtf8(dir) + " 中 " + std::to_string(result.Moved.size()) + " 个失败的作业移回重做：" + names;
            try {
                recorder->Ledger()->RecordEvent(event);
            } catch (const std::exception& e) {
                throw ERunError(std::to_string(result.Moved.size()) + " 个作业已移回作业目录，但无法记入账本：" + e.what(),
                                TErrorKind::Output);
            }
        }
        return result.Refused.empty() ? 0 : 1;
    });
}
