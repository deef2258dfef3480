/*
 * Turns the argument vector into a TCommandLine or throws ECommandLineError. Parse first peels off
 * the leading positional arguments itself, since host parameters may begin with dashes that
 * getopt_long would take for options, and hands the rest to ReadOptions. ReadOptions stores values
 * and records in TParsed which options were given; operands it leaves over fill the positional
 * slots still free. Only then is the mode final, so rules about combinations live in the later
 * checks: CheckRecordCommand, CheckBatch, or the tail of Parse for a status or single run. With
 * --config, the options are read a second time, behind those of the file. getopt's global
 * variables are shared state, so two parses must not run at once.
 */
#include "UCommandLine.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "../data/UJobText.h"

namespace {

// The one option list. Options without a short form get a code above the character range.
enum TOptionCode : int {
    // Equals the character getopt_long returns for -h, so the short and the long form land in the
    // same case.
    OptHelp = 'h',
    // The codes after this one count up from 256 (257, 258 and so on), so none can equal 'h', or
    // the ':' and '?' that getopt_long returns for errors.
    OptPdf = 256,
    OptPrinter,
    OptCopies,
    OptNoGui,
    OptJson,
    OptDump,
    OptCheck,
    OptVersion,
    OptBatch,
    OptStatus,
    OptPdfDir,
    OptWorkers,
    OptResults,
    OptShard,
    OptWatch,
    OptConfig,
    OptMetrics,
    OptMail,
    OptSmtp,
    OptMailFrom,
    OptSmtpCredentials,
    OptSmtpCaFile,
    OptOwnerPasswordFile,
    OptMailTemplate,
    OptMailRate,
    OptSmtpTimeout,
    OptPageMarks,
    OptLedger,
    OptLedgerPasswordFile,
    OptArchive,
    OptFind,
    OptVerifyArchive,
    OptReprint,
    OptAccount,
    OptId,
    OptFrom,
    OptTo,
    OptCode,
    OptReason,
    OptRun,
    OptSides,
};

// The null flag pointer in a row makes getopt_long return the row's code instead of storing it.
// The zero row at the end stops getopt's scan and also the loops here that run until a null name,
// so new rows go above it. Adding a row is not enough for a new option: it needs a case in
// ReadOptions and a place in the lists of the modes that refuse or allow it.
const struct option LongOptions[] = {
    {"pdf", required_argument, nullptr, OptPdf},
    {"printer", required_argument, nullptr, OptPrinter},
    {"copies", required_argument, nullptr, OptCopies},
    {"no-gui", no_argument, nullptr, OptNoGui},
    {"json", no_argument, nullptr, OptJson},
    {"dump", no_argument, nullptr, OptDump},
    {"check", no_argument, nullptr, OptCheck},
    {"help", no_argument, nullptr, OptHelp},
    {"version", no_argument, nullptr, OptVersion},
    {"batch", no_argument, nullptr, OptBatch},
    {"status", no_argument, nullptr, OptStatus},
    {"pdf-dir", required_argument, nullptr, OptPdfDir},
    {"workers", required_argument, nullptr, OptWorkers},
    {"results", required_argument, nullptr, OptResults},
    {"shard", required_argument, nullptr, OptShard},
    {"watch", no_argument, nullptr, OptWatch},
    {"config", required_argument, nullptr, OptConfig},
    {"metrics", required_argument, nullptr, OptMetrics},
    {"mail", required_argument, nullptr, OptMail},
    {"smtp", required_argument, nullptr, OptSmtp},
    {"mail-from", required_argument, nullptr, OptMailFrom},
    {"smtp-credentials", required_argument, nullptr, OptSmtpCredentials},
    {"smtp-ca-file", required_argument, nullptr, OptSmtpCaFile},
    {"owner-password-file", required_argument, nullptr, OptOwnerPasswordFile},
    {"mail-template", required_argument, nullptr, OptMailTemplate},
    {"mail-rate", required_argument, nullptr, OptMailRate},
    {"smtp-timeout", required_argument, nullptr, OptSmtpTimeout},
    {"page-marks", required_argument, nullptr, OptPageMarks},
    {"ledger", required_argument, nullptr, OptLedger},
    {"ledger-password-file", required_argument, nullptr, OptLedgerPasswordFile},
    {"archive", required_argument, nullptr, OptArchive},
    {"find", no_argument, nullptr, OptFind},
    {"verify-archive", no_argument, nullptr, OptVerifyArchive},
    {"reprint", required_argument, nullptr, OptReprint},
    {"account", required_argument, nullptr, OptAccount},
    {"id", required_argument, nullptr, OptId},
    {"from", required_argument, nullptr, OptFrom},
    {"to", required_argument, nullptr, OptTo},
    {"code", required_argument, nullptr, OptCode},
    {"reason", required_argument, nullptr, OptReason},
    {"run", required_argument, nullptr, OptRun},
    {"sides", required_argument, nullptr, OptSides},
    {nullptr, 0, nullptr, 0},
};
// ':' first: a missing value is reported as ':' rather than '?'.
const char* const ShortOptions = ":h";

// The options of each mode beyond --help and --version (and --no-gui, which a mass run takes and
// ignores: it never opens a window).
const int SingleOnly[] = {OptCopies, OptDump, OptCheck};
// Read as a list of refusals: single jobs and --status reject these codes. A new batch option
// missing here would be accepted by both without effect.
const int BatchOnly[] = {OptPdfDir, OptWorkers, OptResults, OptShard, OptWatch, OptConfig, OptMetrics,
                         OptMail, OptSmtp, OptMailFrom, OptSmtpCredentials, OptSmtpCaFile, OptOwnerPasswordFile,
                         OptMailTemplate, OptMailRate, OptSmtpTimeout, OptPageMarks};
// Where a run records what it issues: a single run, a mass run and the record's own commands.
const int RecordSettings[] = {OptLedger, OptLedgerPasswordFile, OptArchive};
// What the record's commands take besides those: --find, --verify-archive and --reprint ID.
const int RecordQuery[] = {OptFind, OptVerifyArchive, OptReprint, OptAccount, OptId, OptFrom, OptTo, OptCode, OptReason, OptRun};
// The settings of e-statements, which only --mail BOOK takes.
const int MailSettings[] = {OptSmtp, OptMailFrom, OptSmtpCredentials, OptSmtpCaFile, OptOwnerPasswordFile,
                            OptMailTemplate, OptMailRate, OptSmtpTimeout};

// Built during static initialization, so Parse must not be called from another file's static
// initializer, which might run before this string exists.
const std::string HelpHint = "（billprint --help 列出全部参数）";

// The attribute tells the compiler that control does not come back, so callers go on after a
// failed check without a return and switch cases may end in this call.
[[noreturn]] void Fail(const std::string& message) { throw ECommandLineError(message + HelpHint); }

// Maps a code back to the long name for messages; 'h' gives "help". The pointer refers to a
// literal in the table, so it stays valid for the whole run.
const char* NameOf(int code) {
    for (const option* o = LongOptions; o->name; ++o)
        if (o->val == code) return o->name;
    // Reached for a code that has no row, such as getopt's own ':' and '?'.
    return "?";
}

// An argument that names one of our options exactly ("--pdf", "--pdf=x", "-h"). Arguments 2 and
// 3 are the host's parameters and may begin with anything else, dashes included.
bool NamesAnOption(const std::string& arg) {
    // The short form is not in the table of long names, so it needs its own test.
    if (arg == "-h") return true;
    // A bare "--" has two characters and is turned down here; OptionsBeginAt tests for it
    // separately.
    if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) return false;
    // Takes the name between the dashes and the first "=". For "--pdf=x" the "=" is at index 5, so
    // 5 - 2 = 3 characters are taken: "pdf".
    const std::string name = arg.substr(2, arg.find('=') == std::string::npos ? std::string::npos : arg.find('=') - 2);
    // Whole names only, unlike getopt_long, which also takes unique abbreviations. "--cop=2" in
    // the place of argument 2 or 3 is therefore kept as a host parameter, while "--copies=2" there
    // starts the options.
    for (const option* o = LongOptions; o->name; ++o)
        if (name == o->name) return true;
    return false;
}

