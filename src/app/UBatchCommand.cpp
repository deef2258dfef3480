#include "UBatchCommand.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

#include "../batch/UBatchWatch.h"
#include "../bills/UBillTypes.h"
#include "../data/UBillPrintError.h"
#include "../data/UBillPrintStorage.h"
#include "../data/UInputFile.h"
#include "../data/UJobFile.h"
#include "../data/UJobText.h"
#include "../engine/TEngineError.h"
#include "../engine/TMemoText.h"
#include "../engine/TTextMeasurer.h"
#include "../report/UBillReport.h"
#include "../report/UCompanyProfile.h"
#include "../shell/UMessage.h"
#include "UBillPrintQLYF.h"

std::vector<std::pair<std::string, std::string>> ReadBatchConfig(const std::string& path) {
    const std::string where = "配置文件 " + path;
    TInputOptions input;
    input.Limit = 64 * 1024;
    std::string text;
    const TInputRead read = ReadInputFile(path, input, text);
    switch (read.Failure) {
        case TInputFailure::None: break;
        case TInputFailure::NotRegular:
        case TInputFailure::TooLarge: throw EBillPrintError(where + " 不是普通文件或超过 64 KiB");
        default:
            throw EBillPrintError("无法读取" + where + (read.Error ? std::string(": ") + std::strerror(read.Error) : std::string()));
    }

    static const char* const Keys[] = {"folder", "delimiter", "quote", "printer", "pdf-dir", "workers", "results", "shard"};
    std::vector<std::pair<std::string, std::string>> entries;
    size_t lineNo = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (TrimText(line).empty() || TrimText(line)[0] == '#') continue;
        auto at = line.find('=');
        std::string key = TrimText(line.substr(0, at));
        auto bad = [&](const std::string& why) {
            return EBillPrintError(where + " 第 " + std::to_string(lineNo) + " 行" + why);
        };
        if (at == std::string::npos) throw bad("应为 key=value");
        if (std::find(std::begin(Keys), std::end(Keys), key) == std::end(Keys)) throw bad("：未知的项“" + key + "”");
        for (const auto& e : entries)
            if (e.first == key) throw bad("：项“" + key + "”重复");
        entries.emplace_back(key, line.substr(at + 1));
    }
    return entries;
}

TBatchCommandLine TBatchCommandLine::Parse(const std::vector<std::string>& commandLine) {
    TBatchCommandLine cl;
    std::vector<std::string> argv = commandLine;
    size_t i = 1;  // argv[0] is "--batch"
    std::vector<std::string> positional;
    for (; i < argv.size() && positional.size() < 3 && argv[i].rfind("--", 0) != 0; ++i) positional.push_back(argv[i]);
    // --config FILE in place of the folder and parameters: they and the options come from the
    // file; options on the command line after it are added to them.
    if (positional.empty() && i < argv.size() && argv[i].rfind("--config", 0) == 0) {
        std::string file;
        if (argv[i].rfind("--config=", 0) == 0) {
            file = argv[i].substr(9);
            argv.erase(argv.begin() + static_cast<long>(i));
        } else if (argv[i] == "--config" && i + 1 < argv.size()) {
            file = argv[i + 1];
            argv.erase(argv.begin() + static_cast<long>(i), argv.begin() + static_cast<long>(i) + 2);
        }
        if (file.empty()) throw EBillPrintError("参数 --config 缺少取值");
        std::vector<std::string> options;
        positional = {"", "", ""};
        for (const auto& [key, value] : ReadBatchConfig(file)) {
            if (key == "folder") positional[0] = value;
            else if (key == "delimiter") positional[1] = value;
            else if (key == "quote") positional[2] = value;
            else options.insert(options.end(), {"--" + key, value});
        }
        if (TrimText(positional[0]).empty()) throw EBillPrintError("配置文件 " + file + " 缺少 folder=作业目录");
        argv.insert(argv.begin() + static_cast<long>(i), options.begin(), options.end());
    }
    if (positional.empty() || TrimText(positional[0]).empty()) throw EBillPrintError("参数 --batch 缺少作业目录");
    cl.Options.Dir = TrimText(positional[0]);
    while (cl.Options.Dir.size() > 1 && cl.Options.Dir.back() == '/') cl.Options.Dir.pop_back();
    if (positional.size() > 1) cl.DelimParam = positional[1];
    if (positional.size() > 2) cl.QuoteParam = positional[2];

    bool pdfFile = false, pdfDir = false, printer = false;
    for (; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        std::string name = a.substr(0, a.find('='));
        auto value = [&]() -> std::string {
            std::string v;
            if (a.size() > name.size()) {
                v = a.substr(name.size() + 1);
            } else {
                if (i + 1 >= argv.size()) throw EBillPrintError("参数 " + name + " 缺少取值");
                v = argv[++i];
            }
            if (v.empty()) throw EBillPrintError("参数 " + name + " 缺少取值");
            return v;
        };
        if (name == "--pdf-dir") {
            cl.Options.OutPath = value();
            pdfDir = true;
        } else if (name == "--pdf") {
            cl.Options.OutPath = value();
            if (cl.Options.OutPath == "-")
                throw EBillPrintError("批量任务不能把 PDF 写到标准输出：请用 --pdf FILE 或 --pdf-dir OUT");
            pdfFile = true;
        } else if (name == "--printer") {
            cl.Options.Printer = value();
            printer = true;
        } else if (name == "--workers") {
            std::string v = value();
            char* end = nullptr;
            long n = std::strtol(v.c_str(), &end, 10);
            if (*end || n < 1 || n > 256) throw EBillPrintError("参数 --workers 应为 1 到 256 的整数，而不是“" + v + "”");
            cl.Options.Workers = static_cast<int>(n);
        } else if (name == "--results") {
            cl.Options.ResultsPath = value();
        } else if (name == "--shard") {
            try {
                cl.Options.Shard = TShard::Parse(value());
            } catch (const EBatchError& e) {
                throw EBillPrintError(e.what());
            }
        } else if (a == "--watch") {
            cl.Options.Watch = true;
        } else if (a == "--no-gui") {
            // A mass run never opens a window.
        } else {
            throw EBillPrintError("无法识别的参数：" + a + "（billprint --help 列出全部参数）");
        }
    }
    if (pdfFile + pdfDir + printer > 1) throw EBillPrintError("--pdf、--pdf-dir 和 --printer 只能选一个");
    // One combined file is put in place when the run ends, which a watching run never does.
    if (cl.Options.Watch && pdfFile) throw EBillPrintError("--watch 不能和 --pdf FILE 一起用：请用 --pdf-dir OUT 或 --printer");
    cl.Options.Output = pdfDir ? TBatchOptions::TOutput::PdfDir
                        : pdfFile ? TBatchOptions::TOutput::PdfFile
                                  : TBatchOptions::TOutput::Printer;
    return cl;
}

