#include "URunOptions.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>

#include "UWorkerPool.h"
#include "URun.h"
#include "UStatus.h"
#include "USignals.h"
#include "../platform/TLog.h"

namespace {

int LastStopSignal = 0;

}  // namespace

namespace batchrun {

int TBatchRun::CupsRetryIn() const {
    if (!CupsAway) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(CupsRetryAt - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

void TBatchRun::Publish() {
    if (!Options.MetricsPath.empty() && Folder) {
        const auto now = std::chrono::steady_clock::now();
        if (FailedCounted != Report.Failures() || now - FailedCountedAt >= std::chrono::seconds(5)) {
            FailedCount.Count(Folder->Fd());
            FailedCounted = Report.Failures();
            FailedCountedAt = now;
        }
        Report.SetGauges({FailedCount.Jobs(), FailedCount.FateUnknown(), CupsAway, RelayAway});
        PublishedCupsAway = CupsAway;
    }
    Report.PublishMetrics(Waiting());
    if (Options.Watch && !CupsAway && !RelayAway) ServiceManager::Status(Report.StatusLine(Waiting()));
}

int TBatchRun::Run() {
    Destination->CheckReady();
    TSignalGuard signals(Options.Watch);
    Folder = std::make_unique<TJobFolder>(Options.Dir);
    Lock = std::make_unique<TFolderLock>(*Folder, Options.Shard);
    // What this run waits for is told in a file of its own while it waits (one a killed run left
    // goes now); it goes with the run, however Run ends.
    struct TWaitMark {
        int Fd;
        TShard Shard;
        ~TWaitMark() { ClearRunWait(Fd, Shard); }
    } const waitMark{Folder->Fd(), Options.Shard};
    ClearRunWait(Folder->Fd(), Options.Shard);
    Journal = std::make_unique<TJournal>(Folder->Fd(), Options.Dir, JournalName(Options.Shard));
    Recover();
    OpenRecord();
    if (RecoveredCombined && !Source.Finished()) {
        if (KeptRecords.empty()) Journal->Remove();
        throw EBatchError("上次运行的合并 PDF " + Options.OutPath +
                          " 已放到位，其中文档的作业已完成；作业目录中还有别的作业，为它们写的合并 PDF 会替换这个文件。"
                          "请把它移走，或用另一个 --pdf 再运行");
    }

    TWorkContext context{Options, *Destination, Composer, Request, Measurer, *Folder};
    if (!Destination->PdfFolder().empty()) {
        context.HasPdfFolder = true;
        context.PdfFolder = Destination->PdfFolder();
        long nameMax = ::pathconf(context.PdfFolder.c_str(), _PC_NAME_MAX);
        if (nameMax > 0) context.OutputNameMax = static_cast<size_t>(nameMax);
    }
    auto workersFor = [](int asked) {
        return asked > 0 ? asked : static_cast<int>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
    };
    int workers = workersFor(Options.Workers);
    // The workers are forked with what the parent has loaded (fonts, the company profile): a
    // reload starts them anew once the jobs in hand are done.
    std::optional<TWorkerPool> pool;
    auto startWorkers = [&] {
        pool.emplace(workers, [&context](const std::string& task) { return WorkOnJob(context, task); },
                     std::vector<int>{Lock->Fd(), Journal->Fd()});
    };
    startWorkers();
    // Jobs in hand at most: enough to keep every worker busy while the head is committed, few
    // enough that memory does not grow with the number of jobs. Those whose files their workers
    // are finishing are not counted: they hold nothing but their answers' names.
    auto windowFor = [](int n) { return static_cast<size_t>(2 * n + 2); };
    size_t window = windowFor(workers);
    auto inHand = [this] {
        return Slots.size() - static_cast<size_t>(std::count_if(Slots.begin(), Slots.end(),
                                                                [](const TSlot& s) { return s.Finishing; }));
    };
    TReloadedSettings settings{Options.ResultsPath, Options.MetricsPath, Options.Workers, ""};
    bool reloading = false;  // SIGHUP came: no more jobs go out until the ones in hand are done
    // Rereads the files between jobs. A file refused keeps what the run had; the results and
    // metrics files are opened again either way (logrotate moved them away).
    auto reload = [&] {
        TReloadedSettings now = settings;
        bool taken = true;
        if (Options.Reread) {
            try {
                now = Options.Reread();
            } catch (const std::exception& e) {
                taken = false;
                now = settings;
                Report.Error(std::string("重新加载被拒绝，继续使用原来的配置和公司资料：") + e.what());
            }
        }
        try {
            Report.ReopenResults(now.ResultsPath);
        } catch (const std::exception& e) {
            Report.Error(std::string(e.what()) + "；结果继续写入 " + settings.ResultsPath);
            now.ResultsPath = settings.ResultsPath;
        }
        Report.SetMetrics(now.MetricsPath, Options.Dir, ShardLabel());
        if (taken) {
            workers = workersFor(now.Workers);
            window = windowFor(workers);
            pool.reset();
            startWorkers();
            if (!now.NotTaken.empty())
                Report.Note("配置文件中 " + now.NotTaken + " 的改动要重新启动服务才生效，本次运行仍按原来的设置",
                            TLogPriority::Warning);
            Report.Note("已重新加载配置文件和公司资料，重新打开了结果文件和指标文件", TLogPriority::Info);
        }
        settings = now;
        Publish();
        if (Options.Watch) ServiceManager::Ready();
    };
    Publish();
    // The folder is watched (the source began before the run) and what the last run left is
    // finished: the service is ready.
    if (Options.Watch) ServiceManager::Ready();
    bool stoppingTold = false;
    std::vector<TWorkerPool::TDone> done;
    std::vector<pollfd> fds;
    // Jobs in hand whose worker ended before their file was in place: they go out again first.
    std::deque<std::uint64_t> runAgain;
    // Hands the next jobs to the idle workers while there is room in the window.
    auto dispatch = [&] {
        while (!runAgain.empty() && pool->HasIdle()) {
            auto slot = std::find_if(Slots.begin(), Slots.end(), [&](const TSlot& s) { return s.Seq == runAgain.front(); });
            runAgain.pop_front();
            if (slot != Slots.end()) pool->Dispatch(slot->Seq, EncodeJob(slot->Job, slot->DocumentId));
        }
        while (!Stopping && !reloading && inHand() < window && pool->HasIdle()) {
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
            if (HeldElsewhere.count(name)) {
                // Another shard's journal has it: that shard finishes it; here it is not run.
                Report.Job({name, "not-run", "", 0, "", 0,
                            "作业记在同一目录另一个分片任务的日志中，由那个分片处理", {}});
                Source.Settled(name);
                continue;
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
            slot.DocumentId = IdFor(name);
            pool->Dispatch(slot.Seq, EncodeJob(slot.Job, slot.DocumentId));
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
        if (ReloadAsked) {
            ReloadAsked = 0;
            if (!reloading && Options.Watch) ServiceManager::Reloading();
            reloading = true;
        }
        dispatch();
        CommitReady();
        if (reloading && Slots.empty() && !Stopping) {
            reload();
            reloading = false;
        }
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
        pool->AddPollFds(fds);
        if (SignalPipe[0] >= 0) fds.push_back(pollfd{SignalPipe[0], POLLIN, 0});
        if (Source.WaitFd() >= 0 && !Stopping) fds.push_back(pollfd{Source.WaitFd(), POLLIN, 0});
        int timeout = Options.Progress ? 250 : -1;
        if (RetryIn() >= 0 && !Slots.empty()) {
            const int retry = RetryIn();
            timeout = timeout < 0 ? retry : std::min(timeout, retry);
        }
        // Stopping while the CUPS server or the relay is away: the jobs in hand stay for the next run.
        if ((CupsAway || RelayAway) && Stopping) {
            const std::string why = CupsAway ? "CUPS 打印服务器（" + CupsServer + "）无法连接，作业保留"
                                             : "邮件服务器丢失了上一封邮件的答复，正在等待重试，作业保留";
            for (const auto& slot : Slots) Report.Job({slot.Name, "not-run", "", 0, "", 0, why, {}});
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
        pool->Collect(fds, done);
        for (auto& d : done) {
            auto slot = std::find_if(Slots.begin(), Slots.end(), [&](const TSlot& s) { return s.Seq == d.Task; });
            if (slot == Slots.end()) continue;
            TakeAnswer(*slot, d, runAgain);
        }
    }
    if (Destination->WritesCombined()) {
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
    if (Options.Json) std::cout << Report.SummaryJson() << "\n" << std::flush;
    LastStopSignal = StopSignal;
    if (InstallBroken) return BatchInstallation;
    if (OutputBroken || AnyMailDeferred) return BatchOutputFailed;
    if (AnyFailed) return BatchSomeFailed;
    if (AnyNotDeleted) return BatchNotDeleted;
    return BatchDone;
}

void TBatchRun::TakeAnswer(TSlot& slot, const TWorkerPool::TDone& d, std::deque<std::uint64_t>& runAgain) {
    auto decode = [&slot](const std::string& bytes) {
        try {
            slot.Answer = DecodeAnswer(bytes);
        } catch (const std::exception& e) {
            slot.Answer = {};
            slot.Answer.Status = TJobAnswer::Failed;
            slot.Answer.Error = e.what();
        }
    };
    switch (d.Kind) {
        case TWorkerPool::TDone::Answered:
            slot.Ready = true;
            slot.Finishing = d.Finishing;
            decode(d.Answer);
            return;
        case TWorkerPool::TDone::Finished:
            slot.Finishing = false;
            slot.InPlace = d.Answer.empty();
            if (!d.Answer.empty()) decode(d.Answer);  // putting the file in place failed
            return;
        case TWorkerPool::TDone::Lost:
            if (!slot.RanAgain) {
                // Its file may or may not be in place, and nothing counts on it yet: the job
                // goes out again (once; a second loss fails it as a crash would).
                slot.RanAgain = true;
                slot.Ready = slot.Finishing = false;
                slot.Answer = {};
                runAgain.push_back(slot.Seq);
                return;
            }
            break;
        case TWorkerPool::TDone::Crashed: break;
    }
    slot.Ready = true;
    slot.Finishing = false;
    slot.Answer = {};
    slot.Answer.Status = TJobAnswer::Failed;
    slot.Answer.Error = "处理作业时" + d.CrashReason;
}

}  // namespace batchrun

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

int RunBatch(const TBatchOptions& options, TJobSource& source, TJobComposer& composer, const TComposeRequest& request) {
    LastStopSignal = 0;
    try {
        batchrun::TBatchRun run(options, source, composer, request);
        return run.Run();
    } catch (const std::exception& e) {
        WriteLog(TLogPriority::Err, ErrorText(e.what()));
        return BatchOutputFailed;
    }
}
