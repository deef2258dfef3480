/*
 * Keeps a run's record of what it has handed over, one text line per record, so that a later run
 * can tell what became of the jobs after an interruption. Append turns a record into a line and
 * ParseLine turns it back, so both must agree on words, order and escaping. A line counts once its
 * newline is in the file, and one bad line refuses the whole journal. Opening takes an exclusive
 * lock, at once or, in TakeOver, after waiting; Peek reads without it. Records left by an earlier
 * run must be read and cleared before the first Append, which writes from the file's start.
 */
#include "UJournal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "../platform/TCHandle.h"
#include "../platform/TFileDescriptor.h"
#include "UJobFolder.h"
#include "../record/TDocumentId.h"

// These words are the format on disk. ParseLine compares with the same spellings, so a change here
// must be made there too, and journals already written with the old word would then be refused.
const char* JournalKindWord(TJournalRecord::TKind kind) {
    switch (kind) {
        case TJournalRecord::CupsCreated: return "cups-created";
        case TJournalRecord::CupsAccepted: return "cups-accepted";
        case TJournalRecord::InFile: return "in-file";
        case TJournalRecord::FileCommit: return "file-commit";
        case TJournalRecord::MailSending: return "mail-sending";
        case TJournalRecord::MailAccepted: return "mail-accepted";
        case TJournalRecord::MailNotSent: return "mail-not-sent";
        case TJournalRecord::MailRefused: return "mail-refused";
        case TJournalRecord::CupsCreating: return "cups-creating";
    }
    return "?";
}

bool IsJournalMessageId(const std::string& text) {
    // The shortest ID that passes is "<a@b>", five characters. Between the brackets there must be
    // exactly one "@", with something on both sides.
    if (text.size() < 5 || text.size() > 250 || text.front() != '<' || text.back() != '>') return false;
    const std::string inner = text.substr(1, text.size() - 2);
    const size_t at = inner.find('@');
    if (at == 0 || at == std::string::npos || at + 1 == inner.size() || inner.find('@', at + 1) != std::string::npos)
        return false;
    // Append writes the ID without escaping it, so it must be a single word of printable ASCII: a
    // space would split it in two and shift the words after it.
    return std::all_of(inner.begin(), inner.end(),
                       [](unsigned char c) { return c > ' ' && c < 0x7F && c != '<' && c != '>' && c != '%'; });
}

bool IsJournalMark(const std::string& text) {
    return text.size() >= 16 && text.size() <= 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string NewJournalMark() {
    unsigned char bytes[16];
    size_t got = 0;
    // getrandom may be interrupted or return fewer bytes than asked, so the loop goes on until all
    // 16 are there. They become 32 lower-case hex digits, within the 16 to 64 that IsJournalMark
    // accepts.
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw EBatchError(std::string("无法取得随机数: ") + std::strerror(errno));
        got += static_cast<size_t>(n);
    }
    std::string mark;
    for (unsigned char b : bytes) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", b);
        mark += hex;
    }
    return mark;
}

bool IsJournalName(const std::string& name, TShard* shard) {
    if (name == ".billprint-journal") {
        if (shard) *shard = TShard{};
        return true;
    }
    static const std::string prefix = ".billprint-journal-";
    if (name.rfind(prefix, 0) != 0) return false;
    // For ".billprint-journal-0-of-4" the rest is "0-of-4", which is handed to TShard::Parse as
    // "0/4"; its range rules apply, and its exception becomes false. "0-of-1" is refused because a
    // whole run's journal has the plain name.
    const std::string rest = name.substr(prefix.size());
    const size_t of = rest.find("-of-");
    if (of == std::string::npos) return false;
    try {
        TShard parsed = TShard::Parse(rest.substr(0, of) + "/" + rest.substr(of + 4));
        // Only the name the run of that shard gives its journal ("07" is not "7").
        if (rest != std::to_string(parsed.K) + "-of-" + std::to_string(parsed.N) || parsed.All()) return false;
        if (shard) *shard = parsed;
        return true;
    } catch (const EBatchError&) {
        return false;
    }
}

