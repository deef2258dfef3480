#include "UBillPrintQLYF.h"

#include <glib.h>
#include <unistd.h>


#include <cstdio>
#include <filesystem>
#include <iostream>

#include "../bills/UBillTypes.h"
#include "../data/UBillPrintStorage.h"
#include "../data/UGbk.h"
#include "../data/UJobFile.h"
#include "../data/UJobText.h"
#include "../engine/TEngineError.h"
#include "../engine/TMemoText.h"
#include "../engine/TPainter.h"
#include "../engine/TTextMeasurer.h"
#include "../report/UBillReport.h"
#include "../shell/UMessage.h"
#include "../shell/UPreview.h"
#include "../shell/UPrinter.h"

#ifndef BILLPRINT_VERSION
#define BILLPRINT_VERSION "0"
#endif

namespace {

const char* const HelpText =
    "Usage: billprint JOBFILE DELIMPARAM QUOTEPARAM [--pdf FILE] [--printer QUEUE] [--no-gui] [--dump]\n"
    "   or: billprint --help | --version\n"
    "\n"
    "Prints one customer document from a job file (GBK text), then deletes the job file.\n"
    "\n"
    "  JOBFILE     path of the job file (leading and trailing blanks are ignored)\n"
    "  DELIMPARAM  its 16th character is the field delimiter; \",\" when it has none\n"
    "  QUOTEPARAM  its 15th character is the quote character, \"@\" standing for the double\n"
    "              quote; the double quote when it has none\n"
    "\n"
    "Job line 0 is the bill type code \"0\" to \"8\" (another code prints nothing and exits 0);\n"
    "job line 1 \"1\" opens the preview window, anything else prints on the default CUPS printer.\n"
    "\n"
    "Options:\n"
    "  --pdf FILE       write the document to FILE (mode 0600) instead of printing or previewing\n"
    "  --printer QUEUE  print on the named CUPS queue instead of the default destination\n"
    "  --no-gui         never open a window: errors go to standard error only, and a preview\n"
    "                   is refused with an error\n"
    "  --dump           print the parsed job as JSON on standard output; deletes nothing\n"
    "  --help           show this text\n"
    "  --version        show the version\n"
    "\n"
    "Exit status:\n"
    "  0  the document was printed, previewed or written (or the code is not in the table);\n"
    "     the job file is deleted\n"
    "  1  an error: the message goes to standard error (and to a message box captioned\n"
    "     \"单封打印\" when a display is available), and the job file is kept\n"
    "\n"
    "Environment:\n"
    "  BILLPRINT_PROFILE  a key=value file with the company's hotlines, address, web site and\n"
    "                     e-mail printed in the notes (the built-in values otherwise)\n"
    "  BILLPRINT_ASSETS   the folder holding fonts.conf and the notes' heading picture\n"
    "  CUPS_SERVER        the CUPS server to print on (libcups's own variable)\n"
    "  DISPLAY, WAYLAND_DISPLAY\n"
    "                     the display for the preview window and the message box\n";

bool IsOption(const std::string& arg) {
    return arg == "--pdf" || arg == "--printer" || arg == "--no-gui" || arg == "--dump" ||
           arg == "--help" || arg == "--version" || arg.rfind("--pdf=", 0) == 0 ||
           arg.rfind("--printer=", 0) == 0;
}

// The n-th character (from 1) of a UTF-8 text, or empty when it is shorter.
std::string NthCharacter(const std::string& text, size_t n) {
    const char* end = text.data() + text.size();
    const char* p = text.data();
    for (size_t count = 1; p < end; ++count) {
        const char* next = g_utf8_next_char(p);
        if (next > end) next = end;  // a sequence cut short by the end of the text
        if (count == n) return std::string(p, next);
        p = next;
    }
    return {};
}

void AppendJsonString(std::string& out, const std::string& utf8) {
    out += '"';
    for (unsigned char c : utf8) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

}  // namespace

TCommandLine TCommandLine::Parse(const std::vector<std::string>& argv) {
    TCommandLine cl;
    size_t i = 0;
    // --help and --version stand alone.
    if (!argv.empty() && (argv[0] == "--help" || argv[0] == "--version")) {
        cl.Help = argv[0] == "--help";
        cl.Version = argv[0] == "--version";
        return cl;
    }
    for (; i < argv.size() && cl.Args.size() < 3 && !IsOption(argv[i]); ++i) cl.Args.push_back(argv[i]);
    for (; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        auto value = [&](const std::string& name) -> std::string {
            if (a.size() > name.size() && a[name.size()] == '=') return a.substr(name.size() + 1);
            if (i + 1 >= argv.size()) throw EBillPrintError("参数 " + name + " 缺少取值");
            return argv[++i];
        };
        if (a == "--pdf" || a.rfind("--pdf=", 0) == 0) {
            cl.PdfFile = value("--pdf");
            if (cl.PdfFile.empty()) throw EBillPrintError("参数 --pdf 缺少文件名");
        } else if (a == "--printer" || a.rfind("--printer=", 0) == 0) {
            cl.Printer = value("--printer");
            if (cl.Printer.empty()) throw EBillPrintError("参数 --printer 缺少打印队列名");
        } else if (a == "--no-gui") {
            cl.NoGui = true;
        } else if (a == "--dump") {
            cl.Dump = true;
        } else if (a == "--help") {
            cl.Help = true;
        } else if (a == "--version") {
            cl.Version = true;
        } else {
            throw EBillPrintError("无法识别的参数：" + a + "（billprint --help 列出全部参数）");
        }
    }
    return cl;
}

const std::string& TCommandLine::Arg(int n) const {
    static const std::string empty;
    return n >= 1 && static_cast<size_t>(n) <= Args.size() ? Args[static_cast<size_t>(n - 1)] : empty;
}

std::string DelimiterFromParam(const std::string& param) {
    std::string d = TrimText(NthCharacter(param, 16));
    return d.empty() ? "," : Utf8ToGbk(d);
}

std::string QuoteFromParam(const std::string& param) {
    std::string q = TrimText(NthCharacter(param, 15));
    // An empty quote character would leave every record's opening quote in its first field, so
    // it falls back to the double quote, as "@" does.
    if (q.empty() || q == "@") return "\"";
    return Utf8ToGbk(q);
}

std::string DumpJson(const TBillPrintStorage& store) {
    auto str = [](const std::string& gbk) {
        std::string out;
        AppendJsonString(out, GbkToUtf8(gbk));
        return out;
    };
    std::string out = "{\"bill_type\": " + str(TrimText(store.Line(0))) +
                      ", \"output_mode\": " + str(TrimText(store.Line(1))) + ",\n";
    out += " \"period_begin\": " + str(store.PeriodBegin) + ", \"period_end\": " + str(store.PeriodEnd) + ",\n";
    out += " \"delimiter\": " + str(store.Delimiter) + ", \"quote\": " + str(store.QuoteChar) + ",\n";
    out += " \"master\": [";
    for (size_t i = 0; i < store.MasterFields.size(); ++i) {
        if (i) out += ", ";
        out += str(store.MasterFields[i]);
    }
    out += "],\n \"details\": {";
    for (int type = 2; type <= 6; ++type) {
        if (type > 2) out += ", ";
        out += "\"" + std::to_string(type) + "\": [";
        const TTextTable* table = store.DetailTable(type);
        for (int row = 0; table && row < table->RecordCount(); ++row) {
            if (row) out += ", ";
            out += "[";
            for (int col = 1; col <= TTextTable::ColumnCount; ++col) {
                if (col > 1) out += ", ";
                out += str(table->Value(row, col));
            }
            out += "]";
        }
        out += "]";
    }
    out += "}}\n";
    return out;
}

TFrmBillPrintQLYF::TFrmBillPrintQLYF(TCommandLine commandLine)
    : CommandLine(std::move(commandLine)), JobPath(TrimText(CommandLine.Arg(1))) {}

TFrmBillPrintQLYF::~TFrmBillPrintQLYF() = default;

TTextMeasurer& TFrmBillPrintQLYF::Measurer() {
    if (!TextMeasurer) TextMeasurer = std::make_unique<TTextMeasurer>();
    return *TextMeasurer;
}

TMemoText& TFrmBillPrintQLYF::MemoText() {
    if (!WrapBox) WrapBox = std::make_unique<TMemoText>(Measurer());
    return *WrapBox;
}

void TFrmBillPrintQLYF::tmrAutoPrintTimer() {
    MemoContent = ReadJobFile(JobPath);
    if (CommandLine.Dump) {
        auto store = MakeStore();
        store->LoadRecords();
        std::cout << DumpJson(*store) << std::flush;
        return;
    }
    PrintBill();
    DeleteJobFile();
}

std::unique_ptr<TBillPrintStorage> TFrmBillPrintQLYF::MakeStore() {
    auto store = std::make_unique<TBillPrintStorage>();
    store->Delimiter = DelimiterFromParam(CommandLine.Arg(2));
    store->QuoteChar = QuoteFromParam(CommandLine.Arg(3));
    store->Lines = std::move(MemoContent);
    MemoContent.clear();
    store->PeriodBegin = store->Line(2);
    store->PeriodEnd = store->Line(3);
    store->FirstLine = 4;
    store->LastLine = static_cast<int>(store->Lines.size()) - 1;
    return store;
}

void TFrmBillPrintQLYF::PrintBill() {
    // Declared first, so that on every way out the store goes first, then the report.
    std::unique_ptr<TBillReport> report;
    auto store = MakeStore();
    const TBillTypeEntry* entry = FindBillType(TrimText(store->Line(0)));
    if (!entry) return;  // a code not in the table prints nothing and reports nothing
    report = entry->Create();

    report->Storage = store.get();
    report->MemoText = &MemoText();
    store->LoadRecords();

    TTextMeasurer& measurer = Measurer();
    const bool toPdf = !CommandLine.PdfFile.empty();
    const bool preview = !toPdf && TrimText(store->Line(1)) == "1";
    if (preview && CommandLine.NoGui) throw EBillPrintError("作业要求打印预览，但已指定 --no-gui，不能打开预览窗口");
    if (preview && !DisplayAvailable())
        throw EBillPrintError("作业要求打印预览，但没有可用的图形显示（DISPLAY 未设置或无法连接）");
    const std::string jobTitle = std::string("billprint: ") + entry->Document;

    TPageModel pages = report->Generate(measurer);
    // A value cut to fit its room is printed all the same; the run says so, naming it whole.
    for (const std::string& warning : pages.Warnings) std::cerr << "警告：" << warning << "\n";
    if (toPdf) {
        WritePdfFile(pages, CommandLine.PdfFile, measurer);
        report->NotifyPrinted();
    } else if (preview) {
        RunPreview(pages, [&] { return report->Generate(measurer); }, [&] { report->NotifyPrinted(); }, measurer,
                   jobTitle);
    } else {
        PrintThroughCups(pages, CommandLine.Printer, jobTitle, measurer);
        report->NotifyPrinted();
    }
}

void TFrmBillPrintQLYF::DeleteJobFile() {
    std::error_code ec;
    if (!JobPath.empty() && std::filesystem::is_regular_file(JobPath, ec)) std::filesystem::remove(JobPath, ec);
}

int RunBillPrint(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    bool noGui = false;
    for (const auto& a : args) noGui = noGui || a == "--no-gui";
    try {
        TCommandLine commandLine = TCommandLine::Parse(args);
        if (commandLine.Help) {
            std::cout << HelpText;
            return 0;
        }
        if (commandLine.Version) {
            std::cout << "billprint " << BILLPRINT_VERSION << "\n";
            return 0;
        }
        noGui = commandLine.NoGui || commandLine.Dump;
        TFrmBillPrintQLYF form(std::move(commandLine));
        form.tmrAutoPrintTimer();
        return 0;
    } catch (const std::exception& e) {
        std::string message = WithFullStop(e.what());
        std::cerr << message << std::endl;
        if (!noGui) {
            try {
                if (DisplayAvailable()) ShowErrorBox(message);
            } catch (const std::exception& boxError) {
                std::cerr << WithFullStop(boxError.what()) << std::endl;
            }
        }
        return 1;
    }
}
