#include "UBatchWorker.h"

#include <unistd.h>

#include <cstring>
#include <exception>

#include "../platform/EInstallError.h"
#include "../platform/TCrashPoint.h"
#include "../platform/TFileDescriptor.h"
#include "../engine/TPageModelCodec.h"
#include "../output/pdf/TPdfWriter.h"
#include "../mail/UMailError.h"

namespace batchrun {

namespace {

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = 0; !from.empty() && (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

void PutString(std::string& out, const std::string& s) {
    auto n = static_cast<std::uint32_t>(s.size());
    out.append(reinterpret_cast<const char*>(&n), 4);
    out += s;
}

std::string GetString(const std::string& in, size_t& at) {
    std::uint32_t n = 0;
    if (at + 4 > in.size()) throw EBatchError("工作进程的回答不完整");
    std::memcpy(&n, in.data() + at, 4);
    at += 4;
    if (n > in.size() - at) throw EBatchError("工作进程的回答不完整");
    std::string s = in.substr(at, n);
    at += n;
    return s;
}

// Writes a finished PDF into the folder of one PDF per job: complete under its name, or absent.
void WritePdfInFolder(const std::string& path, const std::string& pdf) {
    TOutputFile file(path);
    file.Write(pdf.data(), pdf.size());
    file.CheckWrites();
    CrashPoint("pdf-data-written");
    // The folder is made durable by the parent, once for many documents, before it deletes
    // their jobs (and before it prints them).
    file.Commit(false);
    CrashPoint("pdf-renamed");
}

}  // namespace

std::string EncodeJob(const TJobFile& job) {
    std::uint64_t ids[2] = {static_cast<std::uint64_t>(job.Device), static_cast<std::uint64_t>(job.Inode)};
    std::string out(reinterpret_cast<const char*>(ids), sizeof ids);
    return out + job.Name;
}

TJobFile DecodeJob(const std::string& bytes) {
    TJobFile job;
    std::uint64_t ids[2] = {0, 0};
    if (bytes.size() < sizeof ids) return job;
    std::memcpy(ids, bytes.data(), sizeof ids);
    job.Device = static_cast<dev_t>(ids[0]);
    job.Inode = static_cast<ino_t>(ids[1]);
    job.Name = bytes.substr(sizeof ids);
    return job;
}

std::string EncodeAnswer(const TJobAnswer& a) {
    std::string out;
    out += static_cast<char>(a.Status);
    out.append(reinterpret_cast<const char*>(&a.Pages), 4);
    for (const std::string* s : {&a.Code, &a.Document, &a.Error, &a.Output, &a.Payload, &a.MessageId, &a.MailTo})
        PutString(out, *s);
    auto warnings = static_cast<std::uint32_t>(a.Warnings.size());
    out.append(reinterpret_cast<const char*>(&warnings), 4);
    for (const auto& w : a.Warnings) PutString(out, w);
    return out;
}

TJobAnswer DecodeAnswer(const std::string& in) {
    TJobAnswer a;
    if (in.size() < 5 || static_cast<std::uint8_t>(in[0]) > TJobAnswer::Replaced)
        throw EBatchError("工作进程的回答格式不对");
    a.Status = static_cast<TJobAnswer::TStatus>(in[0]);
    std::memcpy(&a.Pages, in.data() + 1, 4);
    size_t at = 5;
    for (std::string* s : {&a.Code, &a.Document, &a.Error, &a.Output, &a.Payload, &a.MessageId, &a.MailTo})
        *s = GetString(in, at);
    std::uint32_t warnings = 0;
    if (at + 4 > in.size()) throw EBatchError("工作进程的回答不完整");
    std::memcpy(&warnings, in.data() + at, 4);
    at += 4;
    for (std::uint32_t i = 0; i < warnings; ++i) a.Warnings.push_back(GetString(in, at));
    return a;
}

std::string WorkOnJob(const TWorkContext& context, const std::string& task) {
    const TBatchOptions& options = context.Options;
    const TJobFile listed = DecodeJob(task);
    const std::string& name = listed.Name;
    TJobAnswer answer;
    TComposedJob job;
    CrashWorkerOn(name);
    // The file that was listed, opened through the folder's descriptor without following a link;
    // it is read through that descriptor, whatever takes its name meanwhile.
    std::string why;
    TJobFolder::TOpenFailure failure;
    const int fd = context.Folder.OpenJob(listed, why, failure);
    if (fd < 0) {
        answer.Status = failure == TJobFolder::TOpenFailure::Gone       ? TJobAnswer::Gone
                        : failure == TJobFolder::TOpenFailure::Replaced ? TJobAnswer::Replaced
                                                                        : TJobAnswer::Failed;
        answer.Error = why;
        return EncodeAnswer(answer);
    }
    TFileDescriptor closer(fd);
    const std::string opened = "/proc/self/fd/" + std::to_string(fd);
    const std::string shown = context.Folder.PathOf(name);
    try {
        // A job whose document could not be given its name fails alone, before any work.
        if (context.HasPdfFolder && name.size() + 4 > context.OutputNameMax)
            throw EComposeFailed("作业文件名有 " + std::to_string(name.size()) + " 字节，加上 .pdf 超过了输出目录 " +
                                     context.PdfFolder + " 允许的 " + std::to_string(context.OutputNameMax) +
                                     " 字节，无法生成它的 PDF 文件名；请换一个短一些的作业文件名",
                                 false);
        job = context.Composer.Compose(opened, context.Request);
        if (job.Failed()) {
            EComposeFailed failed(job.Error, job.Failure == TErrorKind::Installation, std::move(job.Warnings));
            if (job.CodeRead && !job.Document.empty()) failed.Code = job.Code;
            throw failed;
        }
        if (!job.NotInTable() && job.Pages.Pages.empty())
            throw EComposeFailed("文档没有可打印的页面", false, job.Warnings);
    } catch (const EComposeFailed& e) {
        answer.Status = e.Installation ? TJobAnswer::InstallBroken : TJobAnswer::Failed;
        answer.Error = ReplaceAll(e.what(), opened, shown);
        answer.Warnings = e.Warnings;
        answer.Code = e.Code;
        return EncodeAnswer(answer);
    } catch (const EInstallError& e) {
        answer.Status = TJobAnswer::InstallBroken;
        answer.Error = e.what();
        return EncodeAnswer(answer);
    } catch (const std::exception& e) {
        answer.Status = TJobAnswer::Failed;
        answer.Error = ReplaceAll(e.what(), opened, shown);
        return EncodeAnswer(answer);
    }
    answer.Code = job.Code;
    answer.Document = job.Document;
    answer.Warnings = std::move(job.Warnings);
    if (job.NotInTable()) {
        answer.Status = TJobAnswer::Skipped;
        return EncodeAnswer(answer);
    }
    answer.Pages = static_cast<std::uint32_t>(job.Pages.Pages.size());
    try {
        switch (options.Output) {
            case TBatchOptions::TOutput::PdfDir: {
                answer.Output = options.OutPath + "/" + name + ".pdf";
                TOutputFile file(answer.Output);
                TPdfSink sink;
                sink.File = &file;
                try {
                    WritePdfStream(job.Pages, &TPdfSink::Write, &sink, context.Measurer);
                } catch (const std::exception&) {
                    file.CheckWrites();  // a failed write is the cause: its reason is the message
                    throw;
                }
                CrashPoint("pdf-data-written");
                // The folder is made durable by the parent, once for many documents, before it
                // deletes their jobs.
                file.Commit(false);
                CrashPoint("pdf-renamed");
                break;
            }
            case TBatchOptions::TOutput::Printer: {
                TPdfSink sink;
                sink.Text = &answer.Payload;
                WritePdfStream(job.Pages, &TPdfSink::Write, &sink, context.Measurer);
                // Kept as well: the PDF is in its folder before the document goes to CUPS, so a
                // job printed is never without its PDF, whenever the run is killed.
                if (!options.ArchiveDir.empty()) {
                    answer.Output = options.ArchiveDir + "/" + name + ".pdf";
                    WritePdfInFolder(answer.Output, answer.Payload);
                }
                break;
            }
            case TBatchOptions::TOutput::PdfFile: answer.Payload = EncodePageModel(job.Pages); break;
            case TBatchOptions::TOutput::Mail: {
                // The message is made here, the PDF encrypted with its customer's password; the
                // parent only sends it, in job order.
                std::string pdf;
                TPdfSink sink;
                sink.Text = &pdf;
                WritePdfStream(job.Pages, &TPdfSink::Write, &sink, context.Measurer);
                try {
                    TPreparedMail prepared = options.Mailer->Prepare(
                        job.FundAccount,
                        TMailDocument{job.Customer, job.Title.empty() ? job.Document : job.Title, job.Period, std::move(pdf)});
                    answer.Payload = std::move(prepared.Data);
                    answer.MessageId = prepared.MessageId;
                    answer.MailTo = prepared.To;
                } catch (const EMailError& e) {
                    // No row for the account, a flagged row, a password the PDF cannot take:
                    // this customer's document cannot go out.
                    answer.Status = TJobAnswer::Failed;
                    answer.Error = job.FundAccount.empty() ? "文档中没有基金账号，无法确定收件人" : e.what();
                }
                break;
            }
        }
    } catch (const EOutputNameRefused& e) {
        // The folder does not take this name (bytes its file system refuses): the job's fault.
        answer.Status = TJobAnswer::Failed;
        answer.Error = std::string(e.what()) + "；无法生成这个作业的 PDF 文件名";
        answer.Output.clear();
        answer.Payload.clear();
    } catch (const std::exception& e) {
        answer.Status = TJobAnswer::OutputFailed;
        answer.Error = e.what();
        answer.Payload.clear();
    }
    return EncodeAnswer(answer);
}

}  // namespace batchrun
