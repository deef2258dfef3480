/*
 * Answers --status in two stages: ReadFolderStatus fills one TFolderStatus through a row of
 * readers, then FolderStatusText or FolderStatusJson turns it into output without looking at the
 * disk again. The readers share that struct, and their order matters in one place: ReadHolder must
 * have set Holder before ReadWaits looks at it. Trouble inside an opened folder is gathered in the
 * struct, so one unreadable part does not hide the others. MarkRunWait and ClearRunWait are the
 * run's side: they write and remove the marks that ReadWaits shows. RunFolderStatus ties it
 * together and derives the exit code.
 */
#include "UStatus.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iostream>

#include "../platform/TCHandle.h"
#include "../platform/TFileDescriptor.h"
#include "../data/UJsonText.h"
#include "UJobFolder.h"
#include "URequeue.h"
#include "UResults.h"
#include "URun.h"
#include "../platform/TLog.h"

namespace {

// A run holds byte 0 of the lock file (a whole run for writing, shards for reading; a shard
// marks its count N at byte N). Only looked at: no lock is taken, and a missing file is not made.
void ReadHolder(int folderFd, TFolderStatus& status) {
    // O_NONBLOCK keeps the open from hanging if the name belongs to a FIFO, and O_NOFOLLOW refuses
    // a link; the check for a regular file below then drops whatever else was opened.
    TFileDescriptor lock{::openat(folderFd, ".billprint-lock", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    if (lock.Get() < 0) {
        // No file: no run. One that cannot be opened (another user's, mode 0600) may be held.
        if (errno != ENOENT)
            status.Problems.push_back("无法查看锁文件 " + status.Dir + "/.billprint-lock（" + std::strerror(errno) +
                                      "）：不知道是否有批量任务在处理这个目录；请以运行批量任务的用户查看");
        return;
    }
    struct stat st;
    if (::fstat(lock.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    // A write lock on byte 0 excludes all other locks there, so it means one run; read locks can
    // be held together, so they mean shards.
    struct flock holder = LockHolder(lock.Get(), 0, 1);
    if (holder.l_type == F_WRLCK) {
        status.Holder = TFolderStatus::THolder::Whole;
    } else if (holder.l_type == F_RDLCK) {
        status.Holder = TFolderStatus::THolder::Shards;
        // A POSIX lock range of length 0 reaches to the end of the file and beyond, so this looks
        // at every byte after byte 0. With shards of 4, the lock found starts at byte 4 and
        // ShardCount becomes 4; if no mark is found it stays 0, which both outputs treat as
        // unknown.
        struct flock mark = LockHolder(lock.Get(), 1, 0);
        if (mark.l_type != F_UNLCK) status.ShardCount = static_cast<int>(mark.l_start);
    }
}

// Makes text from a file or an exception fit one line of output: "disk full\nretry\n" becomes
// "disk full retry". Trailing line ends go first, or they would be left as spaces at the end.
std::string OneLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    text = ValidUtf8(text);
    // The cast matters where char is signed: bytes of a multi-byte character would be negative,
    // thus below ' ', and Chinese text would turn into spaces.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < ' ' || c == 0x7F) c = ' ';
    return text;
}

void ReadFailed(int folderFd, TFolderStatus& status) {
    TFileDescriptor failed{::openat(folderFd, "failed", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (failed.Get() < 0) {
        if (errno != ENOENT) status.Problems.push_back("无法读取 " + status.Dir + "/failed: " + std::strerror(errno));
        return;
    }
    // closedir closes the descriptor its listing was made from, so the listing gets a duplicate;
    // the original is still needed for fstatat in the loop and for opening the .err file after it.
    TFileDescriptor listFd(::fcntl(failed.Get(), F_DUPFD_CLOEXEC, 0));
    TCHandle<DIR, ::closedir> listing(listFd.IsOpen() ? ::fdopendir(listFd.Get()) : nullptr);
    if (!listing) {
        status.Problems.push_back("无法读取 " + status.Dir + "/failed: " + std::strerror(errno));
        return;
    }
    listFd.Release();  // the listing closes it now
    struct timespec newest {};
    std::string newestErr;
    while (dirent* e = ::readdir(listing.get())) {
        const std::string name = e->d_name;
        struct stat st;
        if (!IsJobFileName(name) || ::fstatat(failed.Get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        const bool message = name.size() > 4 && name.compare(name.size() - 4, 4, ".err") == 0;
        // Only the job file counts, so a job with its .err beside it is one failure, and an .err
        // without its job adds none.
        if (!message) {
            ++status.Failed;
            continue;
        }
        // The first .err is taken whatever its time. After that seconds decide, then nanoseconds:
        // 100 s + 7 ns replaces 100 s + 5 ns, while an equal time keeps the one met first.
        if (newestErr.empty() || st.st_mtim.tv_sec > newest.tv_sec ||
            (st.st_mtim.tv_sec == newest.tv_sec && st.st_mtim.tv_nsec > newest.tv_nsec)) {
            newest = st.st_mtim;
            newestErr = name;
        }
    }
    listing.reset();
    // Failed can be above zero here: jobs without any .err are counted but leave the newest
    // failure empty.
    if (newestErr.empty()) return;
    status.NewestFailure = newestErr.substr(0, newestErr.size() - 4);
    status.NewestFailureTime = ClockText(newest.tv_sec);
    // From here on the name and time are already set, so an .err that cannot be read costs only
    // the reason, which stays empty.
    TFileDescriptor err{::openat(failed.Get(), newestErr.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    if (err.Get() < 0) return;
    // Only the first 4096 bytes are wanted. The cut may fall inside a character, which OneLine
    // passes through ValidUtf8.
    char buf[4096];
    ssize_t n = ::read(err.Get(), buf, sizeof buf);
    if (n > 0) status.NewestFailureReason = OneLine(std::string(buf, static_cast<size_t>(n)));
}

// The mark's name for one run: shard 2 of 4 gets ".billprint-wait-2-of-4". MarkRunWait and
// ClearRunWait both take it from here, and it must keep the base name that ReadWaits looks for.
std::string WaitName(const TShard& shard) {
    if (shard.All()) return ".billprint-wait";
    return ".billprint-wait-" + std::to_string(shard.K) + "-of-" + std::to_string(shard.N);
}

// The jobs in failed/ that a mail run set aside not knowing whether the relay took the message.
void ReadUnknownFate(int folderFd, TFolderStatus& status) {
    try {
        for (const TFailedJob& job : ListFailedJobs(folderFd, status.Dir)) {
            // An empty ID means that the job's message does not tell of an unknown fate, so the
            // job is left out.
            const std::string id = batchrun::MailFateUnknownId(ReadFailedMessage(folderFd, job));
            if (!id.empty()) status.UnknownFate.push_back({job.JobName, OneLine(id)});
        }
    } catch (const std::exception&) {
        // ReadFailed has said already that failed/ cannot be read.
    }
}

// The folder's files of one kind a run keeps ("<base>", and "<base>-K-of-N" for a shard), in
// byte order; none when the folder cannot be listed.
std::vector<std::string> RunFilesNamed(int folderFd, const std::string& base) {
    std::vector<std::string> names;
    TFileDescriptor listFd(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
    const TCHandle<DIR, ::closedir> listing(listFd.IsOpen() ? ::fdopendir(listFd.Get()) : nullptr);
    if (!listing) return names;
    listFd.Release();  // the listing closes it now
    while (dirent* e = ::readdir(listing.get())) {
        const std::string name = e->d_name;
        // The dash is part of the prefix, so a name that merely continues the base with other
        // letters does not match.
        if (name == base || name.rfind(base + "-", 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void ReadWaits(int folderFd, TFolderStatus& status) {
    if (status.Holder == TFolderStatus::THolder::None) return;  // no run: a mark left by a killed one
    const std::vector<std::string> names = RunFilesNamed(folderFd, ".billprint-wait");
    for (const auto& name : names) {
        TFileDescriptor fd{::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
        struct stat st;
        // A mark may vanish between the listing and this open when its wait ends; it is then
        // passed over without a problem being noted.
        if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        char buf[2048];
        const ssize_t n = ::read(fd.Get(), buf, sizeof buf);
        if (n <= 0) continue;
        // "<cups|relay> <server>\n"; the file's time is when the wait began.
        const std::string text = OneLine(std::string(buf, static_cast<size_t>(n)));
        // "cups printhost" splits at the first space into "cups" and "printhost". Without a space
        // the whole text becomes For and Server stays empty.
        const size_t space = text.find(' ');
        TRunWait wait{text.substr(0, space), space == std::string::npos ? "" : text.substr(space + 1), ClockText(st.st_mtim.tv_sec)};
        // The outputs know these two words only, so a mark with another first word is dropped.
        if (wait.For == "cups" || wait.For == "relay") status.Waits.push_back(std::move(wait));
    }
}

void ReadJournals(int folderFd, TFolderStatus& status) {
    const std::vector<std::string> names = RunFilesNamed(folderFd, ".billprint-journal");
    for (const auto& name : names) {
        TFolderStatus::TJournalFile journal;
        journal.Name = name;
        bool present = false;
        try {
            journal.Records = TJournal::Peek(folderFd, status.Dir, name, present);
        } catch (const std::exception& e) {
            // A refused journal is kept as an entry with its reason, so the other journals are
            // still read and RunFolderStatus can return 3 for it.
            journal.Refused = OneLine(e.what());
        }
        if (present) status.Journals.push_back(std::move(journal));
    }
}

}  // namespace

void MarkRunWait(int folderFd, const std::string& dir, const TShard& shard, const std::string& what, const std::string& server) {
    try {
        const std::string name = WaitName(shard);
        TOutputFile mark(folderFd, name, dir + "/" + name);
        // This is the form ReadWaits takes apart: the word, one space, the server. The time is not
        // written, as the reader takes it from the file.
        const std::string text = what + " " + server + "\n";
        mark.Write(text.data(), text.size());
        mark.Commit(false);
    } catch (const std::exception&) {
    }
}

// The result is ignored, so clearing a mark that does not exist does no harm.
void ClearRunWait(int folderFd, const TShard& shard) { ::unlinkat(folderFd, WaitName(shard).c_str(), 0); }

// The parts are read one after another without a lock, so a run at work may move a job between two
// of them; the numbers are not a snapshot of one moment.
TFolderStatus ReadFolderStatus(const std::string& dir) {
    TFolderStatus status;
    status.Dir = dir;
    TFileDescriptor folder{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (folder.Get() < 0) throw EBatchError("无法打开作业目录 " + dir + ": " + std::strerror(errno));
    try {
        status.Waiting = ListJobFiles(dir).size();
    } catch (const std::exception& e) {
        // Waiting stays 0 in this case, and only the entry in Problems tells it from an empty
        // folder.
        status.Problems.push_back(e.what());
    }
    ReadFailed(folder.Get(), status);
    ReadUnknownFate(folder.Get(), status);
    ReadHolder(folder.Get(), status);
    ReadWaits(folder.Get(), status);
    ReadJournals(folder.Get(), status);
    return status;
}

// Names pass through OneLine because a file name may contain a line end, which would split an
// entry in two.
std::string FolderStatusText(const TFolderStatus& s) {
    std::string out = "作业目录：" + s.Dir + "\n";
    out += "等待中的作业：" + std::to_string(s.Waiting) + "\n";
    out += "失败的作业：" + std::to_string(s.Failed);
    if (!s.NewestFailure.empty())
        out += "（最近一个：" + OneLine(s.NewestFailure) + "，" + s.NewestFailureTime + "：" + s.NewestFailureReason + "）";
    out += "\n批量任务：";
    switch (s.Holder) {
        case TFolderStatus::THolder::None: out += "没有任务在处理这个目录"; break;
        case TFolderStatus::THolder::Whole: out += "一个处理整个目录的任务正在运行"; break;
        case TFolderStatus::THolder::Shards:
            out += "分片任务正在运行" + (s.ShardCount > 0 ? "（分成 " + std::to_string(s.ShardCount) + " 份）" : std::string());
            break;
    }
    out += "\n";
    for (const auto& w : s.Waits)
        out += (w.For == "cups" ? "正在等待 CUPS 打印服务器 " : "正在等待邮件服务器 ") + OneLine(w.Server) + "（自 " + w.Since +
               " 起；作业保留，恢复后自动继续）\n";
    if (!s.UnknownFate.empty()) {
        out += "不知道邮件是否已被邮件服务器收下的作业：" + std::to_string(s.UnknownFate.size()) +
               "（请在邮件服务器的日志中查找 Message-ID：已收下的，删除 failed/ 中的作业；没有收下的，用 billprint --requeue 移回）\n";
        for (const auto& u : s.UnknownFate) out += "  " + OneLine(u.Job) + " Message-ID " + u.MessageId + "\n";
    }
    if (s.Journals.empty()) out += "日志：没有未完成的记录\n";
    for (const auto& j : s.Journals) {
        // A refused journal shows its reason in place of a record count, since its records were
        // not obtained.
        if (!j.Refused.empty()) {
            out += "日志 " + j.Name + "：" + j.Refused + "\n";
            continue;
        }
        out += "日志 " + j.Name + "：" + std::to_string(j.Records.size()) + " 条未完成的记录\n";
        for (const auto& r : j.Records) {
            out += std::string("  ") + JournalKindWord(r.Kind);
            // A zero CupsJob or an empty string means the record has no such value, and the word
            // is left out; the JSON writes null instead.
            if (r.CupsJob) out += " CUPS 作业 " + std::to_string(r.CupsJob);
            if (!r.MessageId.empty()) out += " 邮件 " + r.MessageId;
            if (!r.Job.empty()) out += " " + OneLine(r.Job);
            if (!r.Target.empty()) out += " " + OneLine(r.Target);
            out += "\n";
        }
    }
    for (const auto& p : s.Problems) out += "无法读取：" + OneLine(p) + "\n";
    return out;
}

std::string FolderStatusJson(const TFolderStatus& s) {
    // File names can be any bytes, so text is made valid UTF-8 before it is quoted.
    auto str = [](const std::string& text) { return JsonString(ValidUtf8(text)); };
    std::string out = "{\"folder\": " + str(s.Dir) + ", \"waiting\": " + std::to_string(s.Waiting) +
                      ", \"failed\": " + std::to_string(s.Failed) + ", \"newest_failure\": ";
    if (s.NewestFailure.empty())
        out += "null";
    else
        out += "{\"job\": " + str(s.NewestFailure) + ", \"time\": " + str(s.NewestFailureTime) +
               ", \"reason\": " + str(s.NewestFailureReason) + "}";
    out += ", \"run\": ";
    switch (s.Holder) {
        case TFolderStatus::THolder::None: out += "null"; break;
        case TFolderStatus::THolder::Whole: out += "\"whole\""; break;
        case TFolderStatus::THolder::Shards: out += "\"shards\""; break;
    }
    // An unknown count is null, also while "run" says "shards".
    out += ", \"shards\": " + (s.ShardCount > 0 ? std::to_string(s.ShardCount) : std::string("null"));
    out += ", \"waits\": [";
    for (size_t i = 0; i < s.Waits.size(); ++i)
        out += std::string(i ? ", " : "") + "{\"for\": " + str(s.Waits[i].For) + ", \"server\": " + str(s.Waits[i].Server) +
               ", \"since\": " + str(s.Waits[i].Since) + "}";
    out += "], \"unknown_fate\": [";
    for (size_t i = 0; i < s.UnknownFate.size(); ++i)
        out += std::string(i ? ", " : "") + "{\"job\": " + str(s.UnknownFate[i].Job) + ", \"message_id\": " +
               str(s.UnknownFate[i].MessageId) + "}";
    out += "]";
    out += ", \"journals\": [";
    for (size_t i = 0; i < s.Journals.size(); ++i) {
        const auto& j = s.Journals[i];
        if (i) out += ", ";
        out += "{\"file\": " + str(j.Name) + ", \"refused\": " + (j.Refused.empty() ? "null" : str(j.Refused)) +
               ", \"unfinished\": [";
        for (size_t k = 0; k < j.Records.size(); ++k) {
            const auto& r = j.Records[k];
            if (k) out += ", ";
            out += std::string("{\"kind\": \"") + JournalKindWord(r.Kind) + "\", \"job\": " + (r.Job.empty() ? "null" : str(r.Job)) +
                   ", \"cups_job\": " + (r.CupsJob ? std::to_string(r.CupsJob) : std::string("null")) +
                   ", \"message_id\": " + (r.MessageId.empty() ? "null" : str(r.MessageId)) +
                   ", \"target\": " + (r.Target.empty() ? "null" : str(r.Target)) + "}";
        }
        out += "]}";
    }
    out += "], \"problems\": [";
    for (size_t i = 0; i < s.Problems.size(); ++i) out += (i ? ", " : "") + str(s.Problems[i]);
    out += "]}\n";
    return out;
}

int RunFolderStatus(const std::string& dir, bool json) {
    struct stat st;
    // Checked before reading so that a wrong path returns 2, while a folder that exists but cannot
    // be opened returns 3. stat follows links, so a link to a folder is accepted.
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        WriteLog(TLogPriority::Err, ErrorText("作业目录 " + dir + " 不存在或不是目录."));
        return 2;
    }
    TFolderStatus status;
    try {
        status = ReadFolderStatus(dir);
    } catch (const std::exception& e) {
        WriteLog(TLogPriority::Err, ErrorText(std::string(e.what()) + "."));
        return 3;
    }
    std::cout << (json ? FolderStatusJson(status) : FolderStatusText(status)) << std::flush;
    // The status has been printed in full by now; only the exit code changes. Failed jobs and
    // waits do not count: five failures with no problems and no refused journal still return 0.
    bool refused = !status.Problems.empty();
    for (const auto& j : status.Journals) refused = refused || !j.Refused.empty();
    return refused ? 3 : 0;
}