// Where the positional arguments end and the options begin: at "--", at an argument that names
// one of our options, or at once when the first argument looks like an option (a job path does
// not begin with "-"; "./-job" does).
bool OptionsBeginAt(const std::vector<std::string>& args, size_t i) {
    const std::string& a = args[i];
    // The "--" itself is left in the option part, where getopt_long consumes it and leaves what
    // follows as operands. So "-- -job , x" yields the three positional arguments "-job", "," and
    // "x".
    if (a == "--" || NamesAnOption(a)) return true;
    // A lone "-" has size 1 and stays positional. For i above 0 a leading dash proves nothing,
    // because host parameters may have one.
    return i == 0 && a.size() > 1 && a[0] == '-';
}

// Applies stricter rules than std::stoi, which would accept leading blanks, a sign and trailing
// text.
int ParseCopies(const std::string& value) {
    // One or two digits pass, so std::stoi below can neither throw nor overflow. "100" fails on
    // its length, "+5" on its sign; "07" is read as 7.
    if (value.empty() || value.size() > 2 || value.find_first_not_of("0123456789") != std::string::npos)
        Fail("--copies 的取值“" + value + "”不是 1 到 99 之间的整数");
    const int n = std::stoi(value);
    // After the digit test this range check still has to turn down "0" and "00".
    if (n < MinCopies || n > MaxCopies) Fail("--copies 的取值“" + value + "”不是 1 到 99 之间的整数");
    return n;
}

