#include "UBatchJournal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "UBatchPool.h"

#include "UBatchFiles.h"

namespace {

const char* KindWord(TJournalRecord::TKind kind) {
    switch (kind) {
        case TJournalRecord::CupsCreated: return "cups-created";
        case TJournalRecord::CupsAccepted: return "cups-accepted";
        case TJournalRecord::InFile: return "in-file";
        case TJournalRecord::FileCommit: return "file-commit";
    }
    return "?";
}

}  // namespace

std::string TJournal::Escape(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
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

std::string TJournal::Unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

TJournal::TJournal(const std::string& dir, const std::string& name) : FilePath(dir + "/" + name) {
    Fd = ::open(FilePath.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (Fd < 0) throw EBatchError("无法打开日志文件 " + FilePath + ": " + std::strerror(errno));
    if (::flock(Fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        ::close(Fd);
        Fd = -1;
        if (err == EWOULDBLOCK) throw EBatchError("另一个批量任务正在处理 " + dir + "（" + FilePath + " 已被锁定）");
        throw EBatchError("无法锁定日志文件 " + FilePath + ": " + std::strerror(err));
    }
    TWorkerPool::KeepFromWorkers(Fd);
    SyncFolder(dir);
}

TJournal::~TJournal() {
    if (Fd < 0) return;
    TWorkerPool::ForgetKeptFromWorkers(Fd);
    ::close(Fd);
}

std::vector<TJournalRecord> TJournal::Read() const {
    std::string text;
    char buf[65536];
    for (off_t offset = 0;;) {
        ssize_t n = ::pread(Fd, buf, sizeof buf, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw EBatchError("无法读取日志文件 " + FilePath + ": " + std::strerror(errno));
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
        offset += n;
    }
    std::vector<TJournalRecord> records;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::istringstream line(text.substr(start, end - start));
        std::string kind, a, b;
        line >> kind >> a >> b;
        TJournalRecord r{TJournalRecord::InFile, {}, 0, {}, {}};
        if (kind == "cups-created" || kind == "cups-accepted") {
            r.Kind = kind == "cups-created" ? TJournalRecord::CupsCreated : TJournalRecord::CupsAccepted;
            r.CupsJob = std::atoi(a.c_str());
            r.Job = Unescape(b);
            if (r.CupsJob <= 0 || r.Job.empty()) continue;
        } else if (kind == "in-file") {
            r.Job = Unescape(a);
            if (r.Job.empty()) continue;
        } else if (kind == "file-commit") {
            r.Kind = TJournalRecord::FileCommit;
            r.Part = Unescape(a);
            r.Target = Unescape(b);
            if (r.Part.empty() || r.Target.empty()) continue;
        } else {
            continue;  // a line this version does not know
        }
        records.push_back(std::move(r));
    }
    return records;
}

void TJournal::Append(const TJournalRecord& record, bool sync) {
    std::string line = KindWord(record.Kind);
    switch (record.Kind) {
        case TJournalRecord::CupsCreated:
        case TJournalRecord::CupsAccepted:
            line += " " + std::to_string(record.CupsJob) + " " + Escape(record.Job);
            break;
        case TJournalRecord::InFile: line += " " + Escape(record.Job); break;
        case TJournalRecord::FileCommit: line += " " + Escape(record.Part) + " " + Escape(record.Target); break;
    }
    line += "\n";
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(Fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw EBatchError("无法写入日志文件 " + FilePath + ": " + std::strerror(errno));
        p += n;
        left -= static_cast<size_t>(n);
    }
    ++AppendedCount;
    if (sync) Sync();
}

void TJournal::Sync() {
    if (::fdatasync(Fd) != 0) throw EBatchError("无法写入日志文件 " + FilePath + ": " + std::strerror(errno));
}

void TJournal::Clear() {
    if (::ftruncate(Fd, 0) != 0 || ::fdatasync(Fd) != 0)
        throw EBatchError("无法写入日志文件 " + FilePath + ": " + std::strerror(errno));
    AppendedCount = 0;
}

void TJournal::Remove() { ::unlink(FilePath.c_str()); }
