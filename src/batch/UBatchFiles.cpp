#include "UBatchFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

std::string Reason(int err) { return std::strerror(err); }

}  // namespace

bool IsJobFileName(const std::string& name) { return !name.empty() && name[0] != '.'; }

std::vector<std::string> ListJobFiles(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) throw EBatchError("无法读取作业目录 " + dir + ": " + Reason(errno));
    int dfd = ::dirfd(d);
    std::vector<std::string> names;
    errno = 0;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (!IsJobFileName(name)) continue;
        if (e->d_type != DT_REG) {
            if (e->d_type != DT_UNKNOWN) continue;
            struct stat st;
            if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        }
        names.push_back(std::move(name));
    }
    int err = errno;
    ::closedir(d);
    if (err) throw EBatchError("无法读取作业目录 " + dir + ": " + Reason(err));
    std::sort(names.begin(), names.end());  // std::string compares bytes as unsigned values
    return names;
}

bool TShard::Takes(const std::string& name) const {
    if (N <= 1) return true;
    // FNV-1a of the name's bytes.
    std::uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : name) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    return static_cast<int>(h % static_cast<std::uint64_t>(N)) == K;
}

TShard TShard::Parse(const std::string& text) {
    auto bad = [&] {
        return EBatchError("参数 --shard 应为 K/N（0 <= K < N），例如 0/4；而不是“" + text + "”");
    };
    auto slash = text.find('/');
    if (slash == std::string::npos) throw bad();
    auto number = [&](const std::string& part) {
        if (part.empty() || part.size() > 6 || !std::all_of(part.begin(), part.end(), ::isdigit)) throw bad();
        return std::atoi(part.c_str());
    };
    TShard shard;
    shard.K = number(text.substr(0, slash));
    shard.N = number(text.substr(slash + 1));
    if (shard.N < 1 || shard.K >= shard.N) throw bad();
    return shard;
}

bool RemoveFile(const std::string& path, std::string* errorOut) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
    if (errorOut) *errorOut = Reason(errno);
    return false;
}

void MoveToFailed(const std::string& dir, const std::string& name, const std::string& message) {
    const std::string failed = dir + "/failed";
    if (::mkdir(failed.c_str(), 0700) != 0 && errno != EEXIST)
        throw EBatchError("无法建立目录 " + failed + ": " + Reason(errno));
    WriteFileAtomically(failed + "/" + name + ".err", message + "\n", false);
    if (::rename((dir + "/" + name).c_str(), (failed + "/" + name).c_str()) != 0 && errno != ENOENT)
        throw EBatchError("无法把作业文件 " + name + " 移到 " + failed + ": " + Reason(errno));
    SyncFolder(failed);
    SyncFolder(dir);
}

void CrashWorkerOn(const std::string& job) {
    static const char* name = std::getenv("BILLPRINT_TEST_WORKER_CRASH");
    if (name && job == name) ::raise(SIGSEGV);
}
