// The ledger on a PostgreSQL server (libpq), for several print servers that share one. The
// password is never in the URL: libpq finds it in its password file (PGPASSFILE, ~/.pgpass), or
// it comes from an owner-only file of its own, read into memory kept out of core dumps and handed
// to libpq apart from the URL. Messages name the server by host, port and database only.
#include <libpq-fe.h>
#include <string.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "TSqlSession.h"
#include "platform/TCHandle.h"
#include "platform/TInputFile.h"

namespace {

constexpr size_t MaxPasswordBytes = 4096;

// The value of a libpq connection option, or "" when it is not set.
std::string OptionOf(const PQconninfoOption* options, const char* keyword) {
    for (const PQconninfoOption* o = options; o && o->keyword; ++o)
        if (std::strcmp(o->keyword, keyword) == 0 && o->val) return o->val;
    return "";
}

// Reads the password file: a regular file, no link followed, no permission for group or others.
TSecretString ReadPasswordFile(const std::string& path) {
    auto fail = [&](const std::string& why) { return ELedgerError("账本的密码文件 " + path + " " + why); };
    TSecretString text;
    const std::string refused = ReadSecretFile(path, MaxPasswordBytes, text);
    if (!refused.empty()) throw fail(refused);
    KeepFirstLine(text);  // the password is the first line, without its line end
    if (text.empty()) throw fail("是空的：第一行应是密码");
    return text;
}

std::string LibpqMessage(const PGconn* conn) {
    std::string message = conn ? ::PQerrorMessage(conn) : "内存不足";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    return message;
}

void IgnoreNotice(void*, const char*) {}

class TPostgresSession : public TSqlSession {
public:
    TPostgresSession(const std::string& url, const TLedgerOptions& options) {
        char* parseError = nullptr;
        TCHandle<PQconninfoOption, PQconninfoFree> parsed(::PQconninfoParse(url.c_str(), &parseError));
        if (parseError) ::PQfreemem(parseError);  // it may quote the URL, and so a password in it
        if (!parsed)
            throw ELedgerError("账本的 PostgreSQL URL 格式不对（应为 postgresql://[用户@]主机[:端口]/数据库[?参数]）",
                               TErrorKind::CommandLine);
        std::string host = OptionOf(parsed.get(), "host");
        if (host.empty()) host = OptionOf(parsed.get(), "hostaddr");
        const std::string port = OptionOf(parsed.get(), "port");
        const std::string dbname = OptionOf(parsed.get(), "dbname");
        Shown = "账本 PostgreSQL 服务器 " + (host.empty() ? std::string("本机") : host) + (port.empty() ? "" : ":" + port) +
                " 数据库 " + (dbname.empty() ? std::string("（默认）") : dbname);
        if (!OptionOf(parsed.get(), "password").empty())
            throw ELedgerError("账本的 URL 含有密码：密码不得写在 URL 或命令行上（它会出现在进程列表和日志中）。请把它写进 libpq "
                               "的密码文件（PGPASSFILE 或 ~/.pgpass），或写进只有属主可读写的文件并在公司配置中用 "
                               "ledger_password_file 指明",
                               TErrorKind::CommandLine);

        TSecretString password;
        if (!options.PasswordFile.empty()) password = ReadPasswordFile(options.PasswordFile);
        // Later entries override what the URL says; the URL overrides the earlier ones.
        std::vector<const char*> keys = {"connect_timeout", "fallback_application_name", "dbname", "client_encoding"};
        std::vector<const char*> values = {"15", "billprint", url.c_str(), "UTF8"};
        if (!password.empty()) {
            keys.push_back("password");
            values.push_back(password.c_str());
        }
        keys.push_back(nullptr);
        values.push_back(nullptr);
        Conn.reset(::PQconnectdbParams(keys.data(), values.data(), 1));
        if (!password.empty()) ::explicit_bzero(password.data(), password.size());
        if (!Conn || ::PQstatus(Conn.get()) != CONNECTION_OK)
            throw ELedgerError("无法连接" + Shown + ": " + LibpqMessage(Conn.get()));
        // "relation already exists, skipping" and the like are not the user's business.
        ::PQsetNoticeProcessor(Conn.get(), IgnoreNotice, nullptr);
    }

