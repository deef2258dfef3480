#include "UWorker.h"

#include <unistd.h>

#include <cstring>
#include <ctime>
#include <exception>
#include <initializer_list>

#include "../platform/EInstallError.h"
#include "../platform/TCrashPoint.h"
#include "UDestination.h"
#include "../compose/UPageMarks.h"
#include "../output/pdf/TPdfWriter.h"
#include "../output/sign/TDocumentSigner.h"
#include "../report/USeal.h"
#include "../platform/TFileDescriptor.h"

namespace batchrun {

namespace {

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

// A job's answer once putting out its document failed with the exception in flight.
void AnswerFailure(TJobAnswer& answer) {
    try {
        throw;
    } catch (const EOutputNameRefused& e) {
        // The folder does not take this name (bytes its file system refuses): the job's fault.
        answer.Status = TJobAnswer::Failed;
        answer.Error = std::string(e.what()) + "；无法生成这个作业的 PDF 文件名";
        answer.Output.clear();
    } catch (const EInstallError& e) {
        answer.Status = TJobAnswer::InstallBroken;
        answer.Error = e.what();
    } catch (const std::exception& e) {
        answer.Status = TJobAnswer::OutputFailed;
        answer.Error = e.what();
    }
    answer.Payload.clear();
    answer.Archival.clear();
    answer.Unfinished.reset();
}

// The finishing thread's count of the files it put in place, and how many of them the last
// flush of their folder covered (only that thread reads or writes them).
std::uint64_t FilesInPlace = 0, FilesSynced = 0;

// The answer of a job whose file is written, and the rest of its work: the file flushed and put
// in place, then the folder made durable, once for the files put in place together, so that the
// parent may delete their jobs as soon as it hears. The file's flush starts first, with those of
// the files answered just before it.
TWorkerPool::TResult AnswerAndFinish(TJobAnswer written, const std::string& name) {
    TWorkerPool::TResult result;
    result.Answer = EncodeAnswer(written);
    std::shared_ptr<TOutputFile> file = std::move(written.Unfinished);
    auto answer = std::make_shared<TJobAnswer>(std::move(written));
    auto inPlaceAs = std::make_shared<std::uint64_t>(0);  // its number among the files put in place
    auto failed = [answer] {
        AnswerFailure(*answer);
        return EncodeAnswer(*answer);
    };
    result.Start = [file] { file->StartFlush(); };
    result.Finish = [file, name, inPlaceAs, failed]() -> std::string {
        CrashPoint("pdf-answered");
        CrashWorkerFinishing(name);
        try {
            file->Commit(false);
        } catch (...) {
            return failed();
        }
        *inPlaceAs = ++FilesInPlace;
        CrashPoint("pdf-renamed");
        return {};
    };
    result.Seal = [inPlaceAs, failed, folder = FolderOf(answer->Output)]() -> std::string {
        if (FilesSynced >= *inPlaceAs) return {};
        const std::uint64_t upTo = FilesInPlace;
        try {
            SyncFolder(folder);
        } catch (...) {
            return failed();
        }
        FilesSynced = upTo;
        return {};
    };
    return result;
}

}  // namespace

std::string EncodeJob(const TJobFile& job, const std::string& documentId) {
    std::uint64_t ids[2] = {static_cast<std::uint64_t>(job.Device), static_cast<std::uint64_t>(job.Inode)};
    std::string out(reinterpret_cast<const char*>(ids), sizeof ids);
    PutString(out, documentId);
    return out + job.Name;
}

TJobFile DecodeJob(const std::string& bytes, std::string& documentId) {
    TJobFile job;
    std::uint64_t ids[2] = {0, 0};
    if (bytes.size() < sizeof ids) return job;
    std::memcpy(ids, bytes.data(), sizeof ids);
    job.Device = static_cast<dev_t>(ids[0]);
    job.Inode = static_cast<ino_t>(ids[1]);
    size_t at = sizeof ids;
    documentId = GetString(bytes, at);
    job.Name = bytes.substr(at);
    return job;
}

std::string EncodeAnswer(const TJobAnswer& a) {
    const std::initializer_list<const std::string*> fields = {&a.Code,      &a.Document,    &a.Error,    &a.Output,
                                                               &a.Payload,   &a.MessageId,   &a.MailTo,   &a.DocumentId,
                                                               &a.FundAccount, &a.Customer, &a.Period,   &a.Archival,
                                                               &a.FallbackPdf};
    // Its size known first, the answer is written in one piece: a payload is copied once.
    size_t size = 1 + 4 + 4;
    for (const std::string* s : fields) size += 4 + s->size();
    for (const auto& w : a.Warnings) size += 4 + w.size();
    std::string out;
    out.reserve(size);
    out += static_cast<char>(a.Status);
    out.append(reinterpret_cast<const char*>(&a.Pages), 4);
    for (const std::string* s : fields) PutString(out, *s);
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
    for (std::string* s : {&a.Code, &a.Document, &a.Error, &a.Output, &a.Payload, &a.MessageId, &a.MailTo,
                          &a.DocumentId, &a.FundAccount, &a.Customer, &a.Period, &a.Archival, &a.FallbackPdf})
        *s = GetString(in, at);
    std::uint32_t warnings = 0;
    if (at + 4 > in.size()) throw EBatchError("工作进程的回答不完整");
    std::memcpy(&warnings, in.data() + at, 4);
    at += 4;
    for (std::uint32_t i = 0; i < warnings; ++i) a.Warnings.push_back(GetString(in, at));
    return a;
}

std::string SignedIfSigned(const TWorkContext& context, const TComposedJob& job, std::string pdf) {
    const TDocumentSigner* signer = context.Options.Signer.get();
    return signer ? signer->SignIfSigned(job.Code, std::move(pdf), std::time(nullptr)) : pdf;
}

const TPageModel& SealedIfSigned(const TWorkContext& context, const TComposedJob& job, TPageModel& sealed) {
    const TDocumentSigner* signer = context.Options.Signer.get();
    if (!signer || !signer->Signs(job.Code) || !context.Options.Seal) return job.Pages;
    sealed = SealedPages(job.Pages, context.Options.Seal, context.Options.SealSize);
    return sealed;
}

TWorkerPool::TResult WorkOnJob(const TWorkContext& context, const std::string& task) {
    std::string documentId;
    const TJobFile listed = DecodeJob(task, documentId);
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
    const std::string shown = context.Folder.PathOf(name);
    auto refuse = [&](TJobAnswer::TStatus status, const std::string& error) {
        answer.Status = status;
        answer.Error = error;
        return EncodeAnswer(answer);
    };
    // A job whose document could not be given its name fails alone, before any work.
    if (context.HasPdfFolder && name.size() + 4 > context.OutputNameMax)
        return refuse(TJobAnswer::Failed, "作业文件名有 " + std::to_string(name.size()) + " 字节，加上 .pdf 超过了输出目录 " +
                                              context.PdfFolder + " 允许的 " + std::to_string(context.OutputNameMax) +
                                              " 字节，无法生成它的 PDF 文件名；请换一个短一些的作业文件名");
    try {
        job = context.Composer.Compose(fd, shown, context.Request);
    } catch (const EInstallError& e) {
        return refuse(TJobAnswer::InstallBroken, e.what());
    } catch (const std::exception& e) {
        return refuse(TJobAnswer::Failed, e.what());
    }
    if (job.Failed()) {
        answer.Warnings = std::move(job.Warnings);
        if (job.CodeRead && !job.Document.empty()) answer.Code = job.Code;
        return refuse(job.Failure == TErrorKind::Installation ? TJobAnswer::InstallBroken : TJobAnswer::Failed,
                      job.Error);
    }
    if (!job.NotInTable() && job.Pages.Pages.empty()) {
        answer.Warnings = job.Warnings;
        return refuse(TJobAnswer::Failed, "文档没有可打印的页面");
    }
    answer.Code = job.Code;
    answer.Document = job.Document;
    answer.Warnings = std::move(job.Warnings);
    if (job.NotInTable()) {
        answer.Status = TJobAnswer::Skipped;
        return EncodeAnswer(answer);
    }
    answer.Pages = static_cast<std::uint32_t>(job.Pages.Pages.size());
    // What the record needs: the document's ID in its PDF, whose document it is, and its
    // archival copy when the run keeps one.
    answer.DocumentId = documentId;
    job.Pages.Info.DocumentId = documentId;
    answer.FundAccount = job.FundAccount;
    answer.Customer = job.Customer;
    answer.Period = job.Period;
    try {
        // Every sheet says which document and page it is, in every copy of it.
        MarkPages(job.Pages, context.Options.PageMarks.value_or(TPageMarks::None), context.Measurer);
        if (!context.Options.Record.Archive.empty()) {
            TPdfOptions archival;
            archival.Archival = true;
            TPageModel sealed;
            answer.Archival =
                SignedIfSigned(context, job, PdfBytes(SealedIfSigned(context, job, sealed), context.Measurer, archival));
        }
        context.Destination.Make(context, name, job, answer);
    } catch (const std::exception&) {
        AnswerFailure(answer);
    }
    if (answer.Unfinished) return AnswerAndFinish(std::move(answer), name);
    return {EncodeAnswer(answer)};
}

}  // namespace batchrun
