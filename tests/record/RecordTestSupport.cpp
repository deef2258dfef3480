#include "RecordTestSupport.h"

#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "TestSupport.h"
#include "record/TDocumentId.h"

namespace recordtest {

namespace {

TPostgres LoadPostgres() {
    TPostgres pg;
    const char* named = std::getenv("BILLPRINT_TEST_SERVICES");
    pg.Required = named && *named;
    if (!pg.Required) return pg;
    std::ifstream in(named);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "BILLPRINT_TEST_PG_URL") pg.Url = value;
        else if (key == "BILLPRINT_TEST_PG_PASSWORD_FILE") pg.PasswordFile = value;
        else if (key == "BILLPRINT_TEST_PG_PASSFILE") pg.PassFile = value;
    }
    return pg;
}

std::string FirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// A connection of the test itself to the test server, searching `schema` first when given.
PGconn* Connect(const std::string& schema) {
    const TPostgres& pg = Postgres();
    const std::string password = FirstLine(pg.PasswordFile);
    const std::string options = schema.empty() ? "" : "-csearch_path=" + schema;
    const char* keys[] = {"dbname", "password", "options", nullptr};
    const char* values[] = {pg.Url.c_str(), password.c_str(), options.c_str(), nullptr};
    PGconn* conn = ::PQconnectdbParams(keys, values, 1);
    if (::PQstatus(conn) != CONNECTION_OK) {
        const std::string why = ::PQerrorMessage(conn);
        ::PQfinish(conn);
        throw std::runtime_error("cannot reach the test PostgreSQL server: " + why);
    }
    ::PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
    return conn;
}

void PgExecute(PGconn* conn, const std::string& sql) {
    PGresult* result = ::PQexec(conn, sql.c_str());
    const ExecStatusType status = ::PQresultStatus(result);
    const std::string why = ::PQresultErrorMessage(result);
    ::PQclear(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw std::runtime_error(sql + ": " + why);
}

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        else if (!(c >= 'a' && c <= 'z') && !(c >= '0' && c <= '9')) c = '_';
    return text;
}

}  // namespace

const TPostgres& Postgres() {
    static const TPostgres pg = LoadPostgres();
    return pg;
}

std::string PostgresProblem() {
    const TPostgres& pg = Postgres();
    if (!pg.Required)
        return "the PostgreSQL ledger tests need the services of tests/shell/services.sh; start them as root with: "
               "eval \"$(tests/shell/services.sh start)\" (BILLPRINT_TEST_SERVICES names them)";
    if (pg.Url.empty() || pg.PasswordFile.empty())
        return "the services named by BILLPRINT_TEST_SERVICES have no PostgreSQL server (an older services.sh?)";
    return "";
}

TTestStore::TTestStore(const std::string& kind, const std::string& testName) : Kind(kind) {
    if (Kind == "sqlite") {
        Path = testsupport::TempDir("ledger-" + Lower(testName)) + "/ledger.sqlite";
        LedgerUrl = "sqlite:" + Path;
        return;
    }
    // One schema per test (and per process): tests run side by side on the one database. The
    // name is cut to fit PostgreSQL's 63 bytes, the process's number kept.
    static int made = 0;
    const std::string tail = "_" + std::to_string(::getpid()) + "_" + std::to_string(++made);
    Schema = "t_" + Lower(testName).substr(0, 50) + tail;
    PGconn* conn = Connect("");
    try {
        PgExecute(conn, "DROP SCHEMA IF EXISTS " + Schema + " CASCADE");
        PgExecute(conn, "CREATE SCHEMA " + Schema);
    } catch (...) {
        ::PQfinish(conn);
        throw;
    }
    ::PQfinish(conn);
    LedgerUrl = Postgres().Url + "&options=-csearch_path%3D" + Schema;
}

TTestStore::~TTestStore() {
    if (Schema.empty()) return;
    try {
        PGconn* conn = Connect("");
        PgExecute(conn, "DROP SCHEMA IF EXISTS " + Schema + " CASCADE");
        ::PQfinish(conn);
    } catch (...) {
    }
}

TLedgerOptions TTestStore::Options() const {
    TLedgerOptions options;
    if (Kind != "sqlite") options.PasswordFile = Postgres().PasswordFile;
    return options;
}

void TTestStore::Execute(const std::string& sql) const {
    if (Kind == "sqlite") {
        sqlite3* db = nullptr;
        ::sqlite3_open_v2(Path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        ::sqlite3_busy_timeout(db, 10000);
        char* error = nullptr;
        const int rc = ::sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
        const std::string why = error ? error : "";
        ::sqlite3_free(error);
        ::sqlite3_close(db);
        if (rc != SQLITE_OK) throw std::runtime_error(sql + ": " + why);
        return;
    }
    PGconn* conn = Connect(Schema);
    try {
        PgExecute(conn, sql);
    } catch (...) {
        ::PQfinish(conn);
        throw;
    }
    ::PQfinish(conn);
}

TLedgerEntry SampleEntry(const std::string& issuedAt, const std::string& account) {
    TIssueDate date;
    if (!ParseDashedDate(issuedAt.substr(0, 10), date)) throw std::invalid_argument(issuedAt);
    TLedgerEntry e;
    e.Id = NewDocumentId(date);
    e.IssuedAt = issuedAt;
    e.Machine = "print-01";
    e.RunId = "run-1";
    e.JobName = "job-" + account + ".txt";
    e.BillCode = "1";
    e.DocumentName = "对账单";
    e.FundAccount = account;
    e.CustomerName = "张三丰";
    e.Period = "2026-10-01~2026-12-31";
    e.Channel = TLedgerChannel::Print;
    e.Destination = "billprint-pdf";
    e.Pages = 2;
    e.ArchiveSha256 = std::string(64, 'a');
    e.ArchivePath = e.Id.substr(0, 4) + "/" + e.Id.substr(4, 2) + "/" + e.Id.substr(6, 2) + "/" + e.Id + ".pdf";
    e.ProgramVersion = "0.1.0";
    return e;
}

}  // namespace recordtest