// Checks the form alone and does not ask whether the queue exists. "lp0" and "lp0/draft" pass; "",
// "/draft" and "lp0/" are refused because the queue or the instance part is empty.
void CheckPrinter(const std::string& queue) {
    const size_t slash = queue.find('/');
    if (queue.empty() || slash == 0 || (slash != std::string::npos && slash + 1 == queue.size()))
        Fail("--printer 的取值“" + queue + "”不是打印队列名（QUEUE 或 QUEUE/INSTANCE）");
}

// What the options said, before the mode's checks.
struct TParsed {
    // The later checks rest on this list, since a stored value alone does not show whether an
    // option was given or kept its default. A repeated option appears here once per use.
    std::vector<int> Given;  // the codes of the options given, in order
    // What getopt_long did not take as an option or its value; Parse moves these into Args.
    std::vector<std::string> Operands;
    // Kept apart from the result because the file is read later, by Parse, once the mode is known
    // to be a mass run.
    std::string Config;
    // The folder has no fixed meaning until CheckBatch knows the other outputs: it becomes either
    // OutPath or CopyDir.
    std::string PdfDir, Metrics;
    bool PdfGiven = false, PrinterGiven = false;
    bool Has(int code) const {
        for (int c : Given)
            if (c == code) return true;
        return false;
    }
};

