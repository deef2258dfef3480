#include "UBatchRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <map>
#include <set>

#include "../engine/EInstallError.h"
#include "../engine/TEngineError.h"
#include "../engine/TPageModelCodec.h"
#include "../engine/TPainter.h"
#include "../mail/UMailError.h"
#include "../shell/UPrinter.h"
#include "UBatchJournal.h"
#include "UBatchPool.h"
#include "UBatchReport.h"
#include "UService.h"

namespace {

// --- signals ----------------------------------------------------------------------------------

volatile sig_atomic_t StopSignal = 0;
int SignalPipe[2] = {-1, -1};

void OnStopSignal(int sig) {
    if (!StopSignal) StopSignal = sig;
    if (SignalPipe[1] >= 0) {
        int saved = errno;
        ssize_t ignored = ::write(SignalPipe[1], "x", 1);
        (void)ignored;
        errno = saved;
    }
}

// Catches SIGINT and SIGTERM for the run's lifetime; SIGPIPE is ignored (a closed connection
// is an error to report, not a reason to die).
class TSignalGuard {
public:
    TSignalGuard() {
        StopSignal = 0;
        if (::pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) SignalPipe[0] = SignalPipe[1] = -1;
        struct sigaction sa {};
        sa.sa_handler = OnStopSignal;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGINT, &sa, &OldInt);
        ::sigaction(SIGTERM, &sa, &OldTerm);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &OldPipe);
    }
    ~TSignalGuard() {
        ::sigaction(SIGINT, &OldInt, nullptr);
        ::sigaction(SIGTERM, &OldTerm, nullptr);
        ::sigaction(SIGPIPE, &OldPipe, nullptr);
        for (int& fd : SignalPipe)
            if (fd >= 0) ::close(fd), fd = -1;
    }

private:
    struct sigaction OldInt {}, OldTerm {}, OldPipe {};
};

int LastStopSignal = 0;

