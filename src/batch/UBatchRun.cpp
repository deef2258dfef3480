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
#include "../shell/UPrinter.h"
#include "UBatchJournal.h"
#include "UBatchPool.h"
#include "UBatchReport.h"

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

// --- a job's answer from its worker -----------------------------------------------------------

struct TJobAnswer {
    enum TStatus : std::uint8_t { Done, Skipped, Failed, OutputFailed, InstallBroken } Status = Done;
    std::string Code, Document, Error, Output, Payload;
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
    for (const std::string* s : {&a.Code, &a.Document, &a.Error, &a.Output, &a.Payload}) PutString(out, *s);
    auto warnings = static_cast<std::uint32_t>(a.Warnings.size());
    out.append(reinterpret_cast<const char*>(&warnings), 4);
    for (const auto& w : a.Warnings) PutString(out, w);
    return out;
}

TJobAnswer DecodeAnswer(const std::string& in) {
    TJobAnswer a;
    if (in.size() < 5 || static_cast<std::uint8_t>(in[0]) > TJobAnswer::InstallBroken)
        throw EBatchError("工作进程的回答格式不对");
    a.Status = static_cast<TJobAnswer::TStatus>(in[0]);
    std::memcpy(&a.Pages, in.data() + 1, 4);
    size_t at = 5;
    for (std::string* s : {&a.Code, &a.Document, &a.Error, &a.Output, &a.Payload}) *s = GetString(in, at);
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

std::string WorkOnJob(const TBatchOptions& options, const TComposeFunc& compose, TTextMeasurer& measurer,
                      const std::string& name) {
    TJobAnswer answer;
    TComposedJob job;
    CrashWorkerOn(name);
    try {
        job = compose(options.Dir + "/" + name);
        if (!job.Skipped && job.Pages.Pages.empty()) throw EComposeFailed("文档没有可打印的页面", false, job.Warnings);
    } catch (const EComposeFailed& e) {
        answer.Status = e.Installation ? TJobAnswer::InstallBroken : TJobAnswer::Failed;
        answer.Error = e.what();
        answer.Warnings = e.Warnings;
        return EncodeAnswer(answer);
    } catch (const EInstallError& e) {
        answer.Status = TJobAnswer::InstallBroken;
        answer.Error = e.what();
        return EncodeAnswer(answer);
    } catch (const std::exception& e) {
        answer.Status = TJobAnswer::Failed;
        answer.Error = e.what();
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
                    WritePdfStream(job.Pages, &TPdfSink::Write, &sink, measurer);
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
                WritePdfStream(job.Pages, &TPdfSink::Write, &sink, measurer);
                break;
            }
            case TBatchOptions::TOutput::PdfFile: answer.Payload = EncodePageModel(job.Pages); break;
        }
    } catch (const std::exception& e) {
        answer.Status = TJobAnswer::OutputFailed;
        answer.Error = e.what();
        answer.Payload.clear();
    }
    return EncodeAnswer(answer);
}

// --- the run ----------------------------------------------------------------------------------

class TBatchRun {
public:
    TBatchRun(const TBatchOptions& options, TJobSource& source, const TComposeFunc& compose, TTextMeasurer& measurer)
        : Options(options), Source(source), Compose(compose), Measurer(measurer),
          Report(options.ResultsPath, options.Progress, options.Watch) {}

    int Run();

private:
    struct TSlot {
        std::uint64_t Seq = 0;
        std::string Name;
        bool Ready = false;
        TJobAnswer Answer;
    };

    void Recover();
    void Checkpoint();
    void CommitReady();
    void Commit(TSlot& slot);
    void CommitPrinted(TSlot& slot);
    void AddToCombined(TSlot& slot);
    void FinishCombined();
    void Fail(const std::string& name, const std::string& message, const TJobAnswer* answer = nullptr);
    void Halt(const std::string& name, const std::string& message, bool installation);
    void OutputFailure(const std::string& name, const std::string& message) { Halt(name, message, false); }
    // An output failed or the installation is broken: nothing more goes out, the jobs not done
    // stay for the next run.
    bool Halted() const { return OutputBroken || InstallBroken; }
    std::string HaltReason() const { return InstallBroken ? "批量任务因安装有误而停止" : "批量任务因输出失败而停止"; }
    bool DeleteJob(const std::string& name, TBatchJobResult& result);
    std::string JobPath(const std::string& name) const { return Options.Dir + "/" + name; }
    std::string OutputName() const {
        if (Options.Output == TBatchOptions::TOutput::Printer) return Options.Printer.empty() ? "default" : Options.Printer;
        return Options.OutPath;
    }

