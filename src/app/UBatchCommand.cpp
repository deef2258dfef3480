#include "UBatchCommand.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <memory>

#include "../bills/UBillTypes.h"
#include "../data/UBillPrintError.h"
#include "../data/UBillPrintStorage.h"
#include "../data/UJobFile.h"
#include "../data/UJobText.h"
#include "../engine/TEngineError.h"
#include "../engine/TMemoText.h"
#include "../engine/TTextMeasurer.h"
#include "../report/UBillReport.h"
#include "../report/UCompanyProfile.h"
#include "../shell/UMessage.h"
#include "UBillPrintQLYF.h"

TBatchCommandLine TBatchCommandLine::Parse(const std::vector<std::string>& argv) {
    TBatchCommandLine cl;
    size_t i = 1;  // argv[0] is "--batch"
    std::vector<std::string> positional;
    for (; i < argv.size() && positional.size() < 3 && argv[i].rfind("--", 0) != 0; ++i) positional.push_back(argv[i]);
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
        } else if (a == "--no-gui") {
            // A mass run never opens a window.
        } else {
            throw EBillPrintError("无法识别的参数：" + a + "（billprint --help 列出全部参数）");
        }
    }
    if (pdfFile + pdfDir + printer > 1) throw EBillPrintError("--pdf、--pdf-dir 和 --printer 只能选一个");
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
    if (result.Status != TExitStatus::Done) throw EBillPrintError(result.Error);
    job.Code = result.Code;
    job.Document = result.Document;
    job.Skipped = result.Outcome == TOutcome::NotInTable;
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

    TFolderJobs jobs(cl.Options.Dir, cl.Options.Shard);
    int status = RunBatch(
        cl.Options, jobs,
        [&](const std::string& path) { return ComposeBatchJob(form, path, cl.DelimParam, cl.QuoteParam); },
        *measurer);
    if (int sig = BatchStopSignal()) {
        std::cout << std::flush;
        ::signal(sig, SIG_DFL);
        ::raise(sig);
    }
    return status;
}
