// How each kind of ledger is reached and guarded: the SQLite file's permissions, the PostgreSQL
// server's password.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "RecordTestSupport.h"
#include "TestSupport.h"

namespace {

unsigned ModeOf(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

std::string OpenError(const std::string& url, const TLedgerOptions& options = {}) {
    try {
        OpenLedger(url, options);
    } catch (const ELedgerError& e) {
        return e.what();
    }
    return "";
}

TEST(SqliteLedger, IsMadeOwnerOnlyAndAnEmptyFileBecomesALedger) {
    const std::string dir = testsupport::TempDir("sqlite-made");
    const mode_t old = ::umask(0);  // whatever the umask, nobody else may read it
    {
        auto ledger = OpenLedger("sqlite:" + dir + "/ledger.sqlite");
        ledger->Begin(recordtest::SampleEntry("2027-01-04T09:00:00Z"));
    }
    ::umask(old);
    EXPECT_EQ(ModeOf(dir + "/ledger.sqlite"), 0600u);
    if (testsupport::FileExists(dir + "/ledger.sqlite-wal")) {
        EXPECT_EQ(ModeOf(dir + "/ledger.sqlite-wal"), 0600u);
    }

    // An empty file an administrator made beforehand: the tables are made in it.
    const std::string empty = dir + "/empty.sqlite";
    ::close(::open(empty.c_str(), O_WRONLY | O_CREAT, 0600));
    auto ledger = OpenLedger("sqlite:" + empty);
    EXPECT_TRUE(ledger->Find({}).empty());
}

TEST(SqliteLedger, RefusesAFileThatIsNotSafe) {
    const std::string dir = testsupport::TempDir("sqlite-refused");
    const std::string real = dir + "/real.sqlite";
    OpenLedger("sqlite:" + real);
    struct TCase {
        const char* What;
        std::string Path;
        const char* Said;
    } cases[] = {
        {"readable by others", dir + "/open.sqlite", "权限 0644 太宽"},
        {"writable by the group", dir + "/group.sqlite", "权限 0620 太宽"},
        {"a symbolic link", dir + "/link.sqlite", "符号链接"},
        {"a folder", dir + "/folder.sqlite", "不是普通文件"},
        {"no folder to be made in", dir + "/missing/ledger.sqlite", "无法创建"},
        {"not a database", dir + "/text.sqlite", "不是 SQLite 数据库"},
    };
    std::ofstream(dir + "/open.sqlite") << "";
    ::chmod((dir + "/open.sqlite").c_str(), 0644);
    std::ofstream(dir + "/group.sqlite") << "";
    ::chmod((dir + "/group.sqlite").c_str(), 0620);
    ASSERT_EQ(::symlink(real.c_str(), (dir + "/link.sqlite").c_str()), 0);
    ASSERT_EQ(::mkdir((dir + "/folder.sqlite").c_str(), 0700), 0);
    std::ofstream(dir + "/text.sqlite") << "these are not the bytes of a database, not even close to it at all\n";
    ::chmod((dir + "/text.sqlite").c_str(), 0600);
    for (const auto& c : cases) {
        const std::string said = OpenError("sqlite:" + c.Path);
        EXPECT_NE(said.find(c.Said), std::string::npos) << c.What << ": " << said;
        EXPECT_NE(said.find(c.Path), std::string::npos) << c.What << ": " << said;
    }
    EXPECT_EQ(ModeOf(dir + "/open.sqlite"), 0644u);  // refused, not changed
}

TEST(LedgerUrl, RefusesWhatItDoesNotKnowAndNeverShowsAPassword) {
    struct TCase {
        std::string Url;
        const char* Said;
    } cases[] = {
        {"mysql://db/billprint", "无法识别"},
        {"sqlite:", "缺少文件路径"},
        {"postgresql://billprint:S3cretPassw0rd@db.example/billprint", "含有密码"},
        {"postgres://db.example/billprint?user=billprint&password=S3cretPassw0rd", "含有密码"},
        {"postgresql://billprint:S3cretPassw0rd@db.example:5432/billprint?sslmode=nonsense%zz", "格式不对"},
    };
    for (const auto& c : cases) {
        try {
            OpenLedger(c.Url);
            ADD_FAILURE() << c.Url << " was taken";
        } catch (const ELedgerError& e) {
            const std::string said = e.what();
            EXPECT_NE(said.find(c.Said), std::string::npos) << c.Url << ": " << said;
            EXPECT_EQ(said.find("S3cretPassw0rd"), std::string::npos) << said;
            EXPECT_EQ(e.Kind, TErrorKind::CommandLine) << said;
        }
    }
    // The message of a refused URL says where the password belongs.
    EXPECT_NE(OpenError("postgresql://u:pw@h/db").find("ledger_password_file"), std::string::npos);
}

TEST(PostgresLedger, LogsInWithThePasswordFileOrLibpqsOwnAndNamesTheServerOnly) {
    NEED_POSTGRES();
    const auto& pg = recordtest::Postgres();
    recordtest::TTestStore store("postgresql", "login");

    // The ledger's own password file.
    auto ledger = OpenLedger(store.Url(), store.Options());
    EXPECT_NE(ledger->Name().find("数据库 billprint"), std::string::npos) << ledger->Name();
    ledger.reset();

    // libpq's password file, found through PGPASSFILE.
    ::setenv("PGPASSFILE", pg.PassFile.c_str(), 1);
    EXPECT_NO_THROW(OpenLedger(store.Url()));
    ::unsetenv("PGPASSFILE");

    // No password at all: the server refuses, and the message names the server.
    const std::string none = OpenError(store.Url());
    EXPECT_NE(none.find("无法连接账本 PostgreSQL 服务器"), std::string::npos) << none;

    // A wrong password: refused, and the password is not in the message.
    const std::string dir = testsupport::TempDir("pg-password");
    const std::string wrong = dir + "/wrong";
    std::ofstream(wrong) << "NotThePassw0rd\n";
    ::chmod(wrong.c_str(), 0600);
    TLedgerOptions options;
    options.PasswordFile = wrong;
    const std::string refused = OpenError(store.Url(), options);
    EXPECT_NE(refused.find("无法连接"), std::string::npos) << refused;
    EXPECT_EQ(refused.find("NotThePassw0rd"), std::string::npos) << refused;

    // A password file others may read is not read at all.
    ::chmod(wrong.c_str(), 0640);
    const std::string open = OpenError(store.Url(), options);
    EXPECT_NE(open.find("权限 0640 太宽"), std::string::npos) << open;
}

}  // namespace