// Fills cl and p from the option part of the command line and checks single values, not
// combinations. A repeated option overwrites its earlier value, and a later mode option replaces
// an earlier mode; the --config merge in Parse depends on that last-one-wins rule. On a bad value
// it throws with cl and p partly filled, so callers must drop both.
void ReadOptions(const std::vector<std::string>& optionArgs, TCommandLine& cl, TParsed& p) {
    // getopt_long keeps state of its own, reset for every parse.
    std::vector<std::string> store{"billprint"};
    // The first element stands in for the program name, which getopt_long skips. The vector must
    // be complete before pointers into it are taken below: growing it could move the strings and
    // leave those pointers dangling.
    store.insert(store.end(), optionArgs.begin(), optionArgs.end());
    std::vector<char*> argv;
    for (auto& s : store) argv.push_back(s.data());
    // Keeps the C convention that argv[argc] is null. It is not counted, as argc comes from store.
    argv.push_back(nullptr);
    const int argc = static_cast<int>(store.size());

    TRunOptions& o = cl.Options;
    TBatchOptions& b = cl.Batch;
    ::opterr = 0;
    ::optind = 0;
    // An optind of 0 rather than 1 makes glibc start afresh, including its private position inside
    // an argument. That matters here because one call of Parse can run this loop twice over
    // different vectors.
    for (;;) {
        // GNU getopt_long moves the argv pointers about as it goes, so that operands found between
        // options end up behind them. Text in store is not changed by this.
        int code = ::getopt_long(argc, argv.data(), ShortOptions, LongOptions, nullptr);
        if (code == -1) break;
        // optarg is null for an option without a value, and a std::string must not be built from a
        // null pointer.
        const std::string value = ::optarg ? ::optarg : "";
        // "--smtp=" gives a non-null but empty optarg, which getopt_long accepts, so it is refused
        // here for the options that take a value. The numeric cases rely on it: strtol reads "" as
        // 0 with nothing left over, and "--mail-rate=" would otherwise mean no limit. --pdf is
        // exempt because its case has a message of its own.
        if (code != ':' && code != '?' && ::optarg && value.empty() && code != OptPdf)
            Fail("参数 --" + std::string(NameOf(code)) + " 缺少取值");
        switch (code) {
            case OptPdf:
                if (value.empty()) Fail("参数 --pdf 缺少文件名");
                o.PdfFile = value;
                p.PdfGiven = true;
                break;
            case OptPrinter:
                CheckPrinter(value);
                o.Printer = value;
                p.PrinterGiven = true;
                break;
            // Copies starts at 1, so the flag is what tells an explicit --copies=1 from none;
            // Parse needs that to refuse it beside --pdf.
            case OptCopies:
                o.Copies = ParseCopies(value);
                o.CopiesGiven = true;
                break;
            case OptNoGui: o.NoGui = true; break;
            case OptJson: o.Json = true; break;
            case OptDump: o.Dump = true; break;
            case OptCheck: o.Check = true; break;
            case OptHelp: cl.Help = true; break;
            case OptVersion: cl.Version = true; break;
            case OptBatch: cl.Mode = TCommandLine::TMode::Batch; break;
            case OptStatus: cl.Mode = TCommandLine::TMode::Status; break;
            case OptPdfDir: p.PdfDir = value; break;
            case OptWorkers: {
                char* end = nullptr;
                // end stops at the first character that is no digit, so "8x" leaves "x" and is
                // refused, and "abc" leaves the whole text. A number too large for long comes back
                // as the largest long and fails the upper bound, so the cast to int cannot
                // truncate.
                long n = std::strtol(value.c_str(), &end, 10);
                if (*end || n < 1 || n > 256) Fail("参数 --workers 应为 1 到 256 的整数，而不是“" + value + "”");
                b.Workers = static_cast<int>(n);
                break;
            }
            case OptResults: b.ResultsPath = value; break;
            case OptShard:
                try {
                    b.Shard = TShard::Parse(value);
                } catch (const EBatchError& e) {
                    // Turns the batch module's error into a command line error, so that a bad
                    // shard ends like other bad values, with the pointer to --help.
                    Fail(e.what());
                }
                break;
            case OptWatch: b.Watch = true; break;
            case OptConfig: p.Config = value; break;
            case OptMetrics: b.MetricsPath = value; break;
            case OptMail: b.Mail.Book = value; break;
            case OptSmtp: b.Mail.Smtp = value; break;
            case OptMailFrom: b.Mail.From = value; break;
            case OptSmtpCredentials: b.Mail.Credentials = value; break;
            case OptSmtpCaFile: b.Mail.CaFile = value; break;
            case OptOwnerPasswordFile: b.Mail.OwnerPasswordFile = value; break;
            case OptMailTemplate: b.Mail.Template = value; break;
            case OptMailRate: {
                char* end = nullptr;
                long n = std::strtol(value.c_str(), &end, 10);
                // Here 0 is a valid value, so the range test alone would let "-0" through; the
                // tests of the first character refuse signs and a leading blank that strtol would
                // skip.
                if (*end || n < 0 || n > 100000 || value[0] == '-' || value[0] == '+' || value[0] == ' ')
                    Fail("参数 --mail-rate 应为 0 到 100000 的整数（每分钟最多发送的邮件数，0 为不限），而不是“" + value + "”");
                b.Mail.Rate = static_cast<unsigned>(n);
                break;
            }
            case OptPageMarks:
                b.PageMarks = PageMarksNamed(value);
                // The lookup result tests false for a name it does not know, and the failure
                // follows from that rather than from a second list of names here.
                if (!b.PageMarks) Fail("参数 --page-marks 应为 none、text 或 code，而不是“" + value + "”");
                break;
            case OptLedger: o.Record.Ledger = value; break;
            case OptLedgerPasswordFile: o.Record.LedgerPasswordFile = value; break;
            case OptArchive: o.Record.Archive = value; break;
            case OptFind: cl.Mode = TCommandLine::TMode::Find; break;
            case OptVerifyArchive: cl.Mode = TCommandLine::TMode::VerifyArchive; break;
            case OptReprint:
                cl.Mode = TCommandLine::TMode::Reprint;
                // Shares the field with --id. The two cannot overwrite each other in an accepted
                // command line, because CheckRecordCommand does not allow --id with a reprint.
                cl.Query.Id = value;
                break;
            case OptAccount: cl.Query.Account = value; break;
            case OptId: cl.Query.Id = value; break;
            case OptFrom: cl.Query.From = value; break;
            case OptTo: cl.Query.To = value; break;
            case OptCode: cl.Query.Code = value; break;
            case OptReason: cl.Query.Reason = value; break;
            case OptRun: cl.Query.Run = value; break;
            case OptSides:
                // Kept as text. An empty string goes on meaning that the option was not given, so
                // that the choice can still come from elsewhere.
                if (value != "one-sided" && value != "two-sided")
                    Fail("参数 --sides 应为 one-sided 或 two-sided，而不是“" + value + "”");
                o.Sides = value;
                break;
            case OptSmtpTimeout: {
                char* end = nullptr;
                long n = std::strtol(value.c_str(), &end, 10);
                // A digit is required first because strtol would skip blanks and take a sign. The
                // cast is needed since isdigit is undefined for negative values, which a plain
                // char can hold for bytes above 127.
                if (*end || n < 1 || n > 3600 || !std::isdigit(static_cast<unsigned char>(value[0])))
                    Fail("参数 --smtp-timeout 应为 1 到 3600 的整数（等待邮件服务器答复的秒数），而不是“" + value + "”");
                b.Mail.Timeout = static_cast<unsigned>(n);
                break;
            }
            // getopt_long has already stepped past the option, so its text is at optind - 1. This
            // happens when an option that needs a value is the last argument.
            case ':': Fail("参数 " + std::string(argv[static_cast<size_t>(::optind - 1)]) + " 缺少取值");
            default: {
                // An unknown option: for a long one getopt leaves the argument itself behind.
                std::string arg = ::optopt ? std::string("-") + static_cast<char>(::optopt)
                                           : std::string(argv[static_cast<size_t>(::optind - 1)]);
                // An abbreviation that fits more than one option.
                if (arg.rfind("--", 0) == 0 && arg.size() > 2) {
                    // Cuts off the dashes and a value, as NamesAnOption does, so that "--co=2" is
                    // compared as "co".
                    const std::string name = arg.substr(2, arg.find('=') == std::string::npos ? std::string::npos : arg.find('=') - 2);
                    std::string matches;
                    for (const option* l = LongOptions; l->name; ++l)
                        if (std::string(l->name).rfind(name, 0) == 0) matches += std::string(matches.empty() ? "" : "、") + "--" + l->name;
                    // The separator is in the list only when at least two names matched. "--co"
                    // matches --copies, --config and --code and is reported as ambiguous; with no
                    // match the general message below is used.
                    if (matches.find("、") != std::string::npos) Fail("参数 " + arg + " 有歧义：可以是 " + matches);
                }
                Fail("无法识别的参数：" + arg);
            }
        }
        // Reached once the case above has accepted the value, since Fail leaves by an exception.
        // The codes therefore keep the order of the command line, and the checks name the first
        // offender in that order.
        if (code != ':' && code != '?') p.Given.push_back(code);
    }
    // By now the operands stand together at the end of argv, starting at optind. Arguments after a
    // "--" are among them even if they begin with dashes.
    for (int k = ::optind; k < argc; ++k) p.Operands.push_back(argv[static_cast<size_t>(k)]);
}

