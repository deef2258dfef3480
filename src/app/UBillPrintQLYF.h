// The print job driver: the command line, the table of bill types, one job from the job file to
// the printed document, and the deletion of the job file.
#pragma once

#include <memory>
#include <string>
#include <vector>

class TBillPrintStorage;
class TMemoText;
class TTextMeasurer;

// The command line: three positional arguments (a missing one reads as empty), then options.
struct TCommandLine {
    std::vector<std::string> Args;  // arguments 1 .. 3 as given
    std::string PdfFile;            // --pdf FILE
    std::string Printer;            // --printer QUEUE
    bool NoGui = false;             // --no-gui
    bool Dump = false;              // --dump
    bool Help = false;              // --help
    bool Version = false;           // --version

    // Throws EBillPrintError for an unknown option or an option without its value.
    static TCommandLine Parse(const std::vector<std::string>& argv);
    const std::string& Arg(int n) const;  // n from 1; empty when missing
};

// The field delimiter: the 16th character of argument 2, trimmed; "," when that leaves nothing.
std::string DelimiterFromParam(const std::string& param);
// The quote character: the 15th character of argument 3, trimmed; "@" is the double quote, and
// nothing usable falls back to the double quote as well.
std::string QuoteFromParam(const std::string& param);
// The job as --dump prints it (one JSON object, values in UTF-8).
std::string DumpJson(const TBillPrintStorage& store);

class TFrmBillPrintQLYF {
public:
    explicit TFrmBillPrintQLYF(TCommandLine commandLine);
    ~TFrmBillPrintQLYF();

    // The job: load the job file, print the bill, delete the job file. Errors propagate.
    void tmrAutoPrintTimer();
    // Builds the store, chooses the report, fills and outputs it.
    void PrintBill();
    // Deletes the job file that was loaded, if it still exists.
    void DeleteJobFile();
    // The word-wrap box the certificates borrow (made on first use).
    TMemoText& MemoText();

private:
    std::unique_ptr<TBillPrintStorage> MakeStore();
    TTextMeasurer& Measurer();

    TCommandLine CommandLine;
    std::string JobPath;                       // argument 1, trimmed: the file loaded and deleted
    std::vector<std::string> MemoContent;      // the job lines until the store takes them
    std::unique_ptr<TTextMeasurer> TextMeasurer;
    std::unique_ptr<TMemoText> WrapBox;
};

// The program: parses the command line, runs the job, reports an error (standard error, and a
// message box when a display is available and --no-gui is not given). Returns the exit status.
int RunBillPrint(int argc, char** argv);
