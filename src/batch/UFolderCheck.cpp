#include "UFolderCheck.h"

#include <unistd.h>

#include <iostream>

#include "../data/UJsonText.h"
#include "../mail/UMailError.h"
#include "../output/pdf/TPdfWriter.h"
#include "../platform/EInstallError.h"
#include "../platform/TFileDescriptor.h"
#include "../platform/TLog.h"
#include "UDestination.h"
#include "UJobFolder.h"
#include "UJournal.h"
#include "UWorker.h"

namespace {

struct TJobVerdict {
    std::string Job;
    enum { Good, HasFindings, Fails, Skipped } Outcome = Good;
    std::string Document;
    int Pages = 0;
    std::string Error;
    std::vector<std::string> Findings;
};

const char* OutcomeWord(const TJobVerdict& v) {
    switch (v.Outcome) {
        case TJobVerdict::Good: return "ok";
        case TJobVerdict::HasFindings: return "findings";
        case TJobVerdict::Fails: return "fails";
        case TJobVerdict::Skipped: return "skipped";
    }
    return "fails";
}

std::string OneLine(std::string text) {
    text = ValidUtf8(text);
    for (char& c : text)
        if (static_cast<unsigned char>(c) < ' ' || c == 0x7F) c = ' ';
    return text;
}

std::string VerdictLine(const TJobVerdict& v) {
    std::string line = "作业 " + OneLine(v.Job) + "：";
    switch (v.Outcome) {
        case TJobVerdict::Good: line += "可以输出（" + v.Document + "，" + std::to_string(v.Pages) + " 页）"; break;
        case TJobVerdict::Skipped: line += "单据类型不在表中，运行时跳过（删除作业文件，不输出）"; break;
        case TJobVerdict::Fails: line += "会失败：" + OneLine(v.Error); break;
        case TJobVerdict::HasFindings: {
            line += "有 " + std::to_string(v.Findings.size()) + " 个问题（" + v.Document + "，" + std::to_string(v.Pages) + " 页）：";
            for (size_t i = 0; i < v.Findings.size(); ++i) line += (i ? "；" : "") + OneLine(v.Findings[i]);
            break;
        }
    }
    return line;
}

TJobVerdict CheckOne(const TBatchOptions& options, const TJobFolder& folder, const TJobFile& listed, TJobComposer& composer,
                     const TComposeRequest& request, size_t outputNameMax, bool& installBroken) {
    TJobVerdict v;
    v.Job = listed.Name;
    auto fail = [&](const std::string& error) {
        v.Outcome = TJobVerdict::Fails;
        v.Error = error;
        return v;
    };
    std::string why;
    TJobFolder::TOpenFailure failure;
    const int fd = folder.OpenJob(listed, why, failure);
    if (fd < 0) return fail(why);
    TFileDescriptor closer(fd);
    if (outputNameMax && listed.Name.size() + 4 > outputNameMax)
        return fail("作业文件名有 " + std::to_string(listed.Name.size()) + " 字节，加上 .pdf 超过了输出目录允许的 " +
                    std::to_string(outputNameMax) + " 字节，无法生成它的 PDF 文件名");
    TComposedJob job;
    try {
        job = composer.Compose(fd, folder.PathOf(listed.Name), request);
    } catch (const EInstallError& e) {
        installBroken = true;
        return fail(e.what());
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    v.Findings = job.Warnings;
    v.Document = job.Document;
    if (job.Failed()) {
        if (job.Failure == TErrorKind::Installation) installBroken = true;
        return fail(job.Error);
    }
    if (job.NotInTable()) {
        v.Outcome = TJobVerdict::Skipped;
        return v;
    }
    if (job.Pages.Pages.empty()) return fail("文档没有可打印的页面");
    v.Pages = static_cast<int>(job.Pages.Pages.size());
    if (options.Mailer) {
        // The message is made as the run makes it, encrypted with the customer's password, and
        // dropped: no row, a flagged row or a password the PDF cannot take fails the job.
        if (job.FundAccount.empty()) return fail("文档中没有基金账号，无法确定收件人");
        try {
            std::string pdf;
            batchrun::TPdfSink sink;
            sink.Text = &pdf;
            WritePdfStream(job.Pages, &batchrun::TPdfSink::Write, &sink, composer.Measurer());
            options.Mailer->Prepare(job.FundAccount, TMailDocument{job.Customer, job.Title.empty() ? job.Document : job.Title,
                                                                   job.Period, std::move(pdf)});
        } catch (const EMailError& e) {
            return fail(e.what());
        } catch (const EInstallError& e) {
            installBroken = true;
            return fail(e.what());
        } catch (const std::exception& e) {
            return fail(e.what());
        }
    }
    v.Outcome = v.Findings.empty() ? TJobVerdict::Good : TJobVerdict::HasFindings;
    return v;
}

std::string VerdictsJson(const std::string& dir, const std::vector<TJobVerdict>& verdicts, const std::string& relay,
                         const std::string& relayProblem) {
    auto str = [](const std::string& text) { return JsonString(ValidUtf8(text)); };
    std::string out = "{\"folder\": " + str(dir) + ", \"relay\": " + (relay.empty() ? "null" : str(relay)) +
                      ", \"relay_problem\": " + (relayProblem.empty() ? "null" : str(relayProblem)) + ", \"jobs\": [";
    for (size_t i = 0; i < verdicts.size(); ++i) {
        const TJobVerdict& v = verdicts[i];
        out += std::string(i ? ", " : "") + "{\"job\": " + str(v.Job) + ", \"outcome\": \"" + OutcomeWord(v) +
               "\", \"document\": " + (v.Document.empty() ? "null" : str(v.Document)) + ", \"pages\": " +
               std::to_string(v.Pages) + ", \"error\": " + (v.Error.empty() ? "null" : str(v.Error)) + ", \"findings\": [";
        for (size_t k = 0; k < v.Findings.size(); ++k) out += (k ? ", " : "") + str(v.Findings[k]);
        out += "]}";
    }
    return out + "]}\n";
}

}  // namespace

int CheckFolder(const TBatchOptions& options, TJobComposer& composer, const TComposeRequest& request) {
    std::vector<TJobVerdict> verdicts;
    std::string relay, relayProblem;
    bool installBroken = false;
    try {
        const auto destination = batchrun::MakeDestination(options);
        destination->CheckReady();
        size_t outputNameMax = 0;
        if (const std::string out = destination->PdfFolder(); !out.empty()) {
            const long nameMax = ::pathconf(out.c_str(), _PC_NAME_MAX);
            outputNameMax = nameMax > 0 ? static_cast<size_t>(nameMax) : 255;
        }
        if (options.Mailer) {
            relay = options.Mailer->RelayUrl();
            const TSmtpResult probe = options.Mailer->ProbeRelay();
            if (probe.Outcome != TSmtpOutcome::Accepted) relayProblem = probe.Reason;
            else WriteLog(TLogPriority::Info, probe.Reason);
        }
        const TJobFolder folder(options.Dir);
        // What a killed run left is finished first by a real run, without output for the
        // documents already out: the dry run does not read it, and says so.
        for (const std::string& journal : ListJournalNames(folder.Fd(), options.Dir))
            WriteLog(TLogPriority::Warning, "警告：作业目录中有上次运行留下的日志 " + journal +
                                                "：真正运行时先处理其中未完成的记录（已输出的文档不再输出），试运行没有看它");
        for (const TJobFile& job : ListJobFiles(options.Dir))
            if (options.Shard.Takes(job.Name))
                verdicts.push_back(CheckOne(options, folder, job, composer, request, outputNameMax, installBroken));
    } catch (const std::exception& e) {
        WriteLog(TLogPriority::Err, ErrorText(e.what()));
        return ExitStatusOf(TErrorKind::Output);
    }
    size_t fails = 0, findings = 0;
    for (const auto& v : verdicts) {
        fails += v.Outcome == TJobVerdict::Fails;
        findings += v.Outcome == TJobVerdict::HasFindings;
    }
    if (options.Json) {
        std::cout << VerdictsJson(options.Dir, verdicts, relay, relayProblem);
    } else {
        for (const auto& v : verdicts) std::cout << VerdictLine(v) << "\n";
    }
    std::cout << std::flush;
    if (!relayProblem.empty()) WriteLog(TLogPriority::Err, ErrorText(relayProblem + "：运行时不会发送任何邮件，作业都会保留"));
    WriteLog(fails || findings ? TLogPriority::Warning : TLogPriority::Info,
             "试运行：" + std::to_string(verdicts.size()) + " 个作业，" + std::to_string(fails) + " 个会失败，" +
                 std::to_string(findings) + " 个有问题；没有输出、发送、移动或记录任何东西");
    if (installBroken) return ExitStatusOf(TErrorKind::Installation);
    if (!relayProblem.empty()) return ExitStatusOf(TErrorKind::Output);
    return fails || findings ? 1 : 0;
}
