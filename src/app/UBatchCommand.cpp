/*
 * Prepares a mass run and gives it a way to compose each job. RunBatchCommand checks the folders,
 * builds the fonts and the profile once on a single form, loads the mail settings if the output is
 * mail, and then hands RunBatch a job source and a callback. The callback goes through
 * ComposeBatchJob, which runs one job on that shared form and turns its result into a TComposedJob
 * or an EComposeFailed. Trouble found before RunBatch starts is logged and ends the run with its
 * own exit status.
 */
#include "UBatchCommand.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

#include "../batch/UBatchWatch.h"
#include "../bills/UBillTypes.h"
#include "../data/UBillPrintError.h"
#include "../data/UBillPrintStorage.h"
#include "../data/UInputFile.h"
#include "../data/UJobFile.h"
#include "../data/UJobText.h"
#include "../engine/EInstallError.h"
#include "../engine/TEngineError.h"
#include "../engine/TMemoText.h"
#include "../engine/TTextMeasurer.h"
#include "../report/UBillReport.h"
#include "../report/UCompanyProfile.h"
#include "../shell/UMessage.h"
#include "../batch/UService.h"
#include "UBillPrintQLYF.h"
#include "UCommandLine.h"

TComposedJob ComposeBatchJob(TFrmBillPrintQLYF& form, const std::string& jobPath, const std::string& delimParam,
                             const std::string& quoteParam) {
    TRunOptions options;
    options.DelimParam = delimParam;
    options.QuoteParam = quoteParam;
    options.NoGui = true;
    TJobResult result;
    TComposedJob job;
    job.Pages = form.ComposeJob(options, jobPath, result);
    if (result.Status != TExitStatus::Done) {
        EComposeFailed failed(result.Error, result.Status == TExitStatus::InstallBroken, std::move(result.Warnings));
        // The code goes with the error only when it was read and found in the table. If reading
        // failed, CodeRead is false; if the code is unknown, Document is empty.
        if (result.CodeRead && !result.Document.empty()) failed.Code = result.Code;
        throw failed;
    }
    job.Code = result.Code;
    job.Document = result.Document;
    // An unknown bill type is not a failure: the job comes back with status Done, no pages and
    // this mark.
    job.Skipped = result.Outcome == TOutcome::NotInTable;
    job.Warnings = std::move(result.Warnings);
    job.FundAccount = result.FundAccount;
    job.Customer = result.Customer;
    job.Title = result.Title;
    job.Period = result.Period;
    return job;
}

int RunBatchCommand(const TCommandLine& commandLine) {
    TBatchOptions options = commandLine.Batch;
    const std::string delimParam = commandLine.Options.DelimParam, quoteParam = commandLine.Options.QuoteParam;
    auto fail = [](int status, const std::string& message) {
        WriteLog(TLogPriority::Err, ErrorText(WithFullStop(message)));
        return status;
    };
    options.Progress = ::isatty(STDERR_FILENO);
    auto isFolder = [](const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    if (!isFolder(options.Dir)) return fail(BatchCommandLine, "作业目录 " + options.Dir + " 不存在或不是目录");
    std::vector<std::string> outFolders;
    if (options.Output == TBatchOptions::TOutput::PdfDir) outFolders.push_back(options.OutPath);
    if (!options.ArchiveDir.empty()) outFolders.push_back(options.ArchiveDir);
    for (const auto& out : outFolders) {
        if (!isFolder(out)) return fail(BatchCommandLine, "输出目录 " + out + " 不存在或不是目录");
        // Each PDF arriving in the watched folder would be taken as a new job.
        struct stat in, st;
        // Device and inode are compared rather than the path texts, so a symbolic link or another
        // spelling such as "in/" for "./in" is still recognised as the same folder. Without Watch
        // the two may coincide.
        if (options.Watch && ::stat(options.Dir.c_str(), &in) == 0 && ::stat(out.c_str(), &st) == 0 &&
            in.st_dev == st.st_dev && in.st_ino == st.st_ino)
            return fail(BatchCommandLine, "输出目录不能是被监视的作业目录 " + options.Dir);
    }

    // The fonts are loaded before the workers are forked, so each of them starts ready.
    TFrmBillPrintQLYF form;
    TTextMeasurer* measurer = nullptr;
    try {
        // These calls matter for their side effect: the form keeps what they build, and the
        // callback given to RunBatch finds it there.
        measurer = &form.Measurer();
        form.MemoText();
        TCompanyProfile::Current();  // a bad profile file stops the run here, not job after job
    } catch (const std::exception& e) {
        return fail(BatchInstallation, e.what());
    }
    // The address book, the relay's settings and the other files of e-statements are read before
    // the first job: one that is refused stops the run with its reason, before anything is sent.
    // Without the mail module the installation is incomplete, as for the printer's.
    if (options.Output == TBatchOptions::TOutput::Mail) {
        try {
            const TCompanyProfile& company = TCompanyProfile::Current();
            options.Mailer = TBatchMail::Load(options.Mail, company.Company, company.Hotline);
        } catch (const EInstallError& e) {
            // This handler must stand before the general one, which would otherwise take the
            // missing module for a command line error and return the wrong status.
            return fail(BatchInstallation, e.what());
        } catch (const std::exception& e) {
            return fail(BatchCommandLine, e.what());
        }
    }

    std::unique_ptr<TJobSource> jobs;
    try {
        if (options.Watch)
            jobs = std::make_unique<TWatchedFolderJobs>(options.Dir, options.Shard);
        else
            jobs = std::make_unique<TFolderJobs>(options.Dir, options.Shard);
    } catch (const std::exception& e) {
        return fail(BatchOutputFailed, e.what());
    }
    // The callback holds references to the form and the two parameters, all locals of this
    // function, so it is valid only until this function returns.
    int status = RunBatch(
        options, *jobs, [&](const std::string& path) { return ComposeBatchJob(form, path, delimParam, quoteParam); },
        *measurer);
    if (int sig = BatchStopSignal()) {
        // Death by a signal's default action runs no exit handlers, so buffered output must be
        // flushed first. The default action is then restored, so that raise ends the process and
        // the parent sees the signal as the cause.
        std::cout << std::flush;
        ::signal(sig, SIG_DFL);
        ::raise(sig);
    }
    return status;
}