// A mode's own options: anything of another mode is named.
void RefuseOthers(const TParsed& p, const int* begin, const int* end, const std::string& mode) {
    // The range is the set of refused codes, not of permitted ones, with end one past the last.
    // Options in no refused list pass without a word, which is how --no-gui gets through a mass
    // run.
    for (int code : p.Given)
        if (std::find(begin, end, code) != end) Fail("参数 --" + std::string(NameOf(code)) + " 不能用于" + mode);
}

// Checks the combinations of a mass run and fills cl.Batch, including the copies of settings that
// ReadOptions put in cl.Options. It needs Args and the options in place, and serves both the plain
// command line and the one merged with a --config file.
void CheckBatch(TCommandLine& cl, TParsed& p) {
    RefuseOthers(p, std::begin(SingleOnly), std::end(SingleOnly), "批量任务（--batch）");
    if (p.Has(OptStatus)) Fail("--batch 与 --status 不能同时使用");
    TBatchOptions& b = cl.Batch;
    if (cl.Args.empty() || TrimText(cl.Args[0]).empty()) Fail("参数 --batch 缺少作业目录");
    // Trailing slashes are cut below, so "/jobs//" becomes "/jobs". The size test there keeps the
    // root folder "/" from becoming an empty name.
    b.Dir = TrimText(cl.Args[0]);
    while (b.Dir.size() > 1 && b.Dir.back() == '/') b.Dir.pop_back();
    // Missing parameters are not an error: Arg gives an empty string for them.
    cl.Options.DelimParam = cl.Arg(2);
    cl.Options.QuoteParam = cl.Arg(3);
    const std::string& pdf = cl.Options.PdfFile;
    if (p.PdfGiven && pdf == "-") Fail("批量任务不能把 PDF 写到标准输出：请用 --pdf FILE 或 --pdf-dir OUT");
    // One combined file leaves no room for a second destination. --printer together with --pdf-dir
    // is allowed and is sorted out at the end of this function.
    if (p.PdfGiven && (p.PrinterGiven || !p.PdfDir.empty())) Fail("--pdf FILE 不能与 --pdf-dir 或 --printer 同时使用");
    // One combined file is put in place when the run ends, which a watching run never does.
    if (b.Watch && p.PdfGiven) Fail("--watch 不能和 --pdf FILE 一起用：请用 --pdf-dir OUT 或 --printer");
    // These options are shared with single runs and were stored in cl.Options; the copies make
    // cl.Batch complete for a mass run. Copies is left out because --copies was refused above.
    b.Printer = cl.Options.Printer;
    b.Record = cl.Options.Record;
    b.Sides = cl.Options.Sides;
    b.Json = cl.Options.Json;
    if (p.Has(OptMail)) {
        // The documents go to their customers' mailboxes; with --printer (or --pdf-dir) those of
        // the customers without an e-mail row, and those the relay refuses, are printed (written).
        if (p.PdfGiven) Fail("--mail 不能与 --pdf FILE 同时使用：不发邮件的文档请用 --printer QUEUE 或 --pdf-dir OUT");
        if (b.Mail.Smtp.empty()) Fail("--mail 需要 --smtp URL（邮件服务器）");
        if (b.Mail.From.empty()) Fail("--mail 需要 --mail-from ADDRESS（发件人地址）");
        b.Output = TBatchOptions::TOutput::Mail;
        // The printer takes precedence as the fallback, and a --pdf-dir beside it then becomes the
        // folder for copies. With neither option MailFallback keeps its default.
        if (p.PrinterGiven) {
            b.MailFallback = TBatchOptions::TFallback::Printer;
            b.CopyDir = p.PdfDir;
        } else if (!p.PdfDir.empty()) {
            b.MailFallback = TBatchOptions::TFallback::PdfDir;
            b.OutPath = p.PdfDir;
        }
        // Leaves before the check that refuses mail settings and before the choice below, which
        // would replace the Mail output.
        return;
    }
    // Without --mail these settings would have no effect, so they are refused instead of being
    // ignored.
    for (int code : MailSettings)
        if (p.Has(code)) Fail("参数 --" + std::string(NameOf(code)) + " 只用于发送电子对账单（--mail BOOK）");
    // Three cases. --pdf=all.pdf gives PdfFile with OutPath all.pdf; --pdf-dir=out alone gives
    // PdfDir with OutPath out; --pdf-dir=out with --printer=Q gives Printer with CopyDir out. With
    // no output option the last branch applies, with Printer and CopyDir both empty.
    if (p.PdfGiven) {
        b.Output = TBatchOptions::TOutput::PdfFile;
        b.OutPath = pdf;
    } else if (!p.PdfDir.empty() && !p.PrinterGiven) {
        b.Output = TBatchOptions::TOutput::PdfDir;
        b.OutPath = p.PdfDir;
    } else {
        // Printed; with --pdf-dir too, each document's PDF is kept there as well.
        b.Output = TBatchOptions::TOutput::Printer;
        b.CopyDir = p.PdfDir;
    }
}

