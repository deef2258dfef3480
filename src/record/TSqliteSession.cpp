// The ledger in a SQLite file: WAL journal, every commit synced to the disk (synchronous=FULL),
// a busy timeout so that several processes (a mass run and a single run the host starts
// meanwhile) share the file. The file holds personal data: it is made owner-only, and one that
// is a symbolic link, not a regular file, or open to the group or others is refused.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "TSqlSession.h"
#include "platform/TCHandle.h"
#include "platform/TOutputFile.h"

namespace {

std::string Octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Refuses a file of the ledger (the database, its -wal or -shm) that is not safe to use; false
// when it does not exist.
bool CheckFile(const std::string& path, const std::string& name) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return false;
        throw ELedgerError("无法使用" + name + ": " + std::strerror(errno));
    }
    if (S_ISLNK(info.st_mode)) throw ELedgerError(name + " 是符号链接：请给出文件本身的路径");
    if (!S_ISREG(info.st_mode)) throw ELedgerError(name + " 不是普通文件");
    if (info.st_mode & 077)
        throw ELedgerError(name + " 的权限 " + Octal(info.st_mode) +
                           " 太宽：账本含有客户的个人信息，组用户和其他用户不得有任何权限（请执行 chmod 600 " + path + "）");
    return true;
}

class TSqliteSession : public TSqlSession {
public:
    TSqliteSession(const std::string& path, const TLedgerOptions& options) : Path(path), Shown("账本 " + path) {
        if (!CheckFile(Path, Shown)) Create();
        CheckFile(Path + "-wal", Shown + "-wal");
        CheckFile(Path + "-shm", Shown + "-shm");
        sqlite3* db = nullptr;
        const int rc = ::sqlite3_open_v2(Path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX,
                                         nullptr);
        Db.reset(db);
        if (rc != SQLITE_OK) Fail("无法打开", rc);
        ::sqlite3_extended_result_codes(db, 1);
        ::sqlite3_busy_timeout(db, options.BusyTimeoutMs);
        // Not a ledger at all (another kind of file) shows here, at the first read.
        const auto mode = Run("PRAGMA journal_mode = WAL", {}, nullptr);
        if (mode.empty() || !mode[0][0] || *mode[0][0] != "wal")
            throw ELedgerError(Shown + " 无法使用 WAL 日志模式（它所在的文件系统可能不支持）");
        Script("PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON");
    }

    ~TSqliteSession() override {
        for (auto& [sql, stmt] : Statements) ::sqlite3_finalize(stmt);
    }

    std::vector<TSqlRow> Run(const char* sql, const std::vector<TSqlParam>& params, long long* changed) override {
        sqlite3_stmt* stmt = Statement(sql);
        ::sqlite3_reset(stmt);
        ::sqlite3_clear_bindings(stmt);
        for (size_t i = 0; i < params.size(); ++i) {
            const int at = static_cast<int>(i + 1);
            int rc = SQLITE_OK;
            if (const auto* text = std::get_if<std::string>(&params[i]))
                rc = ::sqlite3_bind_text(stmt, at, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
            else if (const auto* number = std::get_if<long long>(&params[i]))
                rc = ::sqlite3_bind_int64(stmt, at, *number);
            else
                rc = ::sqlite3_bind_null(stmt, at);
            if (rc != SQLITE_OK) Fail("无法读写", rc);
        }
        std::vector<TSqlRow> rows;
        for (;;) {
            const int rc = ::sqlite3_step(stmt);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) {
                ::sqlite3_reset(stmt);
                Fail("无法读写", rc);
            }
            TSqlRow row;
            const int columns = ::sqlite3_column_count(stmt);
            for (int c = 0; c < columns; ++c) {
                if (::sqlite3_column_type(stmt, c) == SQLITE_NULL) {
                    row.emplace_back();
                    continue;
                }
                const auto* text = reinterpret_cast<const char*>(::sqlite3_column_text(stmt, c));
                row.emplace_back(std::string(text, static_cast<size_t>(::sqlite3_column_bytes(stmt, c))));
            }
            rows.push_back(std::move(row));
        }
        if (changed) *changed = ::sqlite3_changes64(Db.get());
        ::sqlite3_reset(stmt);
        return rows;
    }