    const TBatchOptions& Options;
    TJobSource& Source;
    const TComposeFunc& Compose;
    TTextMeasurer& Measurer;
    TBatchReport Report;
    std::unique_ptr<TJournal> Journal;
    // The journal is emptied as the run goes (Checkpoint): the names with records in it, and the
    // records that must stay (a document is out, but its job file could not be deleted).
    std::set<std::string> Journaled;
    std::vector<TJournalRecord> KeptRecords;

    std::deque<TSlot> Slots;  // dispatched jobs in job order, until they are committed
    std::uint64_t NextSeq = 0;
    bool Stopping = false;
    bool OutputBroken = false, InstallBroken = false, AnyFailed = false, AnyNotDeleted = false;

    // --pdf FILE: the combined document, written as the jobs come in order.
    std::unique_ptr<TOutputFile> Combined;
    std::unique_ptr<TPdfSink> CombinedSink;
    std::unique_ptr<TPdfWriter> CombinedWriter;
    std::unique_ptr<TPictureCache> Pictures;
    std::vector<TBatchJobResult> InCombined;  // jobs in the combined file, deleted once it is in place
};

void TBatchRun::Fail(const std::string& name, const std::string& message, const TJobAnswer* answer) {
    AnyFailed = true;
    TBatchJobResult r;
    r.Job = name;
    r.Status = "failed";
    r.Error = message;
    if (answer) {
        r.Document = answer->Document;
        r.Pages = static_cast<int>(answer->Pages);
        r.Warnings = answer->Warnings;
    }
    try {
        MoveToFailed(Options.Dir, name, message);
        r.Output = Options.Dir + "/failed/" + name;
        Report.Error("作业 " + name + " 失败：" + message + "（已移到 " + Options.Dir + "/failed/）");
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

bool TBatchRun::DeleteJob(const std::string& name, TBatchJobResult& result) {
    std::string why;
    if (!RemoveFile(JobPath(name), &why)) {
        AnyNotDeleted = true;
        result.Error = "作业文件无法删除：" + why;
        Report.Error("作业 " + name + " 已完成，但作业文件无法删除：" + why);
        return false;
    }
    return true;
}

// Once the deletions of finished jobs are durable, their records have done their work: the
// journal is emptied but for the records of documents whose job file could not be deleted.
// A job that arrives later under the name of a finished one is then a new job.
void TBatchRun::Checkpoint() {
    SyncFolder(Options.Dir);
    Journal->Clear();
    std::vector<TJournalRecord> still;
    Journaled.clear();
    for (auto& r : KeptRecords) {
        if (!FileExistsNoFollow(JobPath(r.Job))) continue;
        Journal->Append(r, false);
        Journaled.insert(r.Job);
        still.push_back(std::move(r));
    }
    if (!still.empty()) Journal->Sync();
    KeptRecords = std::move(still);
}

// What the last run left unfinished: documents that reached CUPS or a combined file whose jobs
// were not yet deleted are finished now, without printing or writing anything again.
void TBatchRun::Recover() {
    std::vector<TJournalRecord> records = Journal->Read();
    if (records.empty()) return;
    std::map<std::string, std::pair<int, bool>> cups;  // job -> (CUPS job, accepted)
    std::vector<std::string> inFile;
    std::vector<TJournalRecord> keep;  // accepted documents whose job file could not be deleted
    bool removedAny = false;
    for (const auto& r : records) {
        switch (r.Kind) {
            case TJournalRecord::CupsCreated: cups[r.Job] = {r.CupsJob, false}; break;
            case TJournalRecord::CupsAccepted: cups[r.Job] = {r.CupsJob, true}; break;
            case TJournalRecord::InFile: inFile.push_back(r.Job); break;
            case TJournalRecord::FileCommit: {
                // The combined file was complete and on disk: put it in place if that had not
                // happened yet; its jobs are done.
                if (FileExistsNoFollow(r.Part)) {
                    if (::rename(r.Part.c_str(), r.Target.c_str()) != 0)
                        throw EBatchError("无法完成上次的输出文件 " + r.Target + ": " + std::strerror(errno));
                    SyncFolder(FolderOf(r.Target));
                }
                for (const auto& job : inFile) {
                    if (!FileExistsNoFollow(JobPath(job))) continue;
                    TBatchJobResult result{job, "done", "", 0, r.Target, 0, "", {}};
                    DeleteJob(job, result);
                    removedAny = true;
                    Report.Job(result);
                }
                inFile.clear();
                break;
            }
        }
    }
    for (const auto& [job, entry] : cups) {
        if (!FileExistsNoFollow(JobPath(job))) continue;
        auto [cupsJob, accepted] = entry;
        if (!accepted) {
            std::string detail;
            TCupsJobFate fate = CupsJobFate(cupsJob, &detail);
            if (fate == TCupsJobFate::NotAccepted) {
                CancelCupsJob(cupsJob);
                continue;  // the job runs again
            }
            if (fate == TCupsJobFate::Unknown) {
                Fail(job, "上次运行中断时，CUPS 作业 " + std::to_string(cupsJob) +
                              " 是否已收到文档无法确认（" + detail +
                              "）。请核对它是否已打印；未打印时把作业文件移回作业目录");
                continue;
            }
            accepted = true;
        }
        TBatchJobResult result{job, "done", "", 0, OutputName(), cupsJob, "", {}};
        DeleteJob(job, result);
        if (FileExistsNoFollow(JobPath(job))) keep.push_back({TJournalRecord::CupsAccepted, job, cupsJob, {}, {}});
        removedAny = true;
        Report.Job(result);
    }
    if (removedAny) SyncFolder(Options.Dir);
    Journal->Clear();
    for (const auto& r : keep) {
        Journal->Append(r, true);
        Journaled.insert(r.Job);
    }
    KeptRecords = keep;
}

void TBatchRun::CommitPrinted(TSlot& slot) {
    const std::string& name = slot.Name;
    TBatchJobResult result{name,          "done", slot.Answer.Document, static_cast<int>(slot.Answer.Pages),
                           OutputName(),  0,      "",                   slot.Answer.Warnings};
    try {
        TPrintReceipt receipt = PrintPdfThroughCups(
            slot.Answer.Payload, TPrintRequest{Options.Printer, "billprint: " + slot.Answer.Document, 1}, [&](int jobId) {
                Journal->Append({TJournalRecord::CupsCreated, name, jobId, {}, {}}, true);
                Journaled.insert(name);
                CrashPoint("cups-created");
            });
        result.CupsJob = receipt.JobId;
        result.Output = receipt.Instance.empty() ? receipt.Queue : receipt.Queue + "/" + receipt.Instance;
    } catch (const std::exception& e) {
        OutputFailure(name, e.what());
        return;
    }
    CrashPoint("cups-accepted");
    Journal->Append({TJournalRecord::CupsAccepted, name, result.CupsJob, {}, {}}, true);
    CrashPoint("cups-journaled");
    if (!DeleteJob(name, result)) KeptRecords.push_back({TJournalRecord::CupsAccepted, name, result.CupsJob, {}, {}});
    CrashPoint("job-deleted");
    Report.Job(result);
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
    Journal->Append({TJournalRecord::InFile, slot.Name, 0, {}, {}}, false);
    InCombined.push_back({slot.Name, "done", slot.Answer.Document, static_cast<int>(slot.Answer.Pages), Options.OutPath, 0,
                          "", slot.Answer.Warnings});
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
    for (auto& result : InCombined) {
        DeleteJob(result.Job, result);
        Report.Job(result);
    }
    SyncFolder(Options.Dir);
    InCombined.clear();
    CombinedWriter.reset();
    CombinedSink.reset();
    Combined.reset();
}

void TBatchRun::Commit(TSlot& slot) {
    const TJobAnswer& a = slot.Answer;
    switch (a.Status) {
        case TJobAnswer::Failed: Fail(slot.Name, a.Error, &a); return;
        case TJobAnswer::OutputFailed: OutputFailure(slot.Name, a.Error); return;
        case TJobAnswer::InstallBroken: Halt(slot.Name, a.Error, true); return;
        case TJobAnswer::Skipped: {
            TBatchJobResult result{slot.Name, "skipped", "", 0, "", 0, "", a.Warnings};
            DeleteJob(slot.Name, result);
            Report.Job(result);
            return;
        }
        case TJobAnswer::Done: break;
    }
    switch (Options.Output) {
        case TBatchOptions::TOutput::PdfDir: {
            TBatchJobResult result{slot.Name, "done", a.Document, static_cast<int>(a.Pages), a.Output, 0, "", a.Warnings};
            DeleteJob(slot.Name, result);
            CrashPoint("job-deleted");
            Report.Job(result);
            return;
        }
        case TBatchOptions::TOutput::Printer: CommitPrinted(slot); return;
        case TBatchOptions::TOutput::PdfFile:
            try {
                AddToCombined(slot);
            } catch (const std::exception& e) {
                OutputFailure(slot.Name, e.what());
            }
            return;
    }
}

// Commits the finished jobs at the head of the queue, in job order.
void TBatchRun::CommitReady() {
    size_t ready = 0;
    while (ready < Slots.size() && Slots[ready].Ready) ++ready;
    if (ready == 0) return;
    // PDFs written by the workers are made durable once for the lot before their jobs go.
    if (Options.Output == TBatchOptions::TOutput::PdfDir && !Halted()) {
        try {
            SyncFolder(Options.OutPath);
        } catch (const std::exception& e) {
            OutputFailure(Slots.front().Name, e.what());
        }
    }
    for (size_t i = 0; i < ready; ++i) {
        TSlot& slot = Slots.front();
        if (Halted() && slot.Answer.Status != TJobAnswer::Failed && slot.Answer.Status != TJobAnswer::Skipped) {
            // After an output failure or a broken installation nothing more goes out; the job
            // stays for the next run.
            TBatchJobResult r{slot.Name, "not-run", "", 0, "", 0, HaltReason(), {}};
            Report.Job(r);
        } else {
            Commit(slot);
        }
        Source.Settled(slot.Name);
        Slots.pop_front();
        Report.Progress(Source.Total());
    }
}

int TBatchRun::Run() {
    if (Options.Output == TBatchOptions::TOutput::PdfDir) {
        struct stat st;
        if (::stat(Options.OutPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            throw EBatchError("输出目录 " + Options.OutPath + " 不存在或不是目录");
    }
    TSignalGuard signals;
    Journal = std::make_unique<TJournal>(Options.Dir, JournalName(Options.Shard));
    Recover();

    int workers = Options.Workers > 0 ? Options.Workers : static_cast<int>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
    TWorkerPool pool(workers, [this](const std::string& name) { return WorkOnJob(Options, Compose, Measurer, name); });
    // Jobs in hand at most: enough to keep every worker busy while the head is committed, few
    // enough that memory does not grow with the number of jobs.
    const size_t window = static_cast<size_t>(2 * workers + 2);
    std::vector<TWorkerPool::TDone> done;
    std::vector<pollfd> fds;
    // Hands the next jobs to the idle workers while there is room in the window.
    auto dispatch = [&] {
        while (!Stopping && Slots.size() < window && pool.HasIdle()) {
            std::optional<std::string> name = Source.Next();
            if (!name) break;
            if (!FileExistsNoFollow(JobPath(*name))) {  // gone meanwhile (finished by Recover)
                Source.Settled(*name);
                continue;
            }
            if (Journaled.count(*name)) {
                // An earlier job of this name is finished; its records must go before this one runs.
                Checkpoint();
                if (Journaled.count(*name)) {
                    // Its document is out but its file could not be deleted: not printed again.
                    Source.Settled(*name);
                    continue;
                }
            }
            TSlot slot;
            slot.Seq = NextSeq++;
            slot.Name = *name;
            pool.Dispatch(slot.Seq, slot.Name);
            Slots.push_back(std::move(slot));
        }
    };
    for (;;) {
        if (StopSignal) Stopping = true;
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
        int n = ::poll(fds.data(), fds.size(), Options.Progress ? 250 : -1);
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
    Report.Finish(Source.Total());
    LastStopSignal = StopSignal;
    if (InstallBroken) return BatchInstallation;
    if (OutputBroken) return BatchOutputFailed;
    if (AnyFailed) return BatchSomeFailed;
    if (AnyNotDeleted) return BatchNotDeleted;
    return BatchDone;
}

}  // namespace

TFolderJobs::TFolderJobs(const std::string& dir, const TShard& shard) : Dir(dir), Shard(shard) {}

void TFolderJobs::List() const {
    if (Listed) return;
    for (auto& name : ListJobFiles(Dir))
        if (Shard.Takes(name)) Names.push_back(std::move(name));
    Listed = true;
}

std::optional<std::string> TFolderJobs::Next() {
    List();
    if (Position >= Names.size()) return std::nullopt;
    return Names[Position++];
}

bool TFolderJobs::Finished() const {
    List();
    return Position >= Names.size();
}

size_t TFolderJobs::Total() const {
    List();
    return Names.size();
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
        std::cerr << e.what() << std::endl;
        return BatchOutputFailed;
    }
}
