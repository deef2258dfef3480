// The ledger's tables, as both stores create them (the PostgreSQL module builds this file too).
#include "TSqlSession.h"

std::string SchemaVersion1With(const char* eventNumberColumn) {
    // destination and receipt: where a document was sent is known before it goes out and is
    // written with the entry; what the receiving end answered (a CUPS job id, a Message-ID) comes
    // only with the outcome. Two plain columns keep both searchable as they are ("every mail to
    // this address") without a format to take apart.
    return std::string(
               "CREATE TABLE documents ("
               " id TEXT PRIMARY KEY,"
               " issued_at TEXT NOT NULL,"
               " machine TEXT NOT NULL,"
               " run_id TEXT NOT NULL,"
               " job_name TEXT NOT NULL,"
               " bill_code TEXT NOT NULL,"
               " document_name TEXT NOT NULL,"
               " fund_account TEXT NOT NULL,"
               " customer_name TEXT NOT NULL,"
               " period TEXT NOT NULL,"
               " channel TEXT NOT NULL CHECK (channel IN ('print', 'pdf', 'mail')),"
               " destination TEXT NOT NULL,"
               " receipt TEXT NOT NULL,"
               " pages INTEGER NOT NULL,"
               " archive_sha256 TEXT NOT NULL,"
               " archive_path TEXT NOT NULL,"
               " program_version TEXT NOT NULL,"
               " outcome TEXT NOT NULL CHECK (outcome IN ('issuing', 'issued', 'failed', 'unknown')),"
               " settled_at TEXT NOT NULL);"
               "CREATE INDEX documents_by_account ON documents (fund_account, issued_at);"
               "CREATE INDEX documents_by_time ON documents (issued_at);"
               "CREATE INDEX documents_unsettled ON documents (outcome) WHERE outcome = 'issuing';"
               "CREATE TABLE events (") +
           eventNumberColumn +
           ","
           " happened_at TEXT NOT NULL,"
           " kind TEXT NOT NULL CHECK (kind IN ('reprint', 'verify')),"
           " document_id TEXT REFERENCES documents (id),"
           " user_name TEXT NOT NULL,"
           " detail TEXT NOT NULL);"
           "CREATE INDEX events_by_document ON events (document_id);";
}

const char* const EventKindsVersion2 = "kind IN ('reprint', 'verify', 'requeue')";
