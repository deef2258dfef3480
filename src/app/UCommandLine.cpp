#include "UCommandLine.h"

#include <getopt.h>

#include <cstring>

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
    {nullptr, 0, nullptr, 0},
};
// ':' first: a missing value is reported as ':' rather than '?'.
const char* const ShortOptions = ":h";

const std::string HelpHint = "（billprint --help 列出全部参数）";

[[noreturn]] void Fail(const std::string& message) { throw ECommandLineError(message + HelpHint); }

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

}  // namespace

TCommandLine TCommandLine::Parse(const std::vector<std::string>& args) {
    if (args.empty()) throw ECommandLineError("缺少作业文件。\n" + UsageText());
    TCommandLine cl;

    size_t i = 0;
    while (i < args.size() && cl.Args.size() < 3 && !OptionsBeginAt(args, i)) cl.Args.push_back(args[i++]);

    // getopt_long over the rest; it keeps state of its own, reset for every parse.
    std::vector<std::string> store{"billprint"};
    store.insert(store.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    std::vector<char*> argv;
    for (auto& s : store) argv.push_back(s.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(store.size());

    TRunOptions& o = cl.Options;
    ::opterr = 0;
    ::optind = 0;
    for (;;) {
        int code = ::getopt_long(argc, argv.data(), ShortOptions, LongOptions, nullptr);
        if (code == -1) break;
        const std::string value = ::optarg ? ::optarg : "";
        switch (code) {
            case OptPdf:
                if (value.empty()) Fail("参数 --pdf 缺少文件名");
                o.PdfFile = value;
                break;
            case OptPrinter:
                CheckPrinter(value);
                o.Printer = value;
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
            case ':': Fail("参数 " + std::string(argv[static_cast<size_t>(::optind - 1)]) + " 缺少取值");
            default: {
                // An unknown option: for a long one getopt leaves the argument itself behind.
                std::string arg = ::optopt ? std::string("-") + static_cast<char>(::optopt)
                                           : std::string(argv[static_cast<size_t>(::optind - 1)]);
                Fail("无法识别的参数：" + arg);
            }
        }
    }
    // What getopt left are operands: they fill the positional arguments still missing.
    for (int k = ::optind; k < argc; ++k) {
        if (cl.Args.size() >= 3) Fail("多余的参数：" + std::string(argv[static_cast<size_t>(k)]));
        cl.Args.push_back(argv[static_cast<size_t>(k)]);
    }
    if (cl.Help || cl.Version) return cl;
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
        "  or:  billprint --batch --config=FILE [BATCH OPTION]...\n"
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

Mass runs: --batch DIR runs every job file of the folder DIR (its regular files,
hidden ones skipped, in byte order of their names) in one process, each read and
composed as a single job (job line 1, the preview, is not looked at), and deletes
each job file once its document is out. A failed job moves to DIR/failed/ with
<name>.err holding the message. A journal in DIR lets a run that was killed be
started again without losing or repeating a document. SIGINT and SIGTERM finish
the documents in hand, then stop. A progress line is shown on a terminal.
With --watch the run goes on as a hot folder: after the jobs there at start
(oldest first) it takes each new job file as soon as it is complete, that is
closed by its writer or renamed into DIR, in order of arrival; a file still open
for writing is never read. A host hands a job over safely by writing it under a
hidden name (".name.tmp") and renaming it; a job name must not be used again
while a job of that name is still in DIR.
Batch options:
      --pdf-dir=OUT      one PDF per job: OUT/<job file name>.pdf
      --pdf=FILE         one PDF of every document in job order, each on a new
                         page
      --printer=QUEUE[/INSTANCE]
                         (or neither) one CUPS job per document, reaching the
                         queue in job order
      --workers=N        processes composing the documents (default: one per
                         processor)
      --results=FILE     append one JSON line per job: job, status, document,
                         pages, output, cups_job, warnings (in full), error
                         (made with mode 0600; a link, a FIFO or a file others
                         may read is refused)
      --shard=K/N        take only share K of N (0 <= K < N) of the jobs, chosen
                         by the job file's name, to split a run over machines
      --watch            keep running and take new job files as they arrive;
                         one line per job on standard error (job, status,
                         document, pages, output, CUPS job id, the number of
                         warnings; never a value of the job). Not with
                         --pdf=FILE.
      --config=FILE      in place of DIR DELIMPARAM QUOTEPARAM: key=value lines
                         naming the folder, delimiter, quote, printer, pdf-dir,
                         workers, results and shard; a value is everything after
                         the first "=", as written. Options after it add to it.
With --batch the exit status is 0 when every job is done, 1 when some jobs
failed, 3 when an output failed, another run holds DIR, or the journal, the
lock or the results file is not the run's own, 4 when the installation is broken
(a job that finds it so stays in DIR and the run stops), and 2 and 5 as below.

A normal run writes the same warnings as --check to standard error; they do not
change its exit status. Every error goes to standard error and, when a display is
available and neither --no-gui, --check nor --dump is given, to a message box
captioned "单封打印". Each run leaves one line in the system log (identity
billprint, facility lpr): document, pages, destination, CUPS job id, outcome and
the job file's name, never a value of the job.

Exit status:
  0  done: the document was printed, previewed or written, or the code is not
     in the table (nothing to print); the job file is deleted. --check: the job
     is clean.
  1  the job file is bad or unreadable, or a figure (an amount, a date, a code,
     an account number) is too wide to print whole even condensed (--check: it
     found something); the job file is kept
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
)";
    return text;
}