// --find, --verify-archive, --reprint ID: their own options, the record's settings, --json
// (not for a reprint) and a reprint's one output.
void CheckRecordCommand(TCommandLine& cl, const TParsed& p) {
    // Text for the messages. The last branch stands for a reprint, since Parse calls this function
    // for these three modes alone.
    const char* mode = cl.Mode == TCommandLine::TMode::Find            ? "--find"
                       : cl.Mode == TCommandLine::TMode::VerifyArchive ? "--verify-archive"
                                                                       : "--reprint";
    // Works with a list of what is permitted, the opposite of RefuseOthers: a new option is
    // refused by these commands until it is added here. --help and --version need no entry because
    // Parse returns before this check when they are given.
    std::vector<int> allowed(std::begin(RecordSettings), std::end(RecordSettings));
    allowed.push_back(cl.Mode == TCommandLine::TMode::Find            ? OptFind
                      : cl.Mode == TCommandLine::TMode::VerifyArchive ? OptVerifyArchive
                                                                      : OptReprint);
    switch (cl.Mode) {
        case TCommandLine::TMode::Find:
            allowed.insert(allowed.end(), {OptAccount, OptId, OptFrom, OptTo, OptCode, OptRun, OptJson});
            break;
        case TCommandLine::TMode::VerifyArchive: allowed.insert(allowed.end(), {OptFrom, OptTo, OptJson}); break;
        // A reprint refuses --copies, --sides and --no-gui along with --json by their absence
        // here.
        default: allowed.insert(allowed.end(), {OptPdf, OptPrinter, OptReason}); break;
    }
    for (int code : p.Given)
        if (std::find(allowed.begin(), allowed.end(), code) == allowed.end()) {
            // A second mode option gets a message about the modes, which says more than that one
            // of them cannot be used with the other.
            if (code == OptFind || code == OptVerifyArchive || code == OptReprint || code == OptBatch || code == OptStatus)
                Fail("--find、--verify-archive、--reprint、--batch 和 --status 只能用其中一个");
            Fail("参数 --" + std::string(NameOf(code)) + " 不能用于 " + mode);
        }
    // Parse has already moved stray operands into Args, so this one test covers them wherever they
    // stood on the command line.
    if (!cl.Args.empty()) Fail("多余的参数：" + cl.Args[0]);
    if (cl.Mode == TCommandLine::TMode::Reprint) {
        // The flags are equal when both outputs or neither was given, so one comparison refuses
        // both mistakes.
        if (p.PdfGiven == p.PrinterGiven) Fail("--reprint 需要 --pdf FILE 或 --printer QUEUE 中的一个");
        if (p.PdfGiven && cl.Options.PdfFile == "-") Fail("--reprint 不能把 PDF 写到标准输出：请给出文件名");
    }
}

}  // namespace