TComposedJob ComposeBatchJob(TFrmBillPrintQLYF& form, const std::string& jobPath, const std::string& delimParam,
                             const std::string& quoteParam) {
    TRunOptions options;
    options.DelimParam = delimParam;
    options.QuoteParam = quoteParam;
    options.NoGui = true;
    TJobResult result;
    TComposedJob job;
    job.Pages = form.ComposeJob(options, jobPath, result);
    if (result.Status != TExitStatus::Done)
        throw EComposeFailed(result.Error, result.Status == TExitStatus::InstallBroken, std::move(result.Warnings));
    job.Code = result.Code;
    job.Document = result.Document;
    job.Skipped = result.Outcome == TOutcome::NotInTable;
    job.Warnings = std::move(result.Warnings);
    return job;
}

int RunBatchCommand(const std::vector<std::string>& argv) {
    TBatchCommandLine cl;
    try {
        cl = TBatchCommandLine::Parse(argv);
    } catch (const std::exception& e) {
        std::cerr << WithFullStop(e.what()) << std::endl;
        return BatchCommandLine;
    }
    cl.Options.Progress = ::isatty(STDERR_FILENO);
    auto isFolder = [](const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    if (!isFolder(cl.Options.Dir)) {
        std::cerr << "作业目录 " << cl.Options.Dir << " 不存在或不是目录." << std::endl;
        return BatchCommandLine;
    }
    if (cl.Options.Output == TBatchOptions::TOutput::PdfDir && !isFolder(cl.Options.OutPath)) {
        std::cerr << "输出目录 " << cl.Options.OutPath << " 不存在或不是目录." << std::endl;
        return BatchCommandLine;
    }
    if (cl.Options.Watch && cl.Options.Output == TBatchOptions::TOutput::PdfDir) {
        // Each PDF arriving in the watched folder would be taken as a new job.
        struct stat in, out;
        if (::stat(cl.Options.Dir.c_str(), &in) == 0 && ::stat(cl.Options.OutPath.c_str(), &out) == 0 &&
            in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
            std::cerr << "输出目录不能是被监视的作业目录 " << cl.Options.Dir << "." << std::endl;
            return BatchCommandLine;
        }
    }

    // The fonts are loaded before the workers are forked, so each of them starts ready.
    TFrmBillPrintQLYF form;
    TTextMeasurer* measurer = nullptr;
    try {
        measurer = &form.Measurer();
        form.MemoText();
        TCompanyProfile::Current();  // a bad profile file stops the run here, not job after job
    } catch (const std::exception& e) {
        std::cerr << WithFullStop(e.what()) << std::endl;
        return BatchInstallation;
    }

    std::unique_ptr<TJobSource> jobs;
    try {
        if (cl.Options.Watch)
            jobs = std::make_unique<TWatchedFolderJobs>(cl.Options.Dir, cl.Options.Shard);
        else
            jobs = std::make_unique<TFolderJobs>(cl.Options.Dir, cl.Options.Shard);
    } catch (const std::exception& e) {
        std::cerr << WithFullStop(e.what()) << std::endl;
        return BatchOutputFailed;
    }
    int status = RunBatch(
        cl.Options, *jobs,
        [&](const std::string& path) { return ComposeBatchJob(form, path, cl.DelimParam, cl.QuoteParam); },
        *measurer);
    if (int sig = BatchStopSignal()) {
        std::cout << std::flush;
        ::signal(sig, SIG_DFL);
        ::raise(sig);
    }
    return status;
}