    std::vector<TSqlRow> Run(const char* sql, const std::vector<TSqlParam>& params, long long* changed) override {
        std::vector<std::string> texts(params.size());
        std::vector<const char*> values(params.size(), nullptr);
        for (size_t i = 0; i < params.size(); ++i) {
            if (const auto* text = std::get_if<std::string>(&params[i])) values[i] = text->c_str();
            else if (const auto* number = std::get_if<long long>(&params[i])) {
                texts[i] = std::to_string(*number);
                values[i] = texts[i].c_str();
            }
        }
        TCHandle<PGresult, PQclear> result(::PQexecParams(Conn.get(), sql, static_cast<int>(params.size()), nullptr,
                                                          values.data(), nullptr, nullptr, 0));
        const ExecStatusType status = result ? ::PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) Fail(result.get());
        std::vector<TSqlRow> rows;
        const int count = ::PQntuples(result.get()), columns = ::PQnfields(result.get());
        for (int r = 0; r < count; ++r) {
            TSqlRow row;
            for (int c = 0; c < columns; ++c) {
                if (::PQgetisnull(result.get(), r, c)) row.emplace_back();
                else row.emplace_back(std::string(::PQgetvalue(result.get(), r, c),
                                                  static_cast<size_t>(::PQgetlength(result.get(), r, c))));
            }
            rows.push_back(std::move(row));
        }
        if (changed) *changed = std::atoll(::PQcmdTuples(result.get()));
        return rows;
    }

    void Script(const char* sql) override {
        TCHandle<PGresult, PQclear> result(::PQexec(Conn.get(), sql));
        if (!result || ::PQresultStatus(result.get()) != PGRES_COMMAND_OK) Fail(result.get());
    }

    void BeginWrite() override { Script("BEGIN"); }
    void Commit() override { Script("COMMIT"); }
    void Rollback() noexcept override {
        if (::PQtransactionStatus(Conn.get()) != PQTRANS_IDLE) ::PQclear(::PQexec(Conn.get(), "ROLLBACK"));
    }
    bool HasTable(const char* name) override {
        const auto rows = Run("SELECT to_regclass($1) IS NOT NULL", {std::string(name)}, nullptr);
        return !rows.empty() && rows[0][0] && *rows[0][0] == "t";
    }
    // One lock of the database for making and upgrading the ledger's tables, held to the
    // transaction's end: two programs starting at once do not both create them.
    void LockSchema() override { Run("SELECT pg_advisory_xact_lock(7317281046502551)", {}, nullptr); }
    // The CHECK of a column is named <table>_<column>_check by the server.
    std::string SchemaVersion2Step() const override {
        return std::string("ALTER TABLE events DROP CONSTRAINT events_kind_check;"
                           "ALTER TABLE events ADD CONSTRAINT events_kind_check CHECK (") +
               EventKindsVersion2 + ")";
    }
    std::string SchemaVersion1() const override {
        return SchemaVersion1With("id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY");
    }
    const std::string& Name() const override { return Shown; }

private:
    [[noreturn]] void Fail(const PGresult* result) const {
        std::string why = result ? ::PQresultErrorMessage(result) : "";
        if (why.empty()) why = LibpqMessage(Conn.get());
        while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
        throw ELedgerError("无法读写" + Shown + ": " + why);
    }

    std::string Shown;
    TCHandle<PGconn, PQfinish> Conn;
};

}  // namespace

std::unique_ptr<TSqlSession> OpenPostgresSession(const std::string& url, const TLedgerOptions& options) {
    return std::make_unique<TPostgresSession>(url, options);
}
