/*
 * Records documents in up to two places, an archive and a ledger, each behind a pointer that stays
 * null when its setting is empty; calls that need it then do nothing. Keep fills in the entry's
 * path and hash, so it has to run before Begin hands the entry to the ledger. Settle and Redirect
 * later name the entry by its ID.
 */
#include "TRecorder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "TDocumentId.h"

TRecorder::TRecorder(const TRecordSettings& settings) {
    if (!settings.Ledger.empty()) {
        TLedgerOptions options;
        options.PasswordFile = settings.LedgerPasswordFile;
        Book = OpenLedger(settings.Ledger, options);
    }
    if (!settings.Archive.empty()) Store = std::make_unique<TArchive>(settings.Archive);
}

TRecorder::~TRecorder() = default;

void TRecorder::Keep(TLedgerEntry& entry, std::string_view archival) const {
    if (!Store) return;
    entry.ArchivePath = TArchive::RelativePathFor(entry.Id);
    struct stat there {};
    // lstat does not follow links, so even a dangling link at this path counts as an existing
    // copy.
    if (::lstat(Store->PathFor(entry.Id).c_str(), &there) == 0) {
        // No hash is expected here; the call serves to obtain the hash of the file already there,
        // which the entry then records instead of one for the new bytes.
        const TArchiveCheck check = Store->Verify(entry.Id, "");
        if (check.State == TArchiveState::Unreadable || check.Sha256.empty())
            throw EArchiveError("归档副本 " + Store->PathFor(entry.Id) + " 已存在但无法读取：" + check.Detail);
        entry.ArchiveSha256 = check.Sha256;
        return;
    }
    entry.ArchiveSha256 = Store->Store(entry.Id, archival);
}

void TRecorder::Begin(std::span<const TLedgerEntry> entries) const {
    if (Book && !entries.empty()) Book->BeginMany(entries);
}

void TRecorder::Settle(const std::string& id, TLedgerOutcome outcome, const std::string& receipt) const {
    if (Book) Book->Settle(id, outcome, receipt);
}

void TRecorder::Redirect(const std::string& id, TLedgerChannel channel, const std::string& destination) const {
    if (Book) Book->Redirect(id, channel, destination);
}

const std::string& TRecorder::MachineName() {
    static const std::string name = [] {
        // Zero-filled and passed one byte short, so the name stays terminated even if it is cut.
        char host[HOST_NAME_MAX + 1] = {};
        if (::gethostname(host, sizeof host - 1) != 0 || !host[0]) return std::string("localhost");
        return std::string(host);
    }();
    return name;
}

std::string TRecorder::NewRunId() { return NewDocumentId(LocalToday()); }

std::string TRecorder::AbsolutePath(const std::string& path) {
    if (path.empty() || path == "-") return path;
    const size_t slash = path.rfind('/');
    // Only the folder is resolved, so the file itself need not exist yet. "/a.pdf" gives folder
    // "/" and name "a.pdf".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char resolved[PATH_MAX];
    if (::realpath(folder.c_str(), resolved)) {
        const std::string base(resolved);
        return base == "/" ? "/" + name : base + "/" + name;
    }
    if (path[0] == '/') return path;
    char here[PATH_MAX];
    return ::getcwd(here, sizeof here) ? std::string(here) + "/" + path : path;
}
