#include "UCommandLine.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "../platform/TInputFile.h"
#include "../platform/TKeyValueFile.h"
#include "../data/UJobText.h"

namespace {

// The one option list. Options without a short form get a code above the character range.
enum TOptionCode : int {
    OptHelp = 'h',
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
};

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
    {nullptr, 0, nullptr, 0},
};
// ':' first: a missing value is reported as ':' rather than '?'.
const char* const ShortOptions = ":h";

// The options of each mode beyond --help and --version (and --no-gui, which a mass run takes and
// ignores: it never opens a window).
const int SingleOnly[] = {OptCopies, OptJson, OptDump, OptCheck};
const int BatchOnly[] = {OptPdfDir, OptWorkers, OptResults, OptShard, OptWatch, OptConfig, OptMetrics,
                         OptMail, OptSmtp, OptMailFrom, OptSmtpCredentials, OptSmtpCaFile, OptOwnerPasswordFile,
                         OptMailTemplate, OptMailRate, OptSmtpTimeout};
// The settings of e-statements, which only --mail BOOK takes.
const int MailSettings[] = {OptSmtp, OptMailFrom, OptSmtpCredentials, OptSmtpCaFile, OptOwnerPasswordFile,
                            OptMailTemplate, OptMailRate, OptSmtpTimeout};

const std::string HelpHint = "（billprint --help 列出全部参数）";

[[noreturn]] void Fail(const std::string& message) { throw ECommandLineError(message + HelpHint); }

const char* NameOf(int code) {
    for (const option* o = LongOptions; o->name; ++o)
        if (o->val == code) return o->name;
    return "?";
}

// An argument that names one of our options exactly ("--pdf", "--pdf=x", "-h"). Arguments 2 and
// 3 are the host's parameters and may begin with anything else, dashes included.
bool NamesAnOption(const std::string& arg) {
    if (arg == "-h") return true;
    if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) return false;
    const std::string name = arg.substr(2, arg.find('=') == std::string::npos ? std::string::npos : arg.find('=') - 2);
    for (const option* o = LongOptions; o->name; ++o)
        if (name == o->name) return true;
    return false;
}

// Where the positional arguments end and the options begin: at "--", at an argument that names
// one of our options, or at once when the first argument looks like an option (a job path does
// not begin with "-"; "./-job" does).
bool OptionsBeginAt(const std::vector<std::string>& args, size_t i) {
    const std::string& a = args[i];
    if (a == "--" || NamesAnOption(a)) return true;
    return i == 0 && a.size() > 1 && a[0] == '-';
}

int ParseCopies(const std::string& value) {
    if (value.empty() || value.size() > 2 || value.find_first_not_of("0123456789") != std::string::npos)
        Fail("--copies 的取值“" + value + "”不是 1 到 99 之间的整数");
    const int n = std::stoi(value);
    if (n < MinCopies || n > MaxCopies) Fail("--copies 的取值“" + value + "”不是 1 到 99 之间的整数");
    return n;
}

void CheckPrinter(const std::string& queue) {
    const size_t slash = queue.find('/');
    if (queue.empty() || slash == 0 || (slash != std::string::npos && slash + 1 == queue.size()))
        Fail("--printer 的取值“" + queue + "”不是打印队列名（QUEUE 或 QUEUE/INSTANCE）");
}

// What the options said, before the mode's checks.
struct TParsed {
    std::vector<int> Given;  // the codes of the options given, in order
    std::vector<std::string> Operands;
    std::string Config;
    std::string PdfDir, Metrics;
    bool PdfGiven = false, PrinterGiven = false;
    bool Has(int code) const {
        for (int c : Given)
            if (c == code) return true;
        return false;
    }
};