TCommandLine TCommandLine::Parse(const std::vector<std::string>& args) {
    // Shows the whole usage instead of the short hint that Fail appends.
    if (args.empty()) throw ECommandLineError("缺少作业文件。\n" + UsageText());
    TCommandLine cl;

    // A mass run or --status named first: the folder and the parameters follow it, as far as the
    // first argument beginning with "--" (a parameter may begin with one dash).
    size_t i = 0;
    // Compared as exact words, and for the first argument alone. A mode option further on is left
    // to ReadOptions.
    if (args[0] == "--batch" || args[0] == "--status") {
        cl.Mode = args[0] == "--batch" ? TMode::Batch : TMode::Status;
        const size_t most = cl.Mode == TMode::Batch ? 3 : 1;
        // Stops at two dashes, not one. In "--batch /jobs , -x --watch" the folder, "," and "-x"
        // become Args and the options start at --watch; in "--batch --config=f" nothing is taken,
        // as --config requires.
        for (i = 1; i < args.size() && cl.Args.size() < most && args[i].rfind("--", 0) != 0; ++i)
            cl.Args.push_back(args[i]);
    } else {
        while (i < args.size() && cl.Args.size() < 3 && !OptionsBeginAt(args, i)) cl.Args.push_back(args[i++]);
    }
    // From the first argument not taken as positional; empty when the positional arguments were
    // the whole command line.
    const std::vector<std::string> optionArgs(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    TParsed p;
    ReadOptions(optionArgs, cl, p);

    // What getopt left are operands: they fill the positional arguments still missing.
    const size_t most = cl.Mode == TMode::Status ? 1 : 3;
    auto takeOperands = [&](const std::vector<std::string>& operands) {
        for (const auto& operand : operands) {
            // Counts the arguments taken before the options too, so three of those leave no room
            // for an operand after them.
            if (cl.Args.size() >= most) Fail("多余的参数：" + operand);
            cl.Args.push_back(operand);
        }
    };
    takeOperands(p.Operands);
    // Help and version win over the checks of the modes, so --help works without a job file. A bad
    // value, an unknown option or a surplus operand has already thrown by this point.
    if (cl.Help || cl.Version) return cl;

    TRunOptions& o = cl.Options;
    if (cl.Mode == TMode::Find || cl.Mode == TMode::VerifyArchive || cl.Mode == TMode::Reprint) {
        CheckRecordCommand(cl, p);
        return cl;
    }
    // The record commands have returned, so a filter such as --account cannot have a meaning any
    // more and is refused for the modes that remain.
    for (int code : RecordQuery)
        if (p.Has(code)) Fail("参数 --" + std::string(NameOf(code)) + " 只用于 --find、--verify-archive 或 --reprint");
    if (cl.Mode == TMode::Status) {
        RefuseOthers(p, std::begin(BatchOnly), std::end(BatchOnly), " --status");
        RefuseOthers(p, std::begin(RecordSettings), std::end(RecordSettings), " --status");
        // Options that neither list above covers. --json and --no-gui are missing from it and so
        // remain usable with --status.
        for (int code : {OptPdf, OptPrinter, OptCopies, OptDump, OptCheck, OptBatch, OptSides})
            if (p.Has(code)) Fail("参数 --" + std::string(NameOf(code)) + " 不能用于 --status");
        if (cl.Args.empty() || TrimText(cl.Args[0]).empty()) Fail("参数 --status 缺少作业目录");
        cl.Batch.Dir = TrimText(cl.Args[0]);
        return cl;
    }
    if (cl.Mode == TMode::Batch) {
        // An empty value was refused in ReadOptions, so a non-empty string here means that
        // --config was given.
        if (!p.Config.empty()) {
            // --config FILE in place of the folder and parameters: they and the options come
            // from the file; options on the command line add to them and have the last word.
            if (!cl.Args.empty()) Fail("--config 代替 DIR DELIMPARAM QUOTEPARAM，不能与它们同时使用");
            // The entries are turned back into option text so that they go through the same table,
            // value checks and messages as the command line.
            std::vector<std::string> fromFile;
            // Three slots exist from the start, so the keys may come in whatever order the reader
            // returns, and a missing delimiter or quote stays empty.
            std::vector<std::string> positional = {"", "", ""};
            // A pair such as workers and 4 becomes "--workers=4". Joining with "=" in one argument
            // keeps a value that begins with a dash from being read as an option.
            for (const auto& [key, value] : ReadBatchConfig(p.Config)) {
                if (key == "folder") positional[0] = value;
                else if (key == "delimiter") positional[1] = value;
                else if (key == "quote") positional[2] = value;
                else fromFile.push_back("--" + key + "=" + value);
            }
            // Tested here, ahead of CheckBatch, so that the message can name the file and the
            // missing key.
            if (TrimText(positional[0]).empty())
                throw ECommandLineError("配置文件 " + p.Config + " 缺少 folder=作业目录");
            // Starts from a fresh object, as the first reading held the command line's options
            // without those of the file. That reading served to find --config and to make sure no
            // positional arguments were left.
            TCommandLine again;
            // Set by hand because a leading --batch was consumed before optionArgs was cut.
            again.Mode = TMode::Batch;
            again.Args = positional;
            TParsed q;
            // The file's options must come first, since the last value wins: workers=4 in the file
            // and --workers=8 on the command line give 8. Both are recorded in q, so a conflict
            // between file and command line, such as a printer in one and --pdf in the other, is
            // still found.
            fromFile.insert(fromFile.end(), optionArgs.begin(), optionArgs.end());
            // --config is among these options again and fills q.Config, but nothing follows it, so
            // the file is not read a second time here.
            ReadOptions(fromFile, again, q);
            CheckBatch(again, q);
            return again;
        }
        CheckBatch(cl, p);
        return cl;
    }

    // From here on this is a single job; the other modes have returned.
    RefuseOthers(p, std::begin(BatchOnly), std::end(BatchOnly), "单个作业（只用于 --batch）");
    if (cl.Args.empty()) Fail("缺少作业文件");
    o.DelimParam = cl.Arg(2);
    o.QuoteParam = cl.Arg(3);

    if (o.Dump && o.Check) Fail("--dump 与 --check 不能同时使用");
    if (o.Dump && o.Json) Fail("--dump 与 --json 不能同时使用：两者都在标准输出上写 JSON");
    // With --dump or --check nothing goes out, so conflicts between outputs do not matter and the
    // options are let through.
    if (!o.TouchesNothing()) {
        if (!o.PdfFile.empty() && !o.Printer.empty()) Fail("--pdf 与 --printer 不能同时使用");
        // Uses the flag and not the number, so --copies=1 with --pdf is refused as well.
        if (!o.PdfFile.empty() && o.CopiesGiven) Fail("--copies 只用于打印，不能与 --pdf 同时使用");
        // Standard output can carry one of the two; a PDF followed by a JSON object would be
        // readable as neither.
        if (o.PdfFile == "-" && o.Json) Fail("--pdf - 与 --json 不能同时使用：两者都写标准输出");
    }
    return cl;
}

// Counts from 1 as the usage text does, so Arg(2) is Args[1]. The reference points into Args and
// must not be kept after Args changes or its owner is gone.
const std::string& TCommandLine::Arg(int n) const {
    static const std::string empty;
    // n is tested against 1 before it is cast, since 0 or a negative number would become a huge
    // index. The static empty string gives a missing argument a reference that outlives the call.
    return n >= 1 && static_cast<size_t>(n) <= Args.size() ? Args[static_cast<size_t>(n - 1)] : empty;
}
