// Composing one job: reading the job file, checking it, building the store, refusing a broken
// record or a document that names no customer, choosing the bill, generating the pages and
// collecting what the outputs need to know of the customer. The single run and the mass run's
// workers both compose through here; what is done with the pages is theirs.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../data/UJobFile.h"
#include "../engine/TPageModel.h"
#include "../platform/TErrorKind.h"

class TBillPrintStorage;
class TBillReport;
class TWrapBox;
class TTextMeasurer;
struct TBillTypeEntry;

// The field delimiter: the 16th character of argument 2, trimmed; "," when that leaves nothing.
std::string DelimiterFromParam(const std::string& param);
// The quote character: the 15th character of argument 3, trimmed; "@" is the double quote, and
// nothing usable falls back to the double quote as well.
std::string QuoteFromParam(const std::string& param);
// The job as --dump prints it (one JSON object, values in UTF-8).
std::string DumpJson(const TBillPrintStorage& store);
// The bill type table's codes in its order (a mass run's metrics have a series for each).
std::vector<std::string> BillTypeTableCodes();

// One job, as far as it got. The steps fill it in turn; a step that fails says how in Failure and
// Error, and the later steps leave it alone.
struct TComposedJob {
    // What stopped the job, when something did: the job's data, or the installation (the fonts,
    // a picture, the company profile), whatever was thrown.
    std::optional<TErrorKind> Failure;
    std::string Error;  // UTF-8; empty when nothing failed

    std::string JobPath;   // the file read (as given, trimmed)
    bool CodeRead = false;  // the job was read, so Code means something
    std::string Code;       // job line 0 trimmed (UTF-8)
    std::string Document;   // the document's name; empty when the code is not in the table
    const TBillTypeEntry* Bill = nullptr;  // null when the code is not in the table
    bool TooManyFields = false;  // a record of more than 40 fields: the job cannot load
    // What a run warns of (a finding in the job file, a value cut to fit its box). They quote the
    // job's values.
    std::vector<std::string> Warnings;

    bool Generated = false;  // Pages holds the document
    TPageModel Pages;
    // Whose document it is, its name as the customer knows it ("账户对账单") and the period it
    // covers (for its e-mail).
    std::string FundAccount, Customer, Title, Period;

    // The job under way. The report is declared before the store, so that the store goes first.
    TJobText Text;  // the job lines until the store takes them
    std::unique_ptr<TBillReport> Report;
    std::unique_ptr<TBillPrintStorage> Store;
    TDocumentInfo Info;

    TComposedJob();
    ~TComposedJob();
    TComposedJob(TComposedJob&&) noexcept;
    TComposedJob& operator=(TComposedJob&&) noexcept;

    bool Failed() const { return Failure.has_value(); }
    // Read, and the code is not in the table: nothing to compose, the job is done all the same.
    bool NotInTable() const { return CodeRead && !Bill && !Failed(); }
};

// The two parameters a job's records are cut by (arguments 2 and 3 of a single run).
struct TComposeRequest {
    std::string DelimParam, QuoteParam;
};

// Composes jobs one after the other. The fonts, the word-wrap box and the modules a job loads
// serve every later job of the process. No step throws for what goes wrong with a job.
class TJobComposer {
public:
    TJobComposer();
    ~TJobComposer();
    TJobComposer(const TJobComposer&) = delete;
    TJobComposer& operator=(const TJobComposer&) = delete;

    // The text measurer with the fonts loaded (made on first use); the outputs draw the composed
    // pages with it.
    TTextMeasurer& Measurer();
    // The word-wrap box the certificates borrow (made on first use).
    TWrapBox& MemoText();

    // Step 1: reads the job file at a path (blanks around it are ignored) and checks its text.
    TComposedJob Read(const std::string& path, const TComposeRequest& request);
    // The same for a job file already open; shown names it in messages.
    TComposedJob Read(int fd, const std::string& shown, const TComposeRequest& request);
    // The store of a job read, its records not loaded yet (takes the job's lines).
    std::unique_ptr<TBillPrintStorage> MakeStore(TComposedJob& job, const TComposeRequest& request);
    // Step 2: builds the store, makes the bill and loads the records; refuses a broken record
    // and a document that names no customer. Nothing to do for a code not in the table.
    void Prepare(TComposedJob& job, const TComposeRequest& request);
    // Step 3: loads the fonts and generates the document's pages into Pages, with the warnings of
    // the composition and what the outputs need to know of the customer.
    void Generate(TComposedJob& job);
    // The pages once more, as Generate made them (the preview composes again for its printer).
    TPageModel GeneratePages(TComposedJob& job);

    // The three steps, as a mass run composes a job it opened: the report is told the document
    // is out.
    TComposedJob Compose(int fd, const std::string& shown, const TComposeRequest& request);
    // The same for a job file named by its path.
    TComposedJob Compose(const std::string& path, const TComposeRequest& request);

private:
    TComposedJob ReadWith(const std::string& path, const TComposeRequest& request,
                          const std::function<TJobText()>& read);
    std::unique_ptr<TTextMeasurer> TextMeasurer;
    std::unique_ptr<TWrapBox> WrapBox;
};