void ReadOptions(const std::vector<std::string>& optionArgs, TCommandLine& cl, TParsed& p) {
    // getopt_long keeps state of its own, reset for every parse.
    std::vector<std::string> store{"billprint"};
    store.insert(store.end(), optionArgs.begin(), optionArgs.end());
    std::vector<char*> argv;
    for (auto& s : store) argv.push_back(s.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(store.size());

    TRunOptions& o = cl.Options;
    TBatchOptions& b = cl.Batch;
    ::opterr = 0;
    ::optind = 0;
    for (;;) {
        int code = ::getopt_long(argc, argv.data(), ShortOptions, LongOptions, nullptr);
        if (code == -1) break;
        const std::string value = ::optarg ? ::optarg : "";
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
                if (*end || n < 0 || n > 100000 || value[0] == '-' || value[0] == '+' || value[0] == ' ')
                    Fail("参数 --mail-rate 应为 0 到 100000 的整数（每分钟最多发送的邮件数，0 为不限），而不是“" + value + "”");
                b.Mail.Rate = static_cast<unsigned>(n);
                break;
            }
            case OptSmtpTimeout: {
                char* end = nullptr;
                long n = std::strtol(value.c_str(), &end, 10);
                if (*end || n < 1 || n > 3600 || !std::isdigit(static_cast<unsigned char>(value[0])))
                    Fail("参数 --smtp-timeout 应为 1 到 3600 的整数（等待邮件服务器答复的秒数），而不是“" + value + "”");
                b.Mail.Timeout = static_cast<unsigned>(n);
                break;
            }
            case ':': Fail("参数 " + std::string(argv[static_cast<size_t>(::optind - 1)]) + " 缺少取值");
            default: {
                // An unknown option: for a long one getopt leaves the argument itself behind.
                std::string arg = ::optopt ? std::string("-") + static_cast<char>(::optopt)
                                           : std::string(argv[static_cast<size_t>(::optind - 1)]);
                // An abbreviation that fits more than one option.
                if (arg.rfind("--", 0) == 0 && arg.size() > 2) {
                    const std::string name = arg.substr(2, arg.find('=') == std::string::npos ? std::string::npos : arg.find('=') - 2);
                    std::string matches;
                    for (const option* l = LongOptions; l->name; ++l)
                        if (std::string(l->name).rfind(name, 0) == 0) matches += std::string(matches.empty() ? "" : "、") + "--" + l->name;
                    if (matches.find("、") != std::string::npos) Fail("参数 " + arg + " 有歧义：可以是 " + matches);
                }
                Fail("无法识别的参数：" + arg);
            }
        }
        if (code != ':' && code != '?') p.Given.push_back(code);
    }
    for (int k = ::optind; k < argc; ++k) p.Operands.push_back(argv[static_cast<size_t>(k)]);
}

// A mode's own options: anything of another mode is named.
void RefuseOthers(const TParsed& p, const int* begin, const int* end, const std::string& mode) {
    for (int code : p.Given)
        if (std::find(begin, end, code) != end) Fail("参数 --" + std::string(NameOf(code)) + " 不能用于" + mode);
}

