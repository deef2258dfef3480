/*
 * Turns a metrics file's counters into key=value text, reads that text back, and separately counts
 * the jobs lying in failed/. The reader takes only the keys the writer produces, for the same
 * folder and shard. One bad line rejects the whole file and puts the counters back to zero, so a
 * caller never goes on from half a state. The folder count remembers in its object what each
 * message said, so reusing one object from count to count is what saves the reads.
 */
#include "UMetrics.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <set>

#include "../data/UJsonText.h"
#include "../platform/TCHandle.h"
#include "../platform/TFileDescriptor.h"
#include "../platform/TInputFile.h"
#include "../platform/TKeyValueFile.h"
#include "UJobFolder.h"

namespace {

// Written as the format line and compared exactly on reading: changing it makes existing state
// files refused.
constexpr const char* StateFormat = "billprint-metrics-1";
constexpr size_t StateLimit = 64 * 1024;

// A label's value as the metrics write it, and as the state file keeps the folder and shard: no
// line break in it.
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : ValidUtf8(text)) {
        // The backslash is doubled too, which keeps two cases apart: a line feed becomes \n, while
        // a backslash followed by the letter n becomes \\n.
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

bool Number(const std::string& text, unsigned long long& value) {
    if (text.empty()) return false;
    // from_chars takes no sign or leading space for an unsigned value and reports overflow in ec.
    // Comparing end with the text's end refuses a tail: "12" passes, "12x" does not.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string MetricsStatePath(const std::string& metricsPath, const char* stateDirectory) {
    const size_t slash = metricsPath.rfind('/');
    const std::string name = slash == std::string::npos ? metricsPath : metricsPath.substr(slash + 1);
    // An unset, empty or relative folder falls through to the path beside the metrics file.
    if (stateDirectory && *stateDirectory == '/') {
        // systemd gives several folders separated by colons when a unit asks for several.
        std::string dir(stateDirectory);
        // With "/s/a:/s/b" and the metrics file "/m/x.prom" the result is
        // "/s/a/metrics-x.prom.state"; without a colon the whole text is kept.
        dir = dir.substr(0, dir.find(':'));
        return dir + "/metrics-" + name + ".state";
    }
    // The slash stays with the folder part: "/m/x.prom" gives "/m/.x.prom.state", and a bare
    // "x.prom" gives ".x.prom.state".
    return (slash == std::string::npos ? std::string() : metricsPath.substr(0, slash + 1)) + "." + name + ".state";
}

std::string MetricsStateText(const std::string& folder, const std::string& shard, const TMetricsCounters& c) {
    // The format line must precede the other keys, because the reader refuses any key it meets
    // before it.
    std::string out = "# The counters of a metrics file, which its next run goes on from.\nformat=" + std::string(StateFormat) +
                      "\nfolder=" + Escaped(folder) + "\nshard=" + Escaped(shard) + "\n";
    for (const auto& [code, n] : c.Done) out += "done." + code + "=" + std::to_string(n) + "\n";
    for (const auto& [code, n] : c.Failed) out += "failed." + code + "=" + std::to_string(n) + "\n";
    out += "pages=" + std::to_string(c.Pages) + "\n";
    out += "last_success=" + std::to_string(static_cast<long long>(c.LastSuccess)) + "\n";
    return out;
}

bool ReadMetricsState(const std::string& path, const std::string& folder, const std::string& shard,
                      const std::vector<std::string>& codes, TMetricsCounters& counters, std::string& why) {
    counters = {};
    why.clear();
    TInputOptions options;
    options.Limit = StateLimit;
    options.NoFollow = true;
    options.SizeFirst = true;
    std::string text;
    const TInputRead read = ReadInputFile(path, options, text);
    if (read.Failure == TInputFailure::CannotOpen && read.Error == ENOENT) return true;
    if (read.Failure != TInputFailure::None) {
        why = InputFailureReason(read, path, StateLimit);
        return false;
    }
    // Whoever may change the file could make the counters say anything.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) {
        why = "不属于本任务的用户";
        return false;
    }
    // 022 is the write bit of group and others: mode 0644 passes, 0664 leaves 020 and is refused.
    if (st.st_mode & 022) {
        why = "同组或其他用户可以写它";
        return false;
    }
    // A counter for a code outside this set is treated as an unrecognised line, so it rejects the
    // file.
    std::set<std::string> known(codes.begin(), codes.end());
    known.insert("other");
    bool sawFormat = false, sawFolder = false, sawShard = false;
    ReadKeyValueLines(text, {}, [&](const TKeyValueLine& line) {
        // The callback has no result to stop the reading with, so after the first failure it skips
        // the remaining lines and the first reason is kept.
        if (!why.empty()) return;
        const std::string key(line.Key), value(line.Value);
        unsigned long long n = 0;
        if (!line.HasEquals || line.Repeated) {
            why = "第 " + std::to_string(line.Number) + " 行无法识别";
        } else if (key == "format") {
            if (value != StateFormat) why = "不是 billprint 的指标状态文件";
            sawFormat = true;
        } else if (!sawFormat) {
            why = "不是 billprint 的指标状态文件";
        } else if (key == "folder" || key == "shard") {
            // Both sides are compared in escaped form, so nothing here has to undo the escaping.
            if (value != Escaped(key == "folder" ? folder : shard))
                why = "记的是另一个作业目录或分片的计数（" + key + "=" + value + "）";
            (key == "folder" ? sawFolder : sawShard) = true;
        } else if ((key.rfind("done.", 0) == 0 || key.rfind("failed.", 0) == 0) &&
                   known.count(key.substr(key.find('.') + 1)) && Number(value, n)) {
            (key[0] == 'd' ? counters.Done : counters.Failed)[key.substr(key.find('.') + 1)] = n;
        } else if (key == "pages" && Number(value, n)) {
            counters.Pages = n;
        } else if (key == "last_success" && Number(value, n)) {
            counters.LastSuccess = static_cast<std::time_t>(n);
        } else {
            // Known keys land here as well when their value is not a whole number or their code is
            // unknown.
            why = "第 " + std::to_string(line.Number) + " 行无法识别";
        }
    });
    // Catches a text without a single key, for which no line above could set a reason.
    if (why.empty() && !sawFormat) why = "不是 billprint 的指标状态文件";
    if (why.empty() && (!sawFolder || !sawShard)) why = "没有记下它计数的作业目录和分片";
    if (!why.empty()) {
        counters = {};
        return false;
    }
    return true;
}