bool FileExistsNoFollow(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// A job as it travels to a worker: device and inode, then the name.
std::string EncodeJob(const TJobFile& job) {
    std::uint64_t ids[2] = {static_cast<std::uint64_t>(job.Device), static_cast<std::uint64_t>(job.Inode)};
    std::string out(reinterpret_cast<const char*>(ids), sizeof ids);
    return out + job.Name;
}

TJobFile DecodeJob(const std::string& bytes) {
    TJobFile job;
    std::uint64_t ids[2] = {0, 0};
    if (bytes.size() < sizeof ids) return job;
    std::memcpy(ids, bytes.data(), sizeof ids);
    job.Device = static_cast<dev_t>(ids[0]);
    job.Inode = static_cast<ino_t>(ids[1]);
    job.Name = bytes.substr(sizeof ids);
    return job;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = 0; !from.empty() && (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// --- a job's answer from its worker -----------------------------------------------------------

struct TJobAnswer {
    // Gone: the job file was deleted before its turn; Replaced: something else took its name
    // after it was listed (a link, another file). Neither is read, moved or deleted.
    enum TStatus : std::uint8_t { Done, Skipped, Failed, OutputFailed, InstallBroken, Gone, Replaced } Status = Done;
    std::string Code, Document, Error, Output, Payload;
    std::string MessageId, MailTo;  // a mailed document: its message (in Payload) and recipient
    std::uint32_t Pages = 0;
    std::vector<std::string> Warnings;
};

void PutString(std::string& out, const std::string& s) {
    auto n = static_cast<std::uint32_t>(s.size());
    out.append(reinterpret_cast<const char*>(&n), 4);
    out += s;
}

std::string GetString(const std::string& in, size_t& at) {
    std::uint32_t n = 0;
    if (at + 4 > in.size()) throw EBatchError("工作进程的回答不完整");
    std::memcpy(&n, in.data() + at, 4);
    at += 4;
    if (n > in.size() - at) throw EBatchError("工作进程的回答不完整");
    std::string s = in.substr(at, n);
    at += n;
    return s;
}

std::string EncodeAnswer(const TJobAnswer& a) {
    std::string out;
    out += static_cast<char>(a.Status);
    out.append(reinterpret_cast<const char*>(&a.Pages), 4);
    for (const std::string* s : {&a.Code, &a.Document, &a.Error, &a.Output, &a.Payload, &a.MessageId, &a.MailTo})
        PutString(out, *s);
    auto warnings = static_cast<std::uint32_t>(a.Warnings.size());
    out.append(reinterpret_cast<const char*>(&warnings), 4);
    for (const auto& w : a.Warnings) PutString(out, w);
    return out;
}

TJobAnswer DecodeAnswer(const std::string& in) {
    TJobAnswer a;
    if (in.size() < 5 || static_cast<std::uint8_t>(in[0]) > TJobAnswer::Replaced)
        throw EBatchError("工作进程的回答格式不对");
    a.Status = static_cast<TJobAnswer::TStatus>(in[0]);
    std::memcpy(&a.Pages, in.data() + 1, 4);
    size_t at = 5;
    for (std::string* s : {&a.Code, &a.Document, &a.Error, &a.Output, &a.Payload, &a.MessageId, &a.MailTo})
        *s = GetString(in, at);
    std::uint32_t warnings = 0;
    if (at + 4 > in.size()) throw EBatchError("工作进程的回答不完整");
    std::memcpy(&warnings, in.data() + at, 4);
    at += 4;
    for (std::uint32_t i = 0; i < warnings; ++i) a.Warnings.push_back(GetString(in, at));
    return a;
}

// A PDF stream into a file (which buffers it: cairo writes in small pieces) or a string.
struct TPdfSink {
    TOutputFile* File = nullptr;
    std::string* Text = nullptr;

    static bool Write(void* closure, const unsigned char* data, unsigned int length) {
        auto* sink = static_cast<TPdfSink*>(closure);
        if (!sink->Text) return sink->File->Write(data, length);
        sink->Text->append(reinterpret_cast<const char*>(data), length);
        return true;
    }
};

// --- what a worker does with one job ----------------------------------------------------------

// What a worker needs besides the job: the run's options, the job folder's descriptor and the
// longest file name the output folder takes.
struct TWorkContext {
    const TBatchOptions& Options;
    const TComposeFunc& Compose;
    TTextMeasurer& Measurer;
    const TJobFolder& Folder;
    // The folder that gets one PDF per job (--pdf-dir, alone or beside --printer), if any.
    bool HasPdfFolder = false;
    std::string PdfFolder = {};
    size_t OutputNameMax = 255;
};

// Writes a finished PDF into the folder of one PDF per job: complete under its name, or absent.
void WritePdfInFolder(const std::string& path, const std::string& pdf) {
    TOutputFile file(path);
    file.Write(pdf.data(), pdf.size());
    file.CheckWrites();
    CrashPoint("pdf-data-written");
    // The folder is made durable by the parent, once for many documents, before it deletes
    // their jobs (and before it prints them).
    file.Commit(false);
    CrashPoint("pdf-renamed");
}

std::string WorkOnJob(const TWorkContext& context, const std::string& task) {
    const TBatchOptions& options = context.Options;
    const TJobFile listed = DecodeJob(task);
    const std::string& name = listed.Name;
    TJobAnswer answer;
    TComposedJob job;
    CrashWorkerOn(name);
    // The file that was listed, opened through the folder's descriptor without following a link;
    // it is read through that descriptor, whatever takes its name meanwhile.
    std::string why;
    TJobFolder::TOpenFailure failure;
    const int fd = context.Folder.OpenJob(listed, why, failure);
    if (fd < 0) {
        answer.Status = failure == TJobFolder::TOpenFailure::Gone       ? TJobAnswer::Gone
                        : failure == TJobFolder::TOpenFailure::Replaced ? TJobAnswer::Replaced
                                                                        : TJobAnswer::Failed;
        answer.Error = why;
        return EncodeAnswer(answer);
    }
    struct TCloser {
        int Fd;
        ~TCloser() { ::close(Fd); }
    } closer{fd};
    const std::string opened = "/proc/self/fd/" + std::to_string(fd);
    const std::string shown = context.Folder.PathOf(name);
    try {
        // A job whose document could not be given its name fails alone, before any work.
        if (context.HasPdfFolder && name.size() + 4 > context.OutputNameMax)
            throw EComposeFailed("作业文件名有 " + std::to_string(name.size()) + " 字节，加上 .pdf 超过了输出目录 " +
                                     context.PdfFolder + " 允许的 " + std::to_string(context.OutputNameMax) +
                                     " 字节，无法生成它的 PDF 文件名；请换一个短一些的作业文件名",
                                 false);
        job = context.Compose(opened);
        if (!job.Skipped && job.Pages.Pages.empty()) throw EComposeFailed("文档没有可打印的页面", false, job.Warnings);
    } catch (const EComposeFailed& e) {
        answer.Status = e.Installation ? TJobAnswer::InstallBroken : TJobAnswer::Failed;
        answer.Error = ReplaceAll(e.what(), opened, shown);
        answer.Warnings = e.Warnings;
        answer.Code = e.Code;
        return EncodeAnswer(answer);
    } catch (const EInstallError& e) {
        answer.Status = TJobAnswer::InstallBroken;
        answer.Error = e.what();
        return EncodeAnswer(answer);
    } catch (const std::exception& e) {
        answer.Status = TJobAnswer::Failed;
        answer.Error = ReplaceAll(e.what(), opened, shown);
        return EncodeAnswer(answer);
    }
    answer.Code = job.Code;
    answer.Document = job.Document;
    answer.Warnings = std::move(job.Warnings);
    if (job.Skipped) {
        answer.Status = TJobAnswer::Skipped;
        return EncodeAnswer(answer);
    }
    answer.Pages = static_cast<std::uint32_t>(job.Pages.Pages.size());
    try {
        switch (options.Output) {
            case TBatchOptions::TOutput::PdfDir: {
                answer.Output = options.OutPath + "/" + name + ".pdf";
                TOutputFile file(answer.Output);
                TPdfSink sink;
                sink.File = &file;
                try {
                    WritePdfStream(job.Pages, &TPdfSink::Write, &sink, context.Measurer);
                } catch (const std::exception&) {
                    file.CheckWrites();  // a failed write is the cause: its reason is the message
                    throw;
                }
                CrashPoint("pdf-data-written");
                // The folder is made durable by the parent, once for many documents, before it
                // deletes their jobs.
                file.Commit(false);
                CrashPoint("pdf-renamed");
                break;
            }
            case TBatchOptions::TOutput::Printer: {
                TPdfSink sink;
                sink.Text = &answer.Payload;
                WritePdfStream(job.Pages, &TPdfSink::Write, &sink, context.Measurer);
                // Kept as well: the PDF is in its folder before the document goes to CUPS, so a
                // job printed is never without its PDF, whenever the run is killed.
                if (!options.ArchiveDir.empty()) {
                    answer.Output = options.ArchiveDir + "/" + name + ".pdf";
                    WritePdfInFolder(answer.Output, answer.Payload);
                }
                break;
            }
            case TBatchOptions::TOutput::PdfFile: answer.Payload = EncodePageModel(job.Pages); break;
            case TBatchOptions::TOutput::Mail: {
                // The message is made here, the PDF encrypted with its customer's password; the
                // parent only sends it, in job order.
                std::string pdf;
                TPdfSink sink;
                sink.Text = &pdf;
                WritePdfStream(job.Pages, &TPdfSink::Write, &sink, context.Measurer);
                try {
                    TPreparedMail prepared = options.Mailer->Prepare(
                        job.FundAccount,
                        TMailDocument{job.Customer, job.Title.empty() ? job.Document : job.Title, job.Period, std::move(pdf)});
                    answer.Payload = std::move(prepared.Data);
                    answer.MessageId = prepared.MessageId;
                    answer.MailTo = prepared.To;
                } catch (const EMailError& e) {
                    // No row for the account, a flagged row, a password the PDF cannot take:
                    // this customer's document cannot go out.
                    answer.Status = TJobAnswer::Failed;
                    answer.Error = job.FundAccount.empty() ? "文档中没有基金账号，无法确定收件人" : e.what();
                }
                break;
            }
        }
    } catch (const EOutputNameRefused& e) {
        // The folder does not take this name (bytes its file system refuses): the job's fault.
        answer.Status = TJobAnswer::Failed;
        answer.Error = std::string(e.what()) + "；无法生成这个作业的 PDF 文件名";
        answer.Output.clear();
        answer.Payload.clear();
    } catch (const std::exception& e) {
        answer.Status = TJobAnswer::OutputFailed;
        answer.Error = e.what();
        answer.Payload.clear();
    }
    return EncodeAnswer(answer);
}

// The reason a job goes to failed/ when its message may or may not have reached the relay.
std::string MailFateUnknown(const std::string& messageId, const std::string& detail) {
    return "邮件是否已被邮件服务器收下无法确认（" + detail + "）。请在邮件服务器的日志中查找 Message-ID " + messageId +
           "：已收下的，删除这个作业文件；没有收下的，把它移回作业目录再发送";
}

// --- the run ----------------------------------------------------------------------------------

class TBatchRun {
public:
    TBatchRun(const TBatchOptions& options, TJobSource& source, const TComposeFunc& compose, TTextMeasurer& measurer)
        : Options(options), Source(source), Compose(compose), Measurer(measurer),
          Report(options.ResultsPath, options.Progress, options.Watch) {
        // Shards of one folder write a file each: their figures are told apart by the shard.
        Report.SetMetrics(options.MetricsPath, options.Dir,
                          options.Shard.All() ? std::string() : std::to_string(options.Shard.K) + "/" +
                                                                    std::to_string(options.Shard.N));
    }

    int Run();

private:
    struct TSlot {
        std::uint64_t Seq = 0;
        TJobFile Job;
        std::string Name;
        bool Ready = false;
        TJobAnswer Answer;
    };

    void Recover();
    void Checkpoint();
    void CommitReady();
    // Commits a job; false when it must wait (the CUPS server is away and the run watches).
    bool Commit(TSlot& slot);
    bool CommitPrinted(TSlot& slot);
    bool CommitMailed(TSlot& slot);
    // A job whose message may have gone out but that could not be moved to failed/ keeps its
    // record in the journal, so that no later run sends it again without a word.
    void KeepIfStillThere(const TJobFile& job, const TJournalRecord& record) {
        if (Folder->StateOf(job) != TJobFolder::TState::Same) return;
        KeptRecords.push_back(record);
        AnyNotDeleted = true;
    }
    // The figures after jobs ended: the metrics file, and the status the service manager shows.
    void Publish();
    size_t Waiting() const { return Source.Waiting() + Slots.size(); }
    // Milliseconds until the next try at the CUPS server (-1: not waiting for it).
    int CupsRetryIn() const;
    void AddToCombined(TSlot& slot);
    void FinishCombined();
    void Fail(const TJobFile& job, const std::string& message, const TJobAnswer* answer = nullptr);
    void Halt(const std::string& name, const std::string& message, bool installation);
    void OutputFailure(const std::string& name, const std::string& message) { Halt(name, message, false); }
    // An output failed or the installation is broken: nothing more goes out, the jobs not done
    // stay for the next run.
    bool Halted() const { return OutputBroken || InstallBroken; }
    std::string HaltReason() const { return InstallBroken ? "批量任务因安装有误而停止" : "批量任务因输出失败而停止"; }
    bool DeleteJob(const TJobFile& job, TBatchJobResult& result);
    // The job file a journal record is about: the one it recorded, or (a record written without
    // one) the regular file its name holds now (Inode 0: none).
    TJobFile RecordedFile(const TJournalRecord& r) const {
        if (r.Inode) return {r.Job, r.Device, r.Inode};
        return Folder->Current(r.Job);
    }
    void CheckRecords(const std::vector<TJournalRecord>& records) const;
    TCupsJobFate AskCupsJobFate(int cupsJob, std::string* detail);
    std::string OutputName() const {
        if (Options.Output == TBatchOptions::TOutput::Printer) return Options.Printer.empty() ? "default" : Options.Printer;
        if (Options.Output == TBatchOptions::TOutput::Mail) return Options.Mailer ? Options.Mailer->RelayUrl() : "mail";
        return Options.OutPath;
    }

    const TBatchOptions& Options;
    TJobSource& Source;
    const TComposeFunc& Compose;
    TTextMeasurer& Measurer;
    TBatchReport Report;
    std::unique_ptr<TJobFolder> Folder;
    std::unique_ptr<TFolderLock> Lock;
    std::unique_ptr<TJournal> Journal;
    // The journal is emptied as the run goes (Checkpoint): the names with records in it, and the
    // records that must stay (a document is out, but its job file could not be deleted).
    std::set<std::string> Journaled;
    std::vector<TJournalRecord> KeptRecords;

    std::deque<TSlot> Slots;  // dispatched jobs in job order, until they are committed
    // A watching run whose CUPS server does not answer keeps its jobs and tries again, with a
    // pause that grows to a minute.
    bool CupsAway = false;
    std::string CupsServer;
    std::chrono::steady_clock::time_point CupsRetryAt;
    std::chrono::seconds CupsPause{0};
    std::uint64_t NextSeq = 0;
    bool Stopping = false;
    bool OutputBroken = false, InstallBroken = false, AnyFailed = false, AnyNotDeleted = false;
    bool AnyMailDeferred = false;  // a message the relay said to send later: its job stays

    // --pdf FILE: the combined document, written as the jobs come in order.
    std::unique_ptr<TOutputFile> Combined;
    std::unique_ptr<TPdfSink> CombinedSink;
    std::unique_ptr<TPdfWriter> CombinedWriter;
    std::unique_ptr<TPictureCache> Pictures;
    std::vector<TBatchJobResult> InCombined;  // jobs in the combined file, deleted once it is in place
    std::vector<TJobFile> InCombinedFiles;    // and their files
};

void TBatchRun::Fail(const TJobFile& job, const std::string& message, const TJobAnswer* answer) {
    const std::string& name = job.Name;
    AnyFailed = true;
    TBatchJobResult r;
    r.Job = name;
    r.Status = "failed";
    r.Error = message;
    if (answer) {
        r.Document = answer->Document;
        r.Pages = static_cast<int>(answer->Pages);
        r.Warnings = answer->Warnings;
        r.Code = answer->Code;
    }
    try {
        r.Output = Folder->MoveToFailed(job, message);
        Report.Error("作业 " + name + " 失败：" + message + "（已移到 " + r.Output + "）");
    } catch (const std::exception& e) {
        Report.Error("作业 " + name + " 失败：" + message + "；" + e.what());
    }
    Report.Job(r);
}

// An output failed (the PDF folder is full, CUPS refuses), or composing a job found the
// installation broken (a picture or the profile missing), which every later job would find too
// and which is no fault of the job: nothing more goes out, and the job stays for the next run.
void TBatchRun::Halt(const std::string& name, const std::string& message, bool installation) {
    if (!Halted())
        Report.Error("作业 " + name + "：" + message + (installation ? "；安装有误" : "") + "；批量任务停止，作业文件保留");
    (installation ? InstallBroken : OutputBroken) = true;
    Stopping = true;
    TBatchJobResult r;
    r.Job = name;
    r.Status = "not-run";
    r.Error = message;
    Report.Job(r);
}

bool TBatchRun::DeleteJob(const TJobFile& job, TBatchJobResult& result) {
    std::string why;
    bool replaced = false;
    if (!Folder->Remove(job, replaced, &why)) {
        AnyNotDeleted = true;
        result.Error = "作业文件无法删除：" + why;
        Report.Error("作业 " + job.Name + " 已完成，但作业文件无法删除：" + why);
        return false;
    }
    if (replaced)
        Report.Error("作业 " + job.Name + " 已完成；目录中这个名字现在是另一个文件，没有删除它，它留给下一次运行",
                     TLogPriority::Warning);
    return true;
}

// Once the deletions of finished jobs are durable, their records have done their work: the
// journal is emptied but for the records of documents whose job file could not be deleted.
// A job that arrives later under the name of a finished one is then a new job.
void TBatchRun::Checkpoint() {
    Folder->Sync();
    Journal->Clear();
    std::vector<TJournalRecord> still;
    Journaled.clear();
    for (auto& r : KeptRecords) {
        if (Folder->StateOf(RecordedFile(r)) != TJobFolder::TState::Same) continue;
        Journal->Append(r, false);
        Journaled.insert(r.Job);
        still.push_back(std::move(r));
    }
    if (!still.empty()) Journal->Sync();
    KeptRecords = std::move(still);
}

// A combined file's commit must name this run's own target and its prepared file: nothing else is
// renamed on the journal's word. Checked for every record before any of them is acted on.
void TBatchRun::CheckRecords(const std::vector<TJournalRecord>& records) const {
    for (size_t i = 0; i < records.size(); ++i) {
        const TJournalRecord& r = records[i];
        if (r.Kind != TJournalRecord::FileCommit) continue;
        const bool ours = Options.Output == TBatchOptions::TOutput::PdfFile && r.Target == Options.OutPath &&
                          r.Part == TOutputFile::PartPath(Options.OutPath);
        if (!ours)
            throw Journal->Refused("第 " + std::to_string(i + 1) + " 条记录（file-commit）要放到位的文件不是本任务的输出 " +
                                   (Options.Output == TBatchOptions::TOutput::PdfFile ? Options.OutPath : std::string("（本任务不写合并 PDF）")) +
                                   " 和它的临时文件；若上次确是以 --pdf " + r.Target + " 运行，请用同样的 --pdf 再运行");
    }
}

// What became of a CUPS job the last run created. When the server does not answer, a one-off run
// cannot tell (the job is set aside for a person to check); a watching run waits for the server,
// as it does for printing, until it answers or the run is stopped.
TCupsJobFate TBatchRun::AskCupsJobFate(int cupsJob, std::string* detail) {
    for (bool told = false;;) {
        try {
            TCupsJobFate fate = CupsJobFate(cupsJob, detail);
            if (told) Report.Note("CUPS 打印服务器（" + CupsServer + "）已恢复，继续打印", TLogPriority::Info);
            CupsAway = false;
            return fate;
        } catch (const ECupsUnreachable& e) {
            // A one-off run sets the job aside with the reason, as for a job the server forgot.
            if (!Options.Watch) {
                if (detail) *detail = e.what();
                return TCupsJobFate::Unknown;
            }
            if (!told) {
                CupsServer = e.Server;
                CupsPause = std::chrono::seconds(1);
                Report.Error("正在等待 CUPS 打印服务器（" + e.Server + "）：" + e.what() +
                                 "；上次运行未完成的记录和作业保留，服务器恢复后自动继续",
                             TLogPriority::Warning);
                ServiceManager::Status("waiting for CUPS at " + e.Server);
                told = true;
            } else {
                CupsPause = std::min<std::chrono::seconds>(CupsPause * 2, std::chrono::seconds(60));
            }
            struct pollfd fd {SignalPipe[0], POLLIN, 0};
            ::poll(&fd, SignalPipe[0] >= 0 ? 1 : 0, static_cast<int>(CupsPause.count() * 1000));
            if (StopSignal) throw EBatchError("批量任务在等待 CUPS 打印服务器时被停止；上次运行未完成的记录保留在日志中");
        }
    }
}

// What the last run left unfinished: documents that reached CUPS or a combined file whose jobs
// were not yet deleted are finished now, without printing or writing anything again.
void TBatchRun::Recover() {
    std::vector<TJournalRecord> records = Journal->Read();
    if (records.empty()) return;
    CheckRecords(records);
    std::map<std::string, TJournalRecord> cups;  // job -> its last CUPS record
    std::map<std::string, TJournalRecord> mails;  // job -> its last mail record
    std::vector<TJournalRecord> inFile;
    std::vector<TJournalRecord> keep;  // accepted documents whose job file could not be deleted
    bool removedAny = false;
    for (const auto& r : records) {
        switch (r.Kind) {
            case TJournalRecord::CupsCreated:
            case TJournalRecord::CupsAccepted: cups[r.Job] = r; break;
            case TJournalRecord::MailSending:
            case TJournalRecord::MailAccepted:
            case TJournalRecord::MailNotSent: mails[r.Job] = r; break;
            case TJournalRecord::InFile: inFile.push_back(r); break;
            case TJournalRecord::FileCommit: {
                // The combined file was complete and on disk: put it in place if that had not
                // happened yet; its jobs are done.
                if (FileExistsNoFollow(r.Part)) {
                    if (::rename(r.Part.c_str(), r.Target.c_str()) != 0)
                        throw EBatchError("无法完成上次的输出文件 " + r.Target + ": " + std::strerror(errno));
                    SyncFolder(FolderOf(r.Target));
                }
                for (const auto& in : inFile) {
                    TJobFile file = RecordedFile(in);
                    if (!file.Inode || Folder->StateOf(file) == TJobFolder::TState::Gone) continue;
                    TBatchJobResult result{in.Job, "done", "", 0, r.Target, 0, "", {}};
                    DeleteJob(file, result);
                    removedAny = true;
                    Report.Job(result);
                }
                inFile.clear();
                break;
            }
        }
    }
    for (const auto& [job, record] : cups) {
        TJobFile file = RecordedFile(record);
        if (!file.Inode || Folder->StateOf(file) == TJobFolder::TState::Gone) continue;
        const int cupsJob = record.CupsJob;
        if (record.Kind != TJournalRecord::CupsAccepted) {
            std::string detail;
            TCupsJobFate fate = AskCupsJobFate(cupsJob, &detail);
            if (fate == TCupsJobFate::NotAccepted) {
                CancelCupsJob(cupsJob);
                continue;  // the job runs again
            }
            if (fate == TCupsJobFate::Unknown) {
                Fail(file, "上次运行中断时，CUPS 作业 " + std::to_string(cupsJob) +
                              " 是否已收到文档无法确认（" + detail +
                              "）。请核对它是否已打印；未打印时把作业文件移回作业目录");
                continue;
            }
        }
        TBatchJobResult result{job, "done", "", 0, OutputName(), cupsJob, "", {}};
        DeleteJob(file, result);
        if (Folder->StateOf(file) == TJobFolder::TState::Same)
            keep.push_back({TJournalRecord::CupsAccepted, job, cupsJob, {}, {}, file.Device, file.Inode});
        removedAny = true;
        Report.Job(result);
    }
    for (const auto& [job, record] : mails) {
        TJobFile file = RecordedFile(record);
        if (!file.Inode || Folder->StateOf(file) == TJobFolder::TState::Gone) continue;
        if (record.Kind == TJournalRecord::MailNotSent) continue;  // not sent: the job runs again
        if (record.Kind == TJournalRecord::MailSending) {
            Fail(file, MailFateUnknown(record.MessageId, "上次运行在发送时中断"));
            // A job that could not be moved aside keeps its record: it is never sent again unseen.
            if (Folder->StateOf(file) == TJobFolder::TState::Same) {
                keep.push_back(record);
                AnyNotDeleted = true;
            }
            removedAny = true;
            continue;
        }
        // The relay took it: the job is done, and its message never goes again.
        TBatchJobResult result{job, "done", "", 0, OutputName(), 0, "", {}};
        result.MessageId = record.MessageId;
        DeleteJob(file, result);
        if (Folder->StateOf(file) == TJobFolder::TState::Same) keep.push_back(record);
        removedAny = true;
        Report.Job(result);
    }
    if (removedAny) Folder->Sync();
    Journal->Clear();
    for (const auto& r : keep) {
        Journal->Append(r, true);
        Journaled.insert(r.Job);
    }
    KeptRecords = keep;
}

bool TBatchRun::CommitPrinted(TSlot& slot) {
    const std::string& name = slot.Name;
    TBatchJobResult result{name,          "done", slot.Answer.Document, static_cast<int>(slot.Answer.Pages),
                           OutputName(),  0,      "",                   slot.Answer.Warnings};
    result.Code = slot.Answer.Code;
    result.Pdf = slot.Answer.Output;
    try {
        TPrintReceipt receipt = PrintPdfThroughCups(
            slot.Answer.Payload, TPrintRequest{Options.Printer, "billprint: " + slot.Answer.Document, 1}, [&](int jobId) {
                Journal->Append({TJournalRecord::CupsCreated, name, jobId, {}, {}, slot.Job.Device, slot.Job.Inode}, true);
                Journaled.insert(name);
                CrashPoint("cups-created");
            });
        result.CupsJob = receipt.JobId;
        result.Output = receipt.Instance.empty() ? receipt.Queue : receipt.Queue + "/" + receipt.Instance;
    } catch (const ECupsUnreachable& e) {
        if (!Options.Watch) {
            OutputFailure(name, e.what());
            return true;
        }
        // Nothing reached CUPS: the job waits at the head of the queue for the server's return.
        const auto now = std::chrono::steady_clock::now();
        if (!CupsAway) {
            CupsAway = true;
            CupsServer = e.Server;
            CupsPause = std::chrono::seconds(1);
            Report.Error("正在等待 CUPS 打印服务器（" + e.Server + "）：" + e.what() + "；作业保留，服务器恢复后自动继续",
                         TLogPriority::Warning);
        } else {
            CupsPause = std::min<std::chrono::seconds>(CupsPause * 2, std::chrono::seconds(60));
        }
        CupsRetryAt = now + CupsPause;
        ServiceManager::Status("waiting for CUPS at " + CupsServer + "; " + Report.StatusLine(Waiting()));
        return false;
    } catch (const std::exception& e) {
        OutputFailure(name, e.what());
        return true;
    }
    if (CupsAway) {
        CupsAway = false;
        Report.Note("CUPS 打印服务器（" + CupsServer + "）已恢复，继续打印", TLogPriority::Info);
    }
    CrashPoint("cups-accepted");
    const TJournalRecord accepted{TJournalRecord::CupsAccepted, name, result.CupsJob, {}, {}, slot.Job.Device, slot.Job.Inode};
    Journal->Append(accepted, true);
    CrashPoint("cups-journaled");
    if (!DeleteJob(slot.Job, result)) KeptRecords.push_back(accepted);
    CrashPoint("job-deleted");
    Report.Job(result);
    return true;
}

// Sends a job's message: the journal holds its Message-ID before any of it goes, so a run killed
// while the relay has it never sends it again without a word; the relay's answer is recorded
// before the job file goes.
bool TBatchRun::CommitMailed(TSlot& slot) {
    const std::string& name = slot.Name;
    TBatchMail& mail = *Options.Mailer;
    const TJobAnswer& a = slot.Answer;
    TBatchJobResult result{name, "done", a.Document, static_cast<int>(a.Pages), OutputName(), 0, "", a.Warnings};
    result.Code = a.Code;
    result.MessageId = a.MessageId;
    result.MailTo = a.MailTo;
    // The cap's pause and the pauses between tries end early when the run is asked to stop.
    auto pause = [](std::chrono::milliseconds wait) {
        if (StopSignal || wait.count() <= 0) return;
        struct pollfd fd {SignalPipe[0], POLLIN, 0};
        ::poll(&fd, SignalPipe[0] >= 0 ? 1 : 0, static_cast<int>(std::min<long long>(wait.count(), 3600000)));
    };
    bool held = false;
    for (;;) {
        const std::chrono::milliseconds wait = mail.Delay();
        if (wait.count() <= 0) break;
        if (StopSignal) {
            held = true;
            break;
        }
        pause(wait + std::chrono::milliseconds(1));
    }
    if (held) {
        // Asked to stop while the cap held the message back: nothing was sent, the job stays.
        Stopping = true;
        Report.Job({name, "not-run", a.Document, static_cast<int>(a.Pages), "", 0, "批量任务被停止，邮件没有发送，作业保留", a.Warnings});
        return true;
    }
    TJournalRecord record{TJournalRecord::MailSending, name, 0, {}, {}, slot.Job.Device, slot.Job.Inode, a.MessageId};
    try {
        Journal->Append(record, true);
    } catch (const std::exception& e) {
        OutputFailure(name, e.what());
        return true;
    }
    Journaled.insert(name);
    CrashPoint("mail-sending");
    TPreparedMail prepared{a.MessageId, a.MailTo, a.Payload};
    const TSmtpResult sent = mail.Send(prepared, pause);
    slot.Answer.Payload.clear();
    auto answered = [&](TJournalRecord::TKind kind) {
        record.Kind = kind;
        Journal->Append(record, true);
    };
    try {
        switch (sent.Outcome) {
            case TSmtpOutcome::Accepted: {
                CrashPoint("mail-accepted");
                answered(TJournalRecord::MailAccepted);
                CrashPoint("mail-journaled");
                if (!DeleteJob(slot.Job, result)) KeptRecords.push_back(record);
                CrashPoint("job-deleted");
                Report.Job(result);
                return true;
            }
            case TSmtpOutcome::TryLater: {
                answered(TJournalRecord::MailNotSent);
                AnyMailDeferred = true;
                const std::string why = "邮件服务器暂时不收（" + sent.Reason + "），重试 " + std::to_string(mail.Retries()) +
                                        " 次后仍未发出；作业保留，下次运行再发送";
                Report.Error("作业 " + name + "：" + why, TLogPriority::Warning);
                Report.Job({name, "not-run", a.Document, static_cast<int>(a.Pages), "", 0, why, a.Warnings});
                return true;
            }
            case TSmtpOutcome::Refused:
                answered(TJournalRecord::MailNotSent);
                Fail(slot.Job, "邮件服务器拒收这封邮件（" + sent.Reason + "）", &a);
                return true;
            case TSmtpOutcome::Unreachable:
                answered(TJournalRecord::MailNotSent);
                OutputFailure(name, sent.Reason);
                return true;
            case TSmtpOutcome::FateUnknown:
                // The mail-sending record stays: a run that could not move the job aside finds it
                // again and does the same.
                Fail(slot.Job, MailFateUnknown(a.MessageId, sent.Reason), &a);
                KeepIfStillThere(slot.Job, record);
                return true;
        }
    } catch (const std::exception& e) {
        // The journal could not take the answer: nothing more goes out; the record of the
        // message stays, so the next run sets the job aside instead of sending it again.
        OutputFailure(name, e.what());
    }
    return true;
}

void TBatchRun::AddToCombined(TSlot& slot) {
    if (!CombinedWriter) {
        Combined = std::make_unique<TOutputFile>(Options.OutPath);
        CombinedSink = std::make_unique<TPdfSink>();
        CombinedSink->File = Combined.get();
        CombinedWriter = std::make_unique<TPdfWriter>(&TPdfSink::Write, CombinedSink.get(), Measurer);
        Pictures = std::make_unique<TPictureCache>();
    }
    TPageModel pages = DecodePageModel(slot.Answer.Payload, Pictures.get());
    slot.Answer.Payload.clear();
    if (InCombined.empty()) {
        // The file holds many documents: it names their sender and its maker, no one title.
        TDocumentInfo info;
        info.Author = pages.Info.Author;
        info.Creator = pages.Info.Creator;
        CombinedWriter->SetInfo(info);
    }
    try {
        CombinedWriter->AddDocument(pages);
    } catch (const std::exception&) {
        Combined->CheckWrites();
        throw;
    }
    Journal->Append({TJournalRecord::InFile, slot.Name, 0, {}, {}, slot.Job.Device, slot.Job.Inode}, false);
    InCombined.push_back({slot.Name, "done", slot.Answer.Document, static_cast<int>(slot.Answer.Pages), Options.OutPath, 0,
                          "", slot.Answer.Warnings});
    InCombinedFiles.push_back(slot.Job);
}

// Puts the combined file in place and deletes its jobs: the journal says which jobs the file
// holds before it is renamed, so a run killed in between finishes the deletions next time.
void TBatchRun::FinishCombined() {
    if (!CombinedWriter) return;
    try {
        CombinedWriter->Finish();
    } catch (const std::exception&) {
        Combined->CheckWrites();
        throw;
    }
    std::string part = Combined->Prepare();
    SyncFolder(FolderOf(part));
    CrashPoint("pdf-file-prepared");
    Journal->Append({TJournalRecord::FileCommit, {}, 0, part, Options.OutPath}, true);
    CrashPoint("pdf-file-journaled");
    Combined->Commit(true);
    CrashPoint("pdf-file-renamed");
    for (size_t i = 0; i < InCombined.size(); ++i) {
        DeleteJob(InCombinedFiles[i], InCombined[i]);
        Report.Job(InCombined[i]);
    }
    Folder->Sync();
    InCombined.clear();
    InCombinedFiles.clear();
    CombinedWriter.reset();
    CombinedSink.reset();
    Combined.reset();
}

bool TBatchRun::Commit(TSlot& slot) {
    const TJobAnswer& a = slot.Answer;
    switch (a.Status) {
        case TJobAnswer::Failed: Fail(slot.Job, a.Error, &a); return true;
        case TJobAnswer::Gone:
        case TJobAnswer::Replaced: {
            // Not this run's to read, move or delete: a job deleted by its writer, or a name
            // that now stands for something else (which stays where it is, untouched).
            if (a.Status == TJobAnswer::Replaced)
                Report.Error("作业 " + slot.Name + " 未处理：" + a.Error, TLogPriority::Warning);
            Report.Job({slot.Name, "not-run", "", 0, "", 0, a.Error.empty() ? "作业文件已不在" : a.Error, {}});
            return true;
        }
        case TJobAnswer::OutputFailed: OutputFailure(slot.Name, a.Error); return true;
        case TJobAnswer::InstallBroken: Halt(slot.Name, a.Error, true); return true;
        case TJobAnswer::Skipped: {
            TBatchJobResult result{slot.Name, "skipped", "", 0, "", 0, "", a.Warnings};
            DeleteJob(slot.Job, result);
            Report.Job(result);
            return true;
        }
        case TJobAnswer::Done: break;
    }
    switch (Options.Output) {
        case TBatchOptions::TOutput::PdfDir: {
            TBatchJobResult result{slot.Name, "done", a.Document, static_cast<int>(a.Pages), a.Output, 0, "", a.Warnings};
            result.Code = a.Code;
            DeleteJob(slot.Job, result);
            CrashPoint("job-deleted");
            Report.Job(result);
            return true;
        }
        case TBatchOptions::TOutput::Printer: return CommitPrinted(slot);
        case TBatchOptions::TOutput::Mail: return CommitMailed(slot);
        case TBatchOptions::TOutput::PdfFile:
            try {
                AddToCombined(slot);
            } catch (const std::exception& e) {
                OutputFailure(slot.Name, e.what());
            }
            return true;
    }
    return true;
}

int TBatchRun::CupsRetryIn() const {
    if (!CupsAway) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(CupsRetryAt - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

void TBatchRun::Publish() {
    Report.PublishMetrics(Waiting());
    if (Options.Watch && !CupsAway) ServiceManager::Status(Report.StatusLine(Waiting()));
}

// Commits the finished jobs at the head of the queue, in job order.
void TBatchRun::CommitReady() {
    size_t ready = 0;
    while (ready < Slots.size() && Slots[ready].Ready) ++ready;
    if (ready == 0) return;
    if (CupsAway && CupsRetryIn() > 0) return;
    // PDFs written by the workers are made durable once for the lot before their jobs go (or
    // their documents are printed).
    const std::string& pdfFolder = Options.Output == TBatchOptions::TOutput::PdfDir ? Options.OutPath : Options.ArchiveDir;
    if (Options.Output != TBatchOptions::TOutput::PdfFile && !pdfFolder.empty() && !Halted()) {
        try {
            SyncFolder(pdfFolder);
        } catch (const std::exception& e) {
            OutputFailure(Slots.front().Name, e.what());
        }
    }
    size_t committed = 0;
    for (size_t i = 0; i < ready; ++i) {
        TSlot& slot = Slots.front();
        const auto status = slot.Answer.Status;
        if (Halted() && status != TJobAnswer::Failed && status != TJobAnswer::Skipped && status != TJobAnswer::Gone &&
            status != TJobAnswer::Replaced) {
            // After an output failure or a broken installation nothing more goes out; the job
            // stays for the next run.
            TBatchJobResult r{slot.Name, "not-run", "", 0, "", 0, HaltReason(), {}};
            Report.Job(r);
        } else if (!Commit(slot)) {
            break;  // it stays at the head and is tried again
        }
        Source.Settled(slot.Name);
        Slots.pop_front();
        ++committed;
        Report.Progress(Source.Total());
    }
    if (committed) Publish();
}

int TBatchRun::Run() {
    if (Options.Output == TBatchOptions::TOutput::PdfDir) {
        struct stat st;
        if (::stat(Options.OutPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            throw EBatchError("输出目录 " + Options.OutPath + " 不存在或不是目录");
    }
    TSignalGuard signals;
    Folder = std::make_unique<TJobFolder>(Options.Dir);
    Lock = std::make_unique<TFolderLock>(*Folder, Options.Shard);
    Journal = std::make_unique<TJournal>(Folder->Fd(), Options.Dir, JournalName(Options.Shard));
    Recover();

    TWorkContext context{Options, Compose, Measurer, *Folder};
    if (Options.Output == TBatchOptions::TOutput::PdfDir || !Options.ArchiveDir.empty()) {
        context.HasPdfFolder = true;
        context.PdfFolder = Options.Output == TBatchOptions::TOutput::PdfDir ? Options.OutPath : Options.ArchiveDir;
        long nameMax = ::pathconf(context.PdfFolder.c_str(), _PC_NAME_MAX);
        if (nameMax > 0) context.OutputNameMax = static_cast<size_t>(nameMax);
    }
    int workers = Options.Workers > 0 ? Options.Workers : static_cast<int>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
    TWorkerPool pool(workers, [&context](const std::string& task) { return WorkOnJob(context, task); },
                     {Lock->Fd(), Journal->Fd()});
    // Jobs in hand at most: enough to keep every worker busy while the head is committed, few
    // enough that memory does not grow with the number of jobs.
    const size_t window = static_cast<size_t>(2 * workers + 2);
    Publish();
    // The folder is watched (the source began before the run) and what the last run left is
    // finished: the service is ready.
    if (Options.Watch) ServiceManager::Ready();
    bool stoppingTold = false;
    std::vector<TWorkerPool::TDone> done;
    std::vector<pollfd> fds;
    // Hands the next jobs to the idle workers while there is room in the window.
    auto dispatch = [&] {
        while (!Stopping && Slots.size() < window && pool.HasIdle()) {
            std::optional<TJobFile> job = Source.Next();
            if (!job) break;
            const std::string& name = job->Name;
            switch (Folder->StateOf(*job)) {
                case TJobFolder::TState::Same: break;
                case TJobFolder::TState::Gone:  // gone meanwhile (finished by Recover, or deleted)
                    Source.Settled(name);
                    continue;
                case TJobFolder::TState::Replaced: {
                    // Something else took the name after the listing: not the job that was
                    // listed. It takes its turn in job order without going to a worker.
                    TSlot slot;
                    slot.Seq = NextSeq++;
                    slot.Job = *job;
                    slot.Name = name;
                    slot.Ready = true;
                    slot.Answer.Status = TJobAnswer::Replaced;
                    slot.Answer.Error = "作业文件在列出之后被换成了别的文件（或符号链接）";
                    Slots.push_back(std::move(slot));
                    continue;
                }
            }
            if (Journaled.count(name)) {
                // An earlier job of this name is finished; its records must go before this one runs.
                Checkpoint();
                if (Journaled.count(name)) {
                    // Its document is out but its file could not be deleted: not printed again.
                    Source.Settled(name);
                    continue;
                }
            }
            TSlot slot;
            slot.Seq = NextSeq++;
            slot.Job = *job;
            slot.Name = name;
            pool.Dispatch(slot.Seq, EncodeJob(slot.Job));
            Slots.push_back(std::move(slot));
        }
    };
    for (;;) {
        if (StopSignal) Stopping = true;
        if (Stopping && Options.Watch && !stoppingTold) {
            ServiceManager::Stopping();
            stoppingTold = true;
        }
        // The idle workers get their next jobs before the finished ones are committed: making
        // a commit durable waits for the disk, and the workers go on meanwhile. Committing then
        // frees room for more.
        dispatch();
        CommitReady();
        dispatch();
        if (Slots.empty() && (Stopping || Source.Finished())) break;
        // Between commits the journal's records are about jobs that are done, so a long run keeps
        // it small; a watching run empties it whenever it waits for jobs. The jobs of an
        // unfinished combined PDF still need their records, and Checkpoint keeps those of job
        // files that could not be deleted.
        if (!CombinedWriter && Journal->Appended() > KeptRecords.size() &&
            (Journal->Appended() >= 1000 || (Options.Watch && Slots.empty())))
            Checkpoint();

        fds.clear();
        pool.AddPollFds(fds);
        if (SignalPipe[0] >= 0) fds.push_back(pollfd{SignalPipe[0], POLLIN, 0});
        if (Source.WaitFd() >= 0 && !Stopping) fds.push_back(pollfd{Source.WaitFd(), POLLIN, 0});
        int timeout = Options.Progress ? 250 : -1;
        if (CupsAway && !Slots.empty()) {
            const int retry = CupsRetryIn();
            timeout = timeout < 0 ? retry : std::min(timeout, retry);
        }
        // Stopping while the CUPS server is away: the jobs in hand stay for the next run.
        if (CupsAway && Stopping) {
            for (const auto& slot : Slots)
                Report.Job({slot.Name, "not-run", "", 0, "", 0, "CUPS 打印服务器（" + CupsServer + "）无法连接，作业保留", {}});
            Slots.clear();
            break;
        }
        int n = ::poll(fds.data(), fds.size(), timeout);
        if (n < 0 && errno != EINTR) throw EBatchError(std::string("等待工作进程时出错: ") + std::strerror(errno));
        if (n <= 0) {
            Report.Progress(Source.Total());
            continue;
        }
        if (SignalPipe[0] >= 0) {
            char buf[64];
            while (::read(SignalPipe[0], buf, sizeof buf) > 0) {
            }
        }
        done.clear();
        pool.Collect(fds, done);
        for (auto& d : done) {
            auto slot = std::find_if(Slots.begin(), Slots.end(), [&](const TSlot& s) { return s.Seq == d.Task; });
            if (slot == Slots.end()) continue;
            slot->Ready = true;
            if (d.Crashed) {
                slot->Answer.Status = TJobAnswer::Failed;
                slot->Answer.Error = "处理作业时" + d.CrashReason;
            } else {
                try {
                    slot->Answer = DecodeAnswer(d.Answer);
                } catch (const std::exception& e) {
                    slot->Answer.Status = TJobAnswer::Failed;
                    slot->Answer.Error = e.what();
                }
            }
        }
    }
    if (Options.Output == TBatchOptions::TOutput::PdfFile) {
        try {
            if (!Halted()) FinishCombined();
        } catch (const std::exception& e) {
            OutputFailure(Options.OutPath, e.what());
        }
        if (Halted()) {
            // Nothing of the combined file reaches its place (a part of it would be replaced by
            // the whole file of the next run); its jobs stay for the next run.
            for (const auto& r : InCombined)
                Report.Job({r.Job, "not-run", r.Document, r.Pages, "", 0, HaltReason() + "，输出文件没有写成", r.Warnings});
            InCombined.clear();
        }
    }
    // A job whose file could not be deleted keeps its records, so the next run does not print
    // its document again.
    if (!AnyNotDeleted) Journal->Remove();
    Publish();
    if (Options.Watch && !stoppingTold) ServiceManager::Stopping();
    Report.Finish(Source.Total());
    LastStopSignal = StopSignal;
    if (InstallBroken) return BatchInstallation;
    if (OutputBroken || AnyMailDeferred) return BatchOutputFailed;
    if (AnyFailed) return BatchSomeFailed;
    if (AnyNotDeleted) return BatchNotDeleted;
    return BatchDone;
}

}  // namespace

TFolderJobs::TFolderJobs(const std::string& dir, const TShard& shard) : Dir(dir), Shard(shard) {}

void TFolderJobs::List() const {
    if (Listed) return;
    for (auto& job : ListJobFiles(Dir))
        if (Shard.Takes(job.Name)) Jobs.push_back(std::move(job));
    Listed = true;
}

std::optional<TJobFile> TFolderJobs::Next() {
    List();
    if (Position >= Jobs.size()) return std::nullopt;
    return Jobs[Position++];
}

bool TFolderJobs::Finished() const {
    List();
    return Position >= Jobs.size();
}

size_t TFolderJobs::Total() const {
    List();
    return Jobs.size();
}

size_t TFolderJobs::Waiting() const {
    List();
    return Jobs.size() - Position;
}

std::string JournalName(const TShard& shard) {
    if (shard.All()) return ".billprint-journal";
    return ".billprint-journal-" + std::to_string(shard.K) + "-of-" + std::to_string(shard.N);
}

int BatchStopSignal() { return LastStopSignal; }

int RunBatch(const TBatchOptions& options, TJobSource& source, const TComposeFunc& compose, TTextMeasurer& measurer) {
    LastStopSignal = 0;
    try {
        TBatchRun run(options, source, compose, measurer);
        return run.Run();
    } catch (const std::exception& e) {
        WriteLog(TLogPriority::Err, ErrorText(e.what()));
        return BatchOutputFailed;
    }
}