void CheckBatch(TCommandLine& cl, TParsed& p) {
    RefuseOthers(p, std::begin(SingleOnly), std::end(SingleOnly), "批量任务（--batch）");
    if (p.Has(OptStatus)) Fail("--batch 与 --status 不能同时使用");
    TBatchOptions& b = cl.Batch;
    if (cl.Args.empty() || TrimText(cl.Args[0]).empty()) Fail("参数 --batch 缺少作业目录");
    b.Dir = TrimText(cl.Args[0]);
    while (b.Dir.size() > 1 && b.Dir.back() == '/') b.Dir.pop_back();
    cl.Options.DelimParam = cl.Arg(2);
    cl.Options.QuoteParam = cl.Arg(3);
    const std::string& pdf = cl.Options.PdfFile;
    if (p.PdfGiven && pdf == "-") Fail("批量任务不能把 PDF 写到标准输出：请用 --pdf FILE 或 --pdf-dir OUT");
    if (p.PdfGiven && (p.PrinterGiven || !p.PdfDir.empty())) Fail("--pdf FILE 不能与 --pdf-dir 或 --printer 同时使用");
    // One combined file is put in place when the run ends, which a watching run never does.
    if (b.Watch && p.PdfGiven) Fail("--watch 不能和 --pdf FILE 一起用：请用 --pdf-dir OUT 或 --printer");
    b.Printer = cl.Options.Printer;
    if (p.Has(OptMail)) {
        // The documents go to their customers' mailboxes and nowhere else.
        if (p.PdfGiven || p.PrinterGiven || !p.PdfDir.empty()) Fail("--mail 不能与 --pdf、--pdf-dir 或 --printer 同时使用");
        if (b.Mail.Smtp.empty()) Fail("--mail 需要 --smtp URL（邮件服务器）");
        if (b.Mail.From.empty()) Fail("--mail 需要 --mail-from ADDRESS（发件人地址）");
        b.Output = TBatchOptions::TOutput::Mail;
        return;
    }
    for (int code : MailSettings)
        if (p.Has(code)) Fail("参数 --" + std::string(NameOf(code)) + " 只用于发送电子对账单（--mail BOOK）");
    if (p.PdfGiven) {
        b.Output = TBatchOptions::TOutput::PdfFile;
        b.OutPath = pdf;
    } else if (!p.PdfDir.empty() && !p.PrinterGiven) {
        b.Output = TBatchOptions::TOutput::PdfDir;
        b.OutPath = p.PdfDir;
    } else {
        // Printed; with --pdf-dir too, each document's PDF is kept there as well.
        b.Output = TBatchOptions::TOutput::Printer;
        b.ArchiveDir = p.PdfDir;
    }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ReadBatchConfig(const std::string& path) {
    const std::string where = "配置文件 " + path;
    TInputOptions input;
    input.Limit = 64 * 1024;
    std::string text;
    const TInputRead read = ReadInputFile(path, input, text);
    switch (read.Failure) {
        case TInputFailure::None: break;
        case TInputFailure::NotRegular:
        case TInputFailure::TooLarge: throw ECommandLineError(where + " 不是普通文件或超过 64 KiB");
        default:
            throw ECommandLineError("无法读取" + where +
                                    (read.Error ? std::string(": ") + std::strerror(read.Error) : std::string()));
    }

    static const char* const Keys[] = {"folder",  "delimiter", "quote",       "printer",          "pdf-dir",
                                       "workers", "results",   "shard",       "metrics",          "mail",
                                       "smtp",    "mail-from", "smtp-credentials", "smtp-ca-file", "owner-password-file",
                                       "mail-template", "mail-rate", "smtp-timeout"};
    std::vector<std::pair<std::string, std::string>> entries;
    TKeyValueRules rules;
    rules.ByteOrderMark = false;
    rules.Blanks = TBlanks::SpaceAndControls;
    ReadKeyValueLines(text, rules, [&](const TKeyValueLine& line) {
        const std::string key(line.Key);
        auto bad = [&](const std::string& why) {
            return ECommandLineError(where + " 第 " + std::to_string(line.Number) + " 行" + why);
        };
        if (!line.HasEquals) throw bad("应为 key=value");
        if (std::find(std::begin(Keys), std::end(Keys), key) == std::end(Keys)) throw bad("：未知的项“" + key + "”");
        if (line.Repeated) throw bad("：项“" + key + "”重复");
        entries.emplace_back(key, line.Value);
    });
    return entries;
}

TCommandLine TCommandLine::Parse(const std::vector<std::string>& args) {
    if (args.empty()) throw ECommandLineError("缺少作业文件。\n" + UsageText());
    TCommandLine cl;

    // A mass run or --status named first: the folder and the parameters follow it, as far as the
    // first argument beginning with "--" (a parameter may begin with one dash).
    size_t i = 0;
    if (args[0] == "--batch" || args[0] == "--status") {
        cl.Mode = args[0] == "--batch" ? TMode::Batch : TMode::Status;
        const size_t most = cl.Mode == TMode::Batch ? 3 : 1;
        for (i = 1; i < args.size() && cl.Args.size() < most && args[i].rfind("--", 0) != 0; ++i)
            cl.Args.push_back(args[i]);
    } else {
        while (i < args.size() && cl.Args.size() < 3 && !OptionsBeginAt(args, i)) cl.Args.push_back(args[i++]);
    }
    const std::vector<std::string> optionArgs(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    TParsed p;
    ReadOptions(optionArgs, cl, p);

    // What getopt left are operands: they fill the positional arguments still missing.
    const size_t most = cl.Mode == TMode::Status ? 1 : 3;
    auto takeOperands = [&](const std::vector<std::string>& operands) {
        for (const auto& operand : operands) {
            if (cl.Args.size() >= most) Fail("多余的参数：" + operand);
            cl.Args.push_back(operand);
        }
    };
    takeOperands(p.Operands);
    if (cl.Help || cl.Version) return cl;

    TRunOptions& o = cl.Options;
    if (cl.Mode == TMode::Status) {
        RefuseOthers(p, std::begin(BatchOnly), std::end(BatchOnly), " --status");
        for (int code : {OptPdf, OptPrinter, OptCopies, OptDump, OptCheck, OptBatch})
            if (p.Has(code)) Fail("参数 --" + std::string(NameOf(code)) + " 不能用于 --status");
        if (cl.Args.empty() || TrimText(cl.Args[0]).empty()) Fail("参数 --status 缺少作业目录");
        cl.Batch.Dir = TrimText(cl.Args[0]);
        return cl;
    }
    if (cl.Mode == TMode::Batch) {
        if (!p.Config.empty()) {
            // --config FILE in place of the folder and parameters: they and the options come
            // from the file; options on the command line add to them and have the last word.
            if (!cl.Args.empty()) Fail("--config 代替 DIR DELIMPARAM QUOTEPARAM，不能与它们同时使用");
            std::vector<std::string> fromFile;
            std::vector<std::string> positional = {"", "", ""};
            for (const auto& [key, value] : ReadBatchConfig(p.Config)) {
                if (key == "folder") positional[0] = value;
                else if (key == "delimiter") positional[1] = value;
                else if (key == "quote") positional[2] = value;
                else fromFile.push_back("--" + key + "=" + value);
            }
            if (TrimText(positional[0]).empty())
                throw ECommandLineError("配置文件 " + p.Config + " 缺少 folder=作业目录");
            TCommandLine again;
            again.Mode = TMode::Batch;
            again.Args = positional;
            TParsed q;
            fromFile.insert(fromFile.end(), optionArgs.begin(), optionArgs.end());
            ReadOptions(fromFile, again, q);
            CheckBatch(again, q);
            return again;
        }
        CheckBatch(cl, p);
        return cl;
    }

    RefuseOthers(p, std::begin(BatchOnly), std::end(BatchOnly), "单个作业（只用于 --batch）");
    if (cl.Args.empty()) Fail("缺少作业文件");
    o.DelimParam = cl.Arg(2);
    o.QuoteParam = cl.Arg(3);

    if (o.Dump && o.Check) Fail("--dump 与 --check 不能同时使用");
    if (o.Dump && o.Json) Fail("--dump 与 --json 不能同时使用：两者都在标准输出上写 JSON");
    if (!o.TouchesNothing()) {
        if (!o.PdfFile.empty() && !o.Printer.empty()) Fail("--pdf 与 --printer 不能同时使用");
        if (!o.PdfFile.empty() && o.CopiesGiven) Fail("--copies 只用于打印，不能与 --pdf 同时使用");
        if (o.PdfFile == "-" && o.Json) Fail("--pdf - 与 --json 不能同时使用：两者都写标准输出");
    }
    return cl;
}

const std::string& TCommandLine::Arg(int n) const {
    static const std::string empty;
    return n >= 1 && static_cast<size_t>(n) <= Args.size() ? Args[static_cast<size_t>(n - 1)] : empty;
}

const std::string& UsageText() {
    static const std::string text =
        "Usage: billprint JOBFILE DELIMPARAM QUOTEPARAM [OPTION]...\n"
        "  or:  billprint --batch DIR DELIMPARAM QUOTEPARAM [BATCH OPTION]...\n"
        "  or:  billprint --batch DIR DELIMPARAM QUOTEPARAM --mail=BOOK --smtp=URL\n"
        "                 --mail-from=ADDRESS [MAIL OPTION]... [BATCH OPTION]...\n"
        "  or:  billprint --batch --config=FILE [BATCH OPTION]...\n"
        "  or:  billprint --status DIR [--json]\n"
        "  or:  billprint -h | --help | --version\n";
    return text;
}

const std::string& HelpText() {
    static const std::string text = UsageText() + R"(Print one customer document of the fund company from a job file (GBK text) on a
CUPS printer, in a preview window or into a PDF file, then delete the job file.

Arguments:
  JOBFILE     path of the job file; blanks and control characters around it are
              ignored. It must be a regular file of at most 256 MB; its text ends
              at its first NUL byte, and each line is read up to 4,096 bytes.
  DELIMPARAM  its 16th character is the field delimiter; "," when it has none
  QUOTEPARAM  its 15th character is the quote character, "@" standing for the
              double quote; the double quote when it has none
  A missing DELIMPARAM or QUOTEPARAM reads as empty. Options follow the three
  arguments; "--" before JOBFILE lets a job path begin with "-".

Job line 0 (the first line) is the bill type code "0" to "8"; another code
prints nothing, deletes the job file and exits 0 with a warning. Job line 1 "1"
opens the preview window; anything else prints on the default CUPS destination.

Options:
      --pdf=FILE         write the document to FILE instead of printing or
                         previewing. FILE is replaced as a whole once it is
                         complete (written beside it, flushed, renamed over it);
                         a symbolic link is replaced, not followed; a directory,
                         FIFO or device is refused. The new file has mode 0600.
                         "-" writes the PDF to standard output.
      --printer=QUEUE[/INSTANCE]
                         print on this CUPS queue (and saved instance) instead
                         of the default destination
      --copies=N         print N copies (1 to 99); preset in the preview's
                         print dialog. Not with --pdf.
      --no-gui           never open a window: errors go to standard error only,
                         and a job that asks for the preview fails (status 3)
      --json             at the end of the run, print one JSON object on
                         standard output: status, outcome, job file, code,
                         document, pages, destination (PDF path; CUPS queue,
                         instance and job id; or preview), copies, job_deleted,
                         warnings, error
      --check            read the job and report what is wrong with it, one
                         warning a line on standard output, with line numbers
                         counted from 1 as an editor shows them: text that is
                         not GBK, records not quoted as QUOTEPARAM says, no
                         master record, a code not in the table, lines cut at
                         4,096 bytes, values cut at 300 bytes, detail records of
                         more than 40 fields, values that do not fit their boxes.
                         Prints, writes and deletes nothing; exit 0 when clean,
                         1 when it found anything.
      --dump             print the parsed job as JSON on standard output;
                         prints, writes and deletes nothing
  -h, --help             show this help and exit
      --version          show the version and exit

Mass runs and the hot folder:
  --batch DIR runs every job file of the folder DIR (its regular files, hidden
  ones skipped, in byte order of their names) in one process, each read and
  composed as a single job (job line 1, the preview, is not looked at), and
  deletes each job file once its document is out. A failed job moves to
  DIR/failed/ with <name>.err holding the message. A journal in DIR lets a run
  that was killed be started again without losing or repeating a document.
  SIGINT and SIGTERM finish the documents in hand, then stop. A progress line is
  shown on a terminal. The output is one of: --printer=QUEUE (or no output
  option): one CUPS job per document, reaching the queue in job order;
  --pdf-dir=OUT: one PDF per job, OUT/<job file name>.pdf; both together: each
  document printed and its PDF kept in OUT, the PDF written before the document
  goes to CUPS, each exactly once; --pdf=FILE: one PDF of every document in job
  order, each on a new page; --mail=BOOK: each document encrypted and mailed to
  its customer (see E-statements below). A CUPS server that is not running or
  not reachable ends a run with status 3, its jobs kept.
  With --watch the run goes on as a hot folder: after the jobs there at start
  (oldest first) it takes each new job file as soon as it is complete, that is
  closed by its writer or renamed into DIR, in order of arrival; a file still
  open for writing is never read. A host hands a job over safely by writing it
  under a hidden name (".name.tmp") and renaming it; a job name must not be used
  again while a job of that name is still in DIR. A watching run whose CUPS
  server does not answer keeps its jobs, says once that it waits, tries again
  after a pause that grows to a minute, and goes on by itself when the server is
  back. Under systemd (Type=notify) it reports READY=1 once it watches, after
  each job a STATUS= line (jobs done, failed and waiting; the last job), and
  STOPPING=1.

Batch options:
      --batch            run the job folder DIR (with DELIMPARAM and QUOTEPARAM
                         as for one job) instead of one job file
      --pdf-dir=OUT      one PDF per job: OUT/<job file name>.pdf; with
                         --printer, each printed document's PDF is kept there
      --workers=N        processes composing the documents (default: one per
                         processor)
      --results=FILE     append one JSON line per job: job, status, document,
                         pages, output, cups_job, warnings (in full), error,
                         pdf when the PDF of a printed document was kept, and
                         message_id and mail_to for a mailed document (made
                         with mode 0600; a link, a FIFO or a file others may
                         read is refused)
      --metrics=FILE     after each job, write FILE whole (mode 0644, a link
                         there replaced, never followed) in the text format of
                         Prometheus, for node_exporter's textfile collector:
                         billprint_jobs_done_total and billprint_jobs_failed_total
                         by bill type code, billprint_pages_total,
                         billprint_jobs_waiting,
                         billprint_last_success_timestamp_seconds,
                         billprint_start_time_seconds
      --shard=K/N        take only share K of N (0 <= K < N) of the jobs, chosen
                         by the job file's name, to split a run over machines.
                         Every run, whole or shard, first finishes what the
                         journals of killed runs of DIR left unfinished
      --watch            keep running and take new job files as they arrive;
                         one line per job on standard error (job, status,
                         document, pages, output, CUPS job id, the number of
                         warnings; never a value of the job). Not with
                         --pdf=FILE.
      --config=FILE      in place of DIR DELIMPARAM QUOTEPARAM: key=value lines
                         naming the folder, delimiter, quote, printer, pdf-dir,
                         workers, results, shard, metrics and the mail options
                         below without their dashes (mail, smtp, mail-from,
                         smtp-credentials, smtp-ca-file, owner-password-file,
                         mail-template, mail-rate, smtp-timeout); a value is
                         everything after the first "=", as written. Options
                         after it add to it and have the last word.
      --status           with DIR: what the job folder holds, changing nothing
                         in it and taking no lock: jobs waiting, failed jobs
                         (the newest one's name and reason), whether a run
                         holds the folder, and the journals' unfinished records
                         (only journals a run would read: its user's own files,
                         at most 64 MiB); with --json as one JSON object. Exit
                         0, or 3 when something could not be read or a journal
                         is refused.

E-statements (mass runs and the hot folder):
      --mail=BOOK        mail each document instead of printing it, to the row
                         of the address book BOOK whose fund_account is the
                         fund account the document prints. BOOK is CSV in
                         UTF-8 with a header row naming fund_account, email and
                         password (in any order, more columns allowed); it must
                         be a regular file only its owner can read (mode 0600
                         or 0400), or the run is refused. Each PDF is encrypted
                         (AES-256, revision 6) with its row's password; it may
                         be printed, not changed. A job whose account has no
                         usable row moves to DIR/failed/ with the reason. Not
                         with --pdf, --pdf-dir or --printer.
      --smtp=URL         the relay: smtps://HOST[:PORT] (TLS), or smtp://HOST
                         [:PORT] with STARTTLS required; plain SMTP only to the
                         loopback address. No user or password in the URL.
      --mail-from=ADDRESS
                         the sender's address; its name is the company's
      --smtp-credentials=FILE
                         the relay's login: lines user=NAME and password=SECRET
                         in a file only its owner can read
      --smtp-ca-file=FILE
                         the authorities the relay's certificate is checked
                         against (PEM; default: the system's)
      --owner-password-file=FILE
                         the PDFs' owner password (first line; a file only its
                         owner can read); default: a random one per document,
                         kept nowhere
      --mail-template=FILE
                         the message's text (UTF-8) with {name}, {document},
                         {period}, {company} and {hotline}; default: a built-in
                         Chinese text that says how to open the file, never the
                         password
      --mail-rate=N      send at most N messages a minute (0: no cap, default)
      --smtp-timeout=SECONDS
                         how long the relay may take to take the connection,
                         to answer a command or the end of a message, and how
                         long the data may stand still (1 to 3600; default 60)
  Messages are made by the workers and sent in job order. The journal records a
  message's Message-ID before it is sent and the relay's answer after: a job
  whose message the relay took is deleted (its Message-ID in the results line,
  with mail_to and message_id); a 4xx answer is tried again after 30 seconds,
  three times, then the job stays for the next run (status 3); a 5xx answer
  moves the job to DIR/failed/ with the relay's text; a relay that cannot be
  reached or refuses the login stops the run (status 3), its jobs kept. When the
  relay may or may not have the message (the connection broke after the data,
  the relay gave no answer within --smtp-timeout, or a run was killed while
  sending), the job moves to DIR/failed/ with the Message-ID to look for in the
  relay's log: no message is ever sent twice. A relay that lost an answer gets
  nothing more: the run stops (status 3), its other jobs kept; with --watch it
  waits (a second, doubling to a minute) and sends the next one then. The
  address book, the credentials and the owner password are read before the
  first job; one refused ends the run with status 2. No password appears on
  standard error, in the results file, the journal or the system log, nor in a
  core dump: a run that mails makes itself not dumpable before it reads them.

With --batch the exit status is 0 when every job is done, 1 when some jobs
failed, 3 when an output failed (the relay among them: unreachable, a message
still deferred, an answer lost), another run holds DIR, or the journal, the
lock or the results file is not the run's own, 4 when the installation is broken
(a job that finds it so stays in DIR and the run stops), and 2 and 5 as below.
Where standard error is the journal ($JOURNAL_STREAM names it), each line begins
with its priority: <3> for a failed job and an output or installation failure,
<4> for a warning, <6> for a job done.

A normal run writes the same warnings as --check to standard error; they do not
change its exit status. Every error goes to standard error, after "billprint: ",
and, when a display is available and neither --no-gui, --check nor --dump is given, to a message box
captioned "单封打印". Each run leaves one line in the system log (identity
billprint, facility lpr): document, pages, destination, CUPS job id, outcome and
the job file's name, never a value of the job.

Exit status:
  0  done: the document was printed, previewed or written, or the code is not
     in the table (nothing to print); the job file is deleted. --check: the job
     is clean.
  1  the job file is bad or unreadable, a record is broken across lines by a
     line break inside a value, the job has no master record or its master
     names no customer, or a figure (an amount, a date, a code, an account
     number) is too wide to print whole even condensed (--check: it found
     something); the job file is kept
  2  the command line is wrong; nothing was read
  3  the output failed (printer, CUPS, PDF file, preview refused); the job file
     is kept
  4  the installation is broken (fonts, assets, modules, company profile; a
     preview without the package billprint-preview); the job file is kept
  5  done, but the job file could not be deleted: do not run it again

Environment:
  BILLPRINT_PROFILE  a key=value UTF-8 file (at most 1 MB) with the company's
                     name, hotlines, address, web site and e-mail; when unset,
                     /etc/billprint/company.conf if it is there, else the
                     built-in values. Its key private_use_font names a font of
                     the company's own characters (GBK's user-defined areas,
                     U+E000 on): it serves them before every other face
  BILLPRINT_ASSETS   the folder holding fonts.conf and the notes' heading picture
  CUPS_SERVER        the CUPS server to print on (libcups's own variable)
  DISPLAY, WAYLAND_DISPLAY
                     the display for the preview window and the message box
  JOURNAL_STREAM     set by systemd: when it names standard error, each line
                     there begins with its priority (<3>, <4>, <6>)
  NOTIFY_SOCKET      set by systemd for a service of Type=notify: a watching
                     run sends READY=1, STATUS= and STOPPING=1 there
)";
    return text;
}