    void Script(const char* sql) override {
        char* error = nullptr;
        const int rc = ::sqlite3_exec(Db.get(), sql, nullptr, nullptr, &error);
        if (error) ::sqlite3_free(error);
        if (rc != SQLITE_OK) Fail("无法读写", rc);
    }

    void BeginWrite() override { Script("BEGIN IMMEDIATE"); }
    void Commit() override { Script("COMMIT"); }
    void Rollback() noexcept override {
        if (!::sqlite3_get_autocommit(Db.get())) ::sqlite3_exec(Db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    bool HasTable(const char* name) override {
        return !Run("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = $1", {std::string(name)}, nullptr).empty();
    }
    // BEGIN IMMEDIATE holds the file's write lock already.
    void LockSchema() override {}
    std::string SchemaVersion1() const override { return SchemaVersion1With("id INTEGER PRIMARY KEY"); }
    // SQLite cannot change a column's CHECK in place: the table is made again with the new one and
    // its rows (their numbers kept) copied over, in the caller's transaction.
    std::string SchemaVersion2Step() const override {
        return std::string("CREATE TABLE events_version2 (id INTEGER PRIMARY KEY, happened_at TEXT NOT NULL,"
                           " kind TEXT NOT NULL CHECK (") +
               EventKindsVersion2 +
               "), document_id TEXT REFERENCES documents (id), user_name TEXT NOT NULL, detail TEXT NOT NULL);"
               "INSERT INTO events_version2 (id, happened_at, kind, document_id, user_name, detail)"
               " SELECT id, happened_at, kind, document_id, user_name, detail FROM events;"
               "DROP TABLE events;"
               "ALTER TABLE events_version2 RENAME TO events;"
               "CREATE INDEX events_by_document ON events (document_id);";
    }
    const std::string& Name() const override { return Shown; }

private:
    void Create() {
        const int fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST && CheckFile(Path, Shown)) return;  // another process made it meanwhile
            throw ELedgerError("无法创建" + Shown + ": " + std::strerror(errno));
        }
        const bool ok = ::fchmod(fd, 0600) == 0 && ::fsync(fd) == 0;
        const int error = errno;
        ::close(fd);
        if (!ok) throw ELedgerError("无法创建" + Shown + ": " + std::strerror(error));
        try {
            SyncFolder(FolderOf(Path));
        } catch (const ERunError& e) {
            throw ELedgerError(std::string("无法创建") + Shown + ": " + e.what());
        }
    }

    // Each statement is prepared once and kept.
    sqlite3_stmt* Statement(const char* sql) {
        auto found = Statements.find(sql);
        if (found != Statements.end()) return found->second;
        // Parameters are written $1, $2, … for both stores; SQLite's numbered form is ?1, ?2, ….
        std::string text = sql;
        for (char& c : text)
            if (c == '$') c = '?';
        sqlite3_stmt* stmt = nullptr;
        const int rc = ::sqlite3_prepare_v3(Db.get(), text.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
        if (rc != SQLITE_OK) Fail("无法读写", rc);
        Statements.emplace(sql, stmt);
        return stmt;
    }

    [[noreturn]] void Fail(const char* what, int rc) const {
        std::string why = Db ? ::sqlite3_errmsg(Db.get()) : ::sqlite3_errstr(rc);
        const int primary = rc & 0xFF;
        if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) why = "另一个进程长时间占用着它（" + why + "）";
        else if (primary == SQLITE_NOTADB) why = "它不是 SQLite 数据库（" + why + "）";
        throw ELedgerError(std::string(what) + Shown + ": " + why);
    }

    std::string Path, Shown;
    TCHandle<sqlite3, sqlite3_close_v2> Db;
    std::map<std::string, sqlite3_stmt*> Statements;
};

}  // namespace

std::unique_ptr<TSqlSession> OpenSqliteSession(const std::string& path, const TLedgerOptions& options) {
    return std::make_unique<TSqliteSession>(path, options);
}