std::vector<std::string> ListJournalNames(int folderFd, const std::string& dir) {
    // closedir will close this duplicate and leave the caller's descriptor open. The two share one
    // read position, though, hence the rewinddir below: without it a second listing would start
    // where the first one ended.
    TFileDescriptor listFd(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
    const TCHandle<DIR, ::closedir> listing(listFd.IsOpen() ? ::fdopendir(listFd.Get()) : nullptr);
    if (!listing) {
        const int err = errno;
        throw EBatchError("无法读取作业目录 " + dir + ": " + std::strerror(err));
    }
    listFd.Release();  // the listing closes it now
    ::rewinddir(listing.get());
    std::vector<std::string> names;
    while (dirent* e = ::readdir(listing.get()))
        if (IsJournalName(e->d_name)) names.push_back(e->d_name);
    std::sort(names.begin(), names.end());
    return names;
}

std::string TJournal::Escape(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        // ParseLine splits a line at white space, so a space or newline in a name must not appear
        // as such: "a b%" becomes "a%20b%25". Bytes from 0x80 up stay as they are; c is unsigned,
        // so they do not compare as smaller than a space.
        if (c <= ' ' || c == '%' || c == 0x7F) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool TJournal::Unescape(const std::string& text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // A "%" needs two hex digits after it: "%20" passes, while "a%2" runs out of text and is
        // refused. On false, out holds only the part decoded so far.
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
            return false;
        out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
        i += 2;
    }
    return true;
}

TJournal::TJournal(const std::string& dir, const std::string& name)
    : FilePath(dir + "/" + name), DirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (!DirFd.IsOpen()) throw EBatchError("无法打开作业目录 " + dir + ": " + std::strerror(errno));
    Open(dir, name);
}

// The caller keeps folderFd; the journal works on a duplicate and closes only that.
TJournal::TJournal(int folderFd, const std::string& dir, const std::string& name)
    : FilePath(dir + "/" + name), DirFd(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0)) {
    if (!DirFd.IsOpen()) throw EBatchError("无法打开作业目录 " + dir + ": " + std::strerror(errno));
    Open(dir, name);
}

