#include "UBatchCommand.h"
#include "URecordCommand.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <utility>

#include "../batch/UDestination.h"
#include "../batch/UFolderCheck.h"
#include "../batch/UWatch.h"
#include "../compose/UComposeJob.h"
#include "../platform/EInstallError.h"
#include "../platform/TFileDescriptor.h"
#include "../report/UCompanyProfile.h"
#include "../output/preview/UMessage.h"
#include "../output/sign/USignError.h"
#include "../platform/TLog.h"
#include "UCommandLine.h"
#include "USigning.h"
#include "../report/USeal.h"

namespace {

// True when an output lies in the folder or below it: a folder output is the folder itself or one
// inside it, a file output one whose folder is. Folders are compared as the kernel resolves them
// (device and inode, links and ".." followed), never by their names.
bool LiesInFolder(const std::string& output, bool isFolderOutput, const struct stat& folder) {
    std::string start = output;
    if (!isFolderOutput) {
        const size_t slash = output.find_last_of('/');
        start = slash == std::string::npos ? "." : slash == 0 ? "/" : output.substr(0, slash);
    }
    TFileDescriptor fd(::open(start.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    while (fd.IsOpen()) {
        struct stat st;
        if (::fstat(fd.Get(), &st) != 0) break;
        if (st.st_dev == folder.st_dev && st.st_ino == folder.st_ino) return true;
        TFileDescriptor up(::openat(fd.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat above;
        const bool top = !up.IsOpen() || ::fstat(up.Get(), &above) != 0 || (above.st_dev == st.st_dev && above.st_ino == st.st_ino);
        fd = std::move(up);
        if (top) break;
    }
    return false;
}

// A reload: the command line read again (and with it the --config file), then the company
// profile. A file that is refused throws, and nothing is taken; what only a restart can change
// (the folder, the outputs, the shard) is named and left as it was.
// The signing settings of the profile in force, as one text to compare: the key the run opened
// at its start stays until a restart (its workers hold it).
std::string SigningOfProfile() {
    const TCompanyProfile& profile = TCompanyProfile::Current();
    const TSigningSettings signing = SigningSettingsOf(profile);
    return signing.Key + '\n' + signing.PasswordFile + '\n' + signing.Token + '\n' + signing.TimestampUrl + '\n' +
           std::to_string(signing.Codes) + '\n' + profile.SealImage + '\n' + std::to_string(profile.SealSize);
}

const char* const SigningKeys = "签名设置（signing_key、signing_token、sign_codes、seal_image 等）";

TReloadedSettings RereadBatchSettings(const std::vector<std::string>& given, const TBatchOptions& before) {
    const std::string signingBefore = SigningOfProfile();
    if (given.empty()) {  // no command line to read again: the profile only
        TCompanyProfile::Reload();
        return TReloadedSettings{before.ResultsPath, before.MetricsPath, before.Workers,
                                 SigningOfProfile() != signingBefore ? SigningKeys : ""};
    }
    const TCommandLine again = TCommandLine::Parse(given);
    const TBatchOptions& now = again.Batch;
    struct stat jobFolder;
    if (::stat(before.Dir.c_str(), &jobFolder) == 0) {
        for (const auto& [option, path] : {std::pair<const char*, std::string>{"--results", now.ResultsPath},
                                           {"--metrics", now.MetricsPath}})
            if (!path.empty() && LiesInFolder(path, false, jobFolder))
                throw ECommandLineError(std::string(option) + " " + path + " 在作业目录 " + before.Dir + " 之内");
    }
    TCompanyProfile::Reload();
    std::string notTaken;
    auto differs = [&](bool changed, const char* key) {
        if (changed) notTaken += (notTaken.empty() ? "" : "、") + std::string(key);
    };
    differs(now.Dir != before.Dir, "folder");
    differs(now.Output != before.Output || now.OutPath != before.OutPath || now.Printer != before.Printer ||
                now.CopyDir != before.CopyDir,
            "输出（printer、pdf-dir、pdf、mail）");
    differs(now.Shard.K != before.Shard.K || now.Shard.N != before.Shard.N, "shard");
    differs(SigningOfProfile() != signingBefore, SigningKeys);
    return TReloadedSettings{now.ResultsPath, now.MetricsPath, now.Workers, notTaken};
}

}  // namespace

int RunBatchCommand(const TCommandLine& commandLine) {
    TBatchOptions options = commandLine.Batch;
    const std::unique_ptr<batchrun::TDestination> destination = batchrun::MakeDestination(options);
    auto fail = [](int status, const std::string& message) {
        WriteLog(TLogPriority::Err, ErrorText(WithFullStop(message)));
        return status;
    };
    // The ledger and the archive: the options, else the company profile's keys.
    try {
        options.Record = RecordSettingsFor(options.Record);
        options.TwoSided = (options.Sides.empty() ? TCompanyProfile::Current().Sides : options.Sides) == "two-sided";
        if (!options.PageMarks) options.PageMarks = TCompanyProfile::Current().PageMarks;
    } catch (const std::exception& e) {
        return fail(BatchInstallation, e.what());
    }
    const std::string ledgerFile =
        options.Record.Ledger.rfind("sqlite:", 0) == 0 ? options.Record.Ledger.substr(7) : std::string();
    options.Progress = ::isatty(STDERR_FILENO);
    auto isFolder = [](const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    if (!isFolder(options.Dir)) return fail(BatchCommandLine, "作业目录 " + options.Dir + " 不存在或不是目录");
    // Whatever the run writes stays out of its job folder: a later run (or a watching run at
    // once) would take a PDF, the results or the metrics lying there for a job, and delete it.
    {
        struct stat jobFolder;
        if (::stat(options.Dir.c_str(), &jobFolder) != 0) return fail(BatchCommandLine, "作业目录 " + options.Dir + " 无法读取");
        const struct {
            const char* Option;
            std::string Path;
            bool Folder;
        } outputs[] = {
            {"--pdf", destination->CombinedFile(), false},
            {"--pdf-dir", destination->PdfFolder(), true},
            {"--results", options.ResultsPath, false},
            {"--metrics", options.MetricsPath, false},
            // The archive's root is made when missing: then the folder it is to be made in counts.
            {"--archive", options.Record.Archive, isFolder(options.Record.Archive)},
            {"--ledger", ledgerFile, false},
        };
        for (const auto& out : outputs)
            if (!out.Path.empty() && LiesInFolder(out.Path, out.Folder, jobFolder))
                return fail(BatchCommandLine, std::string(out.Option) + " " + out.Path + " 在作业目录 " + options.Dir +
                                                  " 之内：作业目录里的文件会被当作作业读取并删除，输出必须放在作业目录之外");
    }
    const std::string outFolder = destination->PdfFolder();
    if (!outFolder.empty() && !isFolder(outFolder))
        return fail(BatchCommandLine, "输出目录 " + outFolder + " 不存在或不是目录");

    // The fonts are loaded before the workers are forked, so each of them starts ready.
    TJobComposer composer;
    try {
        composer.MemoText();
        TCompanyProfile::Current();  // a bad profile file stops the run here, not job after job
    } catch (const std::exception& e) {
        return fail(BatchInstallation, e.what());
    }
    // The address book, the relay's settings and the other files of e-statements are read before
    // the first job: one that is refused stops the run with its reason, before anything is sent.
    // Without the mail module the installation is incomplete, as for the printer's.
    if (destination->NeedsMailer()) {
        try {
            const TCompanyProfile& company = TCompanyProfile::Current();
            options.Mailer = TMailer::Load(options.Mail, company.Company, company.Hotline);
        } catch (const EInstallError& e) {
            return fail(BatchInstallation, e.what());
        } catch (const std::exception& e) {
            return fail(BatchCommandLine, e.what());
        }
    }

    // The signing key is opened before the first job when the run makes PDFs of its own (a
    // folder, the archive, the e-statements): a key that cannot sign stops the run here.
    const TSigningSettings signing = SigningSettingsOf(TCompanyProfile::Current());
    if (signing.Any() &&
        (!destination->PdfFolder().empty() || !options.Record.Archive.empty() || destination->NeedsMailer())) {
        try {
            options.Signer = std::make_shared<const TDocumentSigner>(signing, std::time(nullptr));
            if (!TCompanyProfile::Current().SealImage.empty()) {
                options.Seal = ReadSealImage(TCompanyProfile::Current().SealImage);
                options.SealSize = TCompanyProfile::Current().SealSize;
            }
        } catch (const ETimestampUnreachable& e) {
            // An outage: a watching service ends as on a lost output (status 3), so that systemd
            // starts it again until the authority answers, rather than stay down for good.
            return fail(options.Watch ? BatchOutputFailed : BatchInstallation, e.what());
        } catch (const std::exception& e) {
            return fail(BatchInstallation, e.what());
        }
    }

    const TComposeRequest request{commandLine.Options.DelimParam, commandLine.Options.QuoteParam};
    // A dry run: the folder is only read; no lock, journal, output or record is made.
    if (options.Check) return CheckFolder(options, composer, request);

    std::unique_ptr<TJobSource> jobs;
    try {
        if (options.Watch)
            jobs = std::make_unique<TWatchedFolderJobs>(options.Dir, options.Shard);
        else
            jobs = std::make_unique<TFolderJobs>(options.Dir, options.Shard);
    } catch (const std::exception& e) {
        return fail(BatchOutputFailed, e.what());
    }
    options.Reread = [given = commandLine.Given, before = options]() {
        return RereadBatchSettings(given, before);
    };
    int status = RunBatch(options, *jobs, composer, request);
    if (int sig = BatchStopSignal()) {
        std::cout << std::flush;
        ::signal(sig, SIG_DFL);
        ::raise(sig);
    }
    return status;
}
