#include "TArchive.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "TDocumentId.h"
#include "platform/TCHandle.h"
#include "platform/TFileDescriptor.h"
#include "platform/TInputFile.h"
#include "platform/TOutputFile.h"

namespace {

constexpr size_t MaxDocumentBytes = size_t(1) << 30;
bool UnnamedFiles = true;

// SHA-256 fed piece by piece (GLib's checksums: the program has GLib already, and no more
// than the digest is needed).
class TSha256 {
public:
    TSha256() : Context(::g_checksum_new(G_CHECKSUM_SHA256)) {
        if (!Context) throw EArchiveError("无法计算 SHA-256", TErrorKind::Installation);
    }
    void Add(std::string_view bytes) {
        // GLib takes the bytes in pieces its length type can count.
        while (!bytes.empty()) {
            const size_t piece = std::min<size_t>(bytes.size(), size_t{1} << 30);
            ::g_checksum_update(Context.get(), reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(piece));
            bytes.remove_prefix(piece);
        }
    }
    std::string Hex() { return ::g_checksum_get_string(Context.get()); }

private:
    TCHandle<GChecksum, ::g_checksum_free> Context;
};

std::string Why(const std::string& path, int error) { return path + ": " + std::strerror(error); }

void SyncDescriptor(int fd, const std::string& shown) {
    if (::fsync(fd) != 0 && errno != EINVAL) throw EArchiveError("无法写入归档目录 " + Why(shown, errno));
}

// Opens the folder `name` inside parent (made 0700 when missing; its making synced through the
// parent).
TFileDescriptor OpenFolder(int parent, const std::string& name, const std::string& shown) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        TFileDescriptor fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.IsOpen()) return fd;
        if (errno != ENOENT) throw EArchiveError("无法打开归档目录 " + Why(shown, errno));
        if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST)
            throw EArchiveError("无法创建归档目录 " + Why(shown, errno));
        SyncDescriptor(parent, shown);
    }
    throw EArchiveError("无法打开归档目录 " + Why(shown, ENOENT));
}

// The file's bytes, whole; false when it cannot be read (why in error).
bool ReadWhole(const std::string& path, std::string& bytes, TInputRead& read) {
    TInputOptions options;
    options.Limit = MaxDocumentBytes;
    options.NoFollow = true;
    read = ReadInputFile(path, options, bytes);
    return read.Failure == TInputFailure::None;
}

}  // namespace

std::string Sha256Hex(std::string_view bytes) {
    TSha256 sha;
    sha.Add(bytes);
    return sha.Hex();
}

const char* ArchiveStateText(TArchiveState state) {
    switch (state) {
        case TArchiveState::Ok: return "完好";
        case TArchiveState::Missing: return "缺失";
        case TArchiveState::Altered: return "已被改动";
        case TArchiveState::Unreadable: return "无法读取";
    }
    return "";
}

void TArchive::UseUnnamedFiles(bool use) { UnnamedFiles = use; }

TArchive::TArchive(std::string root) : RootPath(std::move(root)) {
    while (RootPath.size() > 1 && RootPath.back() == '/') RootPath.pop_back();
    if (RootPath.empty()) throw EArchiveError("没有给出归档目录", TErrorKind::CommandLine);
}

std::string TArchive::RelativePathFor(std::string_view id) {
    if (!IsDocumentId(id)) throw EArchiveError("“" + std::string(id) + "”不是文档编号（YYYYMMDD-XXXXXXXXXX）");
    const std::string text(id);
    return text.substr(0, 4) + "/" + text.substr(4, 2) + "/" + text.substr(6, 2) + "/" + text + ".pdf";
}

std::string TArchive::PathFor(std::string_view id) const { return RootPath + "/" + RelativePathFor(id); }