void TFailedFolderCount::Count(int folderFd) {
    // Zeroed before anything can fail, so each early return below reports no jobs.
    JobCount = UnknownCount = 0;
    TFileDescriptor failed(::openat(folderFd, "failed", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!failed.IsOpen()) {
        Errs.clear();
        return;
    }
    // closedir closes the descriptor it was given, while failed is still needed for the fstatat
    // and openat calls in the loop; hence a duplicate for the listing.
    TFileDescriptor listFd(::fcntl(failed.Get(), F_DUPFD_CLOEXEC, 0));
    TCHandle<DIR, ::closedir> listing(listFd.IsOpen() ? ::fdopendir(listFd.Get()) : nullptr);
    if (!listing) return;
    listFd.Release();  // the listing closes it now
    std::set<std::string> jobs;
    std::map<std::string, TSeen> errs;
    while (dirent* e = ::readdir(listing.get())) {
        const std::string name = e->d_name;
        struct stat st;
        if (!IsJobFileName(name) || ::fstatat(failed.Get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".err") != 0) {
            jobs.insert(name);
            continue;
        }
        // These four values identify one state of the file: replacing it changes the inode, and
        // rewriting it in place changes the change time even at equal size.
        TSeen seen{st.st_ino, st.st_size, st.st_ctim.tv_sec, st.st_ctim.tv_nsec, false};
        auto old = Errs.find(name);
        if (old != Errs.end() && old->second.Inode == seen.Inode && old->second.Size == seen.Size &&
            old->second.Changed == seen.Changed && old->second.ChangedNs == seen.ChangedNs) {
            seen.Unknown = old->second.Unknown;
        } else {
            // Only its start is read: how a message of an unknown fate begins.
            const size_t want = std::strlen(MailFateUnknownStart);
            TFileDescriptor err(
                ::openat(failed.Get(), e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
            std::string start(want, '\0');
            // A message that cannot be opened or is shorter than the marker gives another n, and
            // so does not count as unknown.
            ssize_t n = err.IsOpen() ? ::pread(err.Get(), start.data(), want, 0) : -1;
            seen.Unknown = n == static_cast<ssize_t>(want) && start == MailFateUnknownStart;
        }
        errs.emplace(name.substr(0, name.size() - 4), seen);
    }
    JobCount = jobs.size();
    // Done after the listing because readdir has no set order: a message may come before its job.
    // A message whose job is gone is not counted.
    for (const auto& [job, seen] : errs)
        if (seen.Unknown && jobs.count(job)) ++UnknownCount;
    Errs.clear();
    // Rebuilt from this listing alone, so entries of deleted messages drop out; ".err" is put back
    // because the lookup above uses the full file name.
    for (auto& [job, seen] : errs) Errs.emplace(job + ".err", seen);
}