// Unlike Open, this never creates the file and waits for its lock, trying every 50 ms. Being
// volatile, stop is read afresh on each round, so a change to it ends the wait with an error. A
// null result means there is no journal of that name left to deal with.
std::unique_ptr<TJournal> TJournal::TakeOver(int folderFd, const std::string& dir, const std::string& name,
                                             const volatile int& stop) {
    const std::string path = dir + "/" + name;
    for (int attempt = 0;; ++attempt) {
        std::unique_ptr<TJournal> journal(new TJournal);
        journal->FilePath = path;
        journal->DirFd.Reset(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
        if (!journal->DirFd.IsOpen()) throw EBatchError("无法打开作业目录 " + dir + ": " + std::strerror(errno));
        try {
            journal->JournalFd.Reset(OpenOwnFile(journal->DirFd.Get(), name, path, false));
        } catch (const EBatchError& e) {
            throw RefusedAt(path, e.what());
        }
        if (!journal->JournalFd.IsOpen()) return nullptr;  // gone
        // Only a run that takes it over too can hold it: it lets go once it has dealt with it.
        while (!TryLockFile(journal->JournalFd.Get(), LOCK_EX)) {
            if (errno != EWOULDBLOCK && errno != EINTR)
                throw EBatchError("无法锁定日志文件 " + path + ": " + std::strerror(errno));
            if (stop) throw EBatchError("批量任务在等待另一个任务处理完日志文件 " + path + " 时被停止");
            ::usleep(50000);
        }
        // The lock may have been won on a file that its previous holder removed before letting go.
        // Such a journal is dropped, which closes it, and the name is opened again; the attempt
        // limit keeps this from going on forever.
        if (journal->StillNamed()) return journal;
        // Dealt with and removed meanwhile; a new file of that name is looked at afresh.
        if (attempt >= 20) throw EBatchError("无法锁定日志文件 " + path + "：它一再被换掉");
    }
}

bool TJournal::StillNamed() const {
    struct stat held, named;
    const std::string name = FilePath.substr(FilePath.rfind('/') + 1);
    return ::fstat(JournalFd.Get(), &held) == 0 && ::fstatat(DirFd.Get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

void TJournal::Open(const std::string& dir, const std::string& name) {
    try {
        JournalFd.Reset(OpenOwnFile(DirFd.Get(), name, FilePath));
    } catch (const EBatchError& e) {
        throw Refused(e.what());
    }
    if (!TryLockFile(JournalFd.Get(), LOCK_EX)) {
        int err = errno;
        if (err == EWOULDBLOCK) throw EBatchError("另一个批量任务正在处理 " + dir + "（" + FilePath + " 已被锁定）");
        throw EBatchError("无法锁定日志文件 " + FilePath + ": " + std::strerror(err));
    }
    // Syncing a record later covers the file's contents, not its name. Without this step a power
    // loss could take away a newly made journal together with records already synced.
    if (::fsync(DirFd.Get()) != 0 && errno != EINVAL) {
        int err = errno;
        throw EBatchError("无法写入目录 " + dir + ": " + std::strerror(err));
    }
}

// The text can say that no record was acted on because ReadFd and Parse throw at the first bad
// line and hand back nothing. It also tells the operator how to settle the record kinds by hand,
// so it should change along with them.
EBatchError TJournal::RefusedAt(const std::string& path, const std::string& why) {
    return EBatchError(
        "日志文件 " + path + " 被拒绝：" + why +
        "。其中的记录一条也没有执行，作业目录未被改动。请核对这个文件：若它是本任务上次中断时留下的，"
        "其中 cups-accepted 记录的作业已交给 CUPS（删除这些作业文件，不要再打印），mail-accepted 记录的作业的邮件已被邮件服务器收下（删除这些作业文件，不要再发送），"
        "mail-sending 记录后没有 mail-accepted 或 mail-not-sent 的，请先在邮件服务器的日志中按 Message-ID 查找，"
        "没有收下的才可再发送；in-file 记录的作业若已在 "
        "file-commit 记下的合并 PDF 中，也删除其作业文件；然后删除日志文件，再运行");
}

namespace {

// The longest line a run writes is under this: a file-commit of two paths of PATH_MAX bytes,
// every byte escaped.
constexpr size_t JournalLineLimit = 32768;

TJournalRecord ParseLine(const std::string& text, int lineNo, const std::string& path);

}  // namespace

std::vector<TJournalRecord> TJournal::ReadFd(int fd, const std::string& path) {
    struct stat st;
    if (::fstat(fd, &st) != 0) throw EBatchError("无法读取日志文件 " + path + ": " + std::strerror(errno));
    auto tooLarge = [&] {
        return RefusedAt(path, "它有 " + std::to_string(static_cast<long long>(st.st_size)) + " 字节，超过日志文件的上限 " +
                                   std::to_string(static_cast<long long>(JournalSizeLimit)) + " 字节，不是本程序写的日志");
    };
    // The size is checked before anything is read and again while reading, since the file may grow
    // meanwhile. tooLarge captures st by reference, so storing offset in st_size below puts the
    // larger figure into the message.
    if (st.st_size > JournalSizeLimit) throw tooLarge();
    std::vector<TJournalRecord> records;
    std::string line;
    int lineNo = 0;
    char buf[65536];
    for (off_t offset = 0;;) {
        // pread leaves the file position alone, so reading does not move the place where Append
        // writes next.
        ssize_t n = ::pread(fd, buf, sizeof buf, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw EBatchError("无法读取日志文件 " + path + ": " + std::strerror(errno));
        if (n == 0) break;
        offset += n;
        if (offset > JournalSizeLimit) {
            st.st_size = offset;
            throw tooLarge();
        }
        // A line may span two reads: if one ends in "in-f" and the next begins with "ile a" and a
        // newline, line keeps the first piece and is parsed only when the newline arrives.
        for (const char* p = buf; p < buf + n;) {
            const char* end = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(buf + n - p)));
            const size_t take = static_cast<size_t>((end ? end : buf + n) - p);
            // Checked before the piece is added, so a file without newlines cannot make line grow
            // past the limit. Two paths of 4096 bytes, each byte escaped to three, take 24576 of
            // the 32768 bytes.
            if (line.size() + take > JournalLineLimit)
                throw RefusedAt(path, "第 " + std::to_string(lineNo + 1) + " 行超过 " + std::to_string(JournalLineLimit) +
                                          " 字节，不是本程序写的记录");
            line.append(p, take);
            p += take;
            if (!end) break;
            ++p;
            records.push_back(ParseLine(line, ++lineNo, path));
            line.clear();
        }
    }
    // What follows the last newline is a line torn by a kill: it never took effect.
    return records;
}

std::vector<TJournalRecord> TJournal::Read() const { return ReadFd(JournalFd.Get(), FilePath); }

// Looks at a journal without creating or locking it, so another run may be writing to it; a last
// line still incomplete is left out by ReadFd. Every throw comes with present already true, which
// lets a caller tell a journal that cannot be read from one that is missing.
std::vector<TJournalRecord> TJournal::Peek(int folderFd, const std::string& dir, const std::string& name,
                                           bool& present) {
    const std::string path = dir + "/" + name;
    present = false;
    const TFileDescriptor file(::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file.IsOpen()) {
        if (errno == ENOENT) return {};
        present = true;
        if (errno == ELOOP) throw RefusedAt(path, "它是符号链接");
        throw EBatchError("无法读取日志文件 " + path + ": " + std::strerror(errno));
    }
    present = true;
    const int fd = file.Get();
    struct stat st;
    if (::fstat(fd, &st) != 0) throw EBatchError("无法读取日志文件 " + path + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw RefusedAt(path, "它不是普通文件");
    if (st.st_uid != ::geteuid())
        throw RefusedAt(path, "它属于用户 " + std::to_string(st.st_uid) + "，不是用户 " + std::to_string(::geteuid()) +
                                  " 的文件（请以运行批量任务的用户查看）");
    if (st.st_mode & (S_IWGRP | S_IWOTH)) throw RefusedAt(path, "同组或其他用户可以写入它");
    if (st.st_nlink != 1) throw RefusedAt(path, "它另有硬链接");
    return ReadFd(fd, path);
}

std::vector<TJournalRecord> TJournal::Parse(const std::string& text, const std::string& path) {
    std::vector<TJournalRecord> records;
    size_t start = 0;
    int lineNo = 0;
    // As in ReadFd, text after the last newline gives no record, and empty text gives an empty
    // list.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        records.push_back(ParseLine(text.substr(start, end - start), ++lineNo, path));
    return records;
}

namespace {

TJournalRecord ParseLine(const std::string& text, int lineNo, const std::string& path) {
    std::vector<std::string> words;
    std::istringstream line(text);
    for (std::string w; line >> w;) words.push_back(w);
    auto bad = [&](const std::string& why) {
        return TJournal::RefusedAt(path, "第 " + std::to_string(lineNo) + " 行" + why);
    };
    // A name must stay in the folder and be a job's: the journal is about this folder's jobs.
    auto jobName = [&](const std::string& word) {
        std::string name;
        if (!TJournal::Unescape(word, name) || !IsJobFileName(name)) throw bad("记的作业名不是本目录中的作业文件名");
        return name;
    };
    // A job record may end with the device and inode of the job file it is about.
    auto number = [](const std::string& word, unsigned long long& value) {
        // The largest 64-bit value, 18446744073709551615, has 20 digits. A larger number of the
        // same length gets past this line but sets ERANGE in strtoull and is refused there.
        if (word.empty() || word.size() > 20 || !std::all_of(word.begin(), word.end(), ::isdigit)) return false;
        errno = 0;
        value = std::strtoull(word.c_str(), nullptr, 10);
        return errno == 0;
    };
    TJournalRecord r{TJournalRecord::InFile, {}, 0, {}, {}};
    // A job record may end with the ID of the job's document.
    if (!words.empty() && words.back().rfind("id=", 0) == 0) {
        // The ID is taken off before anything else, so the word counts checked below are the same
        // with or without it.
        r.DocumentId = words.back().substr(3);
        if (!IsDocumentId(r.DocumentId) || words[0] == "file-commit") throw bad("的文档编号不对");
        words.pop_back();
    }
    // The optional pair starts at word at: in "cups-created 12 a.job 2049 77" that is word 3,
    // giving device 2049 and inode 77. One number alone is an error, and so is inode 0, since
    // Append uses 0 to mean that no file identity is known.
    auto identity = [&](size_t at) {
        if (words.size() == at) return;
        unsigned long long device = 0, inode = 0;
        if (words.size() != at + 2 || !number(words[at], device) || !number(words[at + 1], inode) || inode == 0)
            throw bad("格式不对");
        r.Device = static_cast<dev_t>(device);
        r.Inode = static_cast<ino_t>(inode);
    };
    // An empty line, or one that held only an ID, has no words left; its empty kind matches no
    // branch and ends in the last refusal.
    const std::string kind = words.empty() ? std::string() : words[0];
    if (kind == "cups-created" || kind == "cups-accepted") {
        if (words.size() != 3 && words.size() != 5) throw bad("格式不对");
        identity(3);
        r.Kind = kind == "cups-created" ? TJournalRecord::CupsCreated : TJournalRecord::CupsAccepted;
        const std::string& id = words[1];
        // Nine digits at most keep atoi within int, and an ID of 0 is refused.
        if (id.empty() || id.size() > 9 || !std::all_of(id.begin(), id.end(), ::isdigit) || std::atoi(id.c_str()) <= 0)
            throw bad("的 CUPS 作业号不对");
        r.CupsJob = std::atoi(id.c_str());
        r.Job = jobName(words[2]);
    } else if (kind == "mail-sending" || kind == "mail-accepted" || kind == "mail-not-sent" || kind == "mail-refused") {
        if (words.size() != 3 && words.size() != 5) throw bad("格式不对");
        identity(3);
        r.Kind = kind == "mail-sending"    ? TJournalRecord::MailSending
                 : kind == "mail-accepted" ? TJournalRecord::MailAccepted
                 : kind == "mail-refused"  ? TJournalRecord::MailRefused
                                           : TJournalRecord::MailNotSent;
        if (!IsJournalMessageId(words[1])) throw bad("的 Message-ID 不对");
        r.MessageId = words[1];
        r.Job = jobName(words[2]);
    } else if (kind == "cups-creating") {
        if (words.size() != 3 && words.size() != 5) throw bad("格式不对");
        identity(3);
        r.Kind = TJournalRecord::CupsCreating;
        if (!IsJournalMark(words[1])) throw bad("的 CUPS 作业标记不对");
        r.Mark = words[1];
        r.Job = jobName(words[2]);
    } else if (kind == "in-file") {
        if (words.size() != 2 && words.size() != 4) throw bad("格式不对");
        identity(2);
        r.Job = jobName(words[1]);
    } else if (kind == "file-commit") {
        // These are paths and may contain "/", so unlike job names they are only unescaped and
        // required not to be empty.
        if (words.size() != 3 || !TJournal::Unescape(words[1], r.Part) || !TJournal::Unescape(words[2], r.Target) || r.Part.empty() ||
            r.Target.empty())
            throw bad("格式不对");
        r.Kind = TJournalRecord::FileCommit;
    } else {
        throw bad("不是本程序写的记录");
    }
    return r;
}

}  // namespace

// The record is checked and the line completed before the first write, so a refused mark,
// Message-ID or document ID leaves the file as it was. The order of the words is the one ParseLine
// expects: kind, its own value, job name, then the optional device and inode, then the ID.
void TJournal::Append(const TJournalRecord& record, bool sync) {
    std::string line = JournalKindWord(record.Kind);
    switch (record.Kind) {
        case TJournalRecord::CupsCreated:
        case TJournalRecord::CupsAccepted:
            line += " " + std::to_string(record.CupsJob) + " " + Escape(record.Job);
            break;
        case TJournalRecord::CupsCreating:
            if (!IsJournalMark(record.Mark)) throw EBatchError("CUPS 作业标记不能记入日志文件 " + FilePath);
            line += " " + record.Mark + " " + Escape(record.Job);
            break;
        case TJournalRecord::InFile: line += " " + Escape(record.Job); break;
        case TJournalRecord::FileCommit: line += " " + Escape(record.Part) + " " + Escape(record.Target); break;
        case TJournalRecord::MailSending:
        case TJournalRecord::MailAccepted:
        case TJournalRecord::MailNotSent:
        case TJournalRecord::MailRefused:
            if (!IsJournalMessageId(record.MessageId)) throw EBatchError("Message-ID 不能记入日志文件 " + FilePath);
            line += " " + record.MessageId + " " + Escape(record.Job);
            break;
    }
    if (record.Kind != TJournalRecord::FileCommit && record.Inode != 0)
        line += " " + std::to_string(static_cast<unsigned long long>(record.Device)) + " " +
                std::to_string(static_cast<unsigned long long>(record.Inode));
    if (record.Kind != TJournalRecord::FileCommit && !record.DocumentId.empty()) {
        if (!IsDocumentId(record.DocumentId)) throw EBatchError("文档编号不能记入日志文件 " + FilePath);
        line += " id=" + record.DocumentId;
    }
    line += "\n";
    const char* p = line.data();
    size_t left = line.size();
    // write may take only part of the line. A run killed between two parts leaves a line without
    // its newline, which the next reader ignores.
    while (left > 0) {
        ssize_t n = ::write(JournalFd.Get(), p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw EBatchError("无法写入日志文件 " + FilePath + ": " + std::strerror(errno));
        p += n;
        left -= static_cast<size_t>(n);
    }
    ++AppendedCount;
    // With sync false the record may still be lost in a power failure; a later Sync covers it
    // together with the others written so far.
    if (sync) Sync();
}

void TJournal::Sync() {
    if (::fdatasync(JournalFd.Get()) != 0) throw EBatchError("无法写入日志文件 " + FilePath + ": " + std::strerror(errno));
}

// The sync at the end makes the emptying durable: otherwise old records could be back after a
// power loss and be taken for unfinished work.
void TJournal::Clear() {
    // The next record goes at the start again: written at the old offset it would leave a run of
    // NUL bytes before it, and the journal would be refused.
    if (::ftruncate(JournalFd.Get(), 0) != 0 || ::lseek(JournalFd.Get(), 0, SEEK_SET) != 0 || ::fdatasync(JournalFd.Get()) != 0)
        throw EBatchError("无法写入日志文件 " + FilePath + ": " + std::strerror(errno));
    AppendedCount = 0;
}

void TJournal::Remove() {
    const std::string name = FilePath.substr(FilePath.rfind('/') + 1);
    // The comparison spares a file that has taken the name since. The lock lasts until the
    // descriptor is closed, so a run waiting in TakeOver gets it only after the removal, sees that
    // the name is gone and looks again.
    if (StillNamed()) ::unlinkat(DirFd.Get(), name.c_str(), 0);
}