std::string TArchive::Store(std::string_view id, std::string_view bytes) {
    const std::string relative = RelativePathFor(id);
    const std::string target = RootPath + "/" + relative;
    const std::string hash = Sha256Hex(bytes);

    // The root, then YYYY, MM and DD below it: each opened without following a link.
    if (::mkdir(RootPath.c_str(), 0700) == 0) SyncFolder(FolderOf(RootPath));
    else if (errno != EEXIST) throw EArchiveError("无法创建归档目录 " + Why(RootPath, errno));
    TFileDescriptor folder(::open(RootPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.IsOpen()) throw EArchiveError("无法打开归档目录 " + Why(RootPath, errno));
    std::string shown = RootPath;
    for (const std::string& part : {relative.substr(0, 4), relative.substr(5, 2), relative.substr(8, 2)}) {
        shown += "/" + part;
        folder = OpenFolder(folder.Get(), part, shown);
    }
    const std::string name = std::string(id) + ".pdf";

    // An unnamed file in the folder, written and synced, then linked under its name: link never
    // replaces a file, so a copy that is there stays as it is. A file system without unnamed
    // files takes a hidden temporary name, linked the same way and then removed.
    std::string temporary;
    TFileDescriptor file(UnnamedFiles ? ::openat(folder.Get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600) : -1);
    if (!file.IsOpen()) {
        temporary = "." + name + ".tmp-" + std::to_string(::getpid());
        ::unlinkat(folder.Get(), temporary.c_str(), 0);
        file.Reset(::openat(folder.Get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.IsOpen()) throw EArchiveError("无法写入归档文件 " + Why(target, errno));
    }
    auto dropTemporary = [&] {
        if (!temporary.empty()) ::unlinkat(folder.Get(), temporary.c_str(), 0);
    };
    const char* data = bytes.data();
    size_t left = bytes.size();
    int error = ::fchmod(file.Get(), 0600) == 0 ? 0 : errno;
    while (!error && left > 0) {
        const ssize_t n = ::write(file.Get(), data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        else {
            data += n;
            left -= static_cast<size_t>(n);
        }
    }
    if (!error && ::fsync(file.Get()) != 0) error = errno;
    if (error) {
        dropTemporary();
        throw EArchiveError("无法写入归档文件 " + Why(target, error));
    }
    int linked;
    if (temporary.empty()) {
        const std::string self = "/proc/self/fd/" + std::to_string(file.Get());
        linked = ::linkat(AT_FDCWD, self.c_str(), folder.Get(), name.c_str(), AT_SYMLINK_FOLLOW);
    } else {
        linked = ::linkat(folder.Get(), temporary.c_str(), folder.Get(), name.c_str(), 0);
    }
    error = linked == 0 ? 0 : errno;
    dropTemporary();
    if (error == EEXIST) {
        // There already: kept when it is this very copy (a rerun), refused otherwise.
        std::string existing;
        TInputRead read;
        if (!ReadWhole(target, existing, read))
            throw EArchiveError("归档文件 " + target + " 已存在，但无法读取它，不会覆盖");
        if (Sha256Hex(existing) != hash)
            throw EArchiveError("归档文件 " + target + " 已存在且内容不同：归档文件从不覆盖");
        return hash;
    }
    if (error) throw EArchiveError("无法写入归档文件 " + Why(target, error));
    SyncDescriptor(folder.Get(), shown);
    return hash;
}

TArchiveCheck TArchive::Verify(std::string_view id, std::string_view expectedSha256) const {
    TArchiveCheck check;
    const std::string path = PathFor(id);
    TInputOptions options;
    options.Limit = MaxDocumentBytes;
    options.NoFollow = true;
    TSha256 sha;
    const TInputRead read = ReadInputFile(path, options, [&](std::string_view piece) { sha.Add(piece); });
    switch (read.Failure) {
        case TInputFailure::None: break;
        case TInputFailure::CannotOpen:
            check.State = read.Error == ENOENT ? TArchiveState::Missing : TArchiveState::Unreadable;
            check.Detail = std::strerror(read.Error);
            return check;
        case TInputFailure::SymbolicLink:
        case TInputFailure::NotRegular:
            check.State = TArchiveState::Altered;
            check.Detail = read.Failure == TInputFailure::SymbolicLink ? "是符号链接" : "不是普通文件";
            return check;
        case TInputFailure::TooLarge:
            check.State = TArchiveState::Altered;
            check.Detail = "太大";
            return check;
        default:
            check.State = TArchiveState::Unreadable;
            check.Detail = std::strerror(read.Error);
            return check;
    }
    check.Sha256 = sha.Hex();
    check.State = check.Sha256 == expectedSha256 ? TArchiveState::Ok : TArchiveState::Altered;
    return check;
}
