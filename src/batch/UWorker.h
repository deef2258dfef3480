// The worker's side of a mass run: what a worker process does with one job, and what travels
// between it and the parent (the job handed out, the answer coming back).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../platform/TOutputFile.h"
#include "UJobFolder.h"
#include "URunOptions.h"
#include "UWorkerPool.h"

class TTextMeasurer;

namespace batchrun {

// A job as it travels to a worker: device and inode, the ID its document gets, then the name.
std::string EncodeJob(const TJobFile& job, const std::string& documentId);
TJobFile DecodeJob(const std::string& bytes, std::string& documentId);

// --- a job's answer from its worker -----------------------------------------------------------

struct TJobAnswer {
    // Gone: the job file was deleted before its turn; Replaced: something else took its name
    // after it was listed (a link, another file). Neither is read, moved or deleted.
    enum TStatus : std::uint8_t { Done, Skipped, Failed, OutputFailed, InstallBroken, Gone, Replaced } Status = Done;
    std::string Code, Document, Error, Output, Payload;
    std::string MessageId, MailTo;  // a mailed document: its message (in Payload) and recipient
    // The document's ID, whose document it is (for the ledger), and its archival copy (PDF/A)
    // when the run keeps one.
    std::string DocumentId, FundAccount, Customer, Period, Archival;
    std::uint32_t Pages = 0;
    std::vector<std::string> Warnings;
    // A mailed document in a run that prints (or writes) the others: its PDF as composed, not
    // encrypted, printed instead when the relay refuses the message.
    std::string FallbackPdf = {};
    // Set by the parent only: the relay's answer when it refused the message and the document
    // went the other way.
    std::string MailRefused = {};
    // In the worker only, never sent: the document's file, written but not yet flushed and put
    // in place. The answer goes to the parent at once and the worker's finishing thread puts the
    // file in place meanwhile (WorkOnJob).
    std::shared_ptr<TOutputFile> Unfinished = {};
};

std::string EncodeAnswer(const TJobAnswer& a);
// Throws EBatchError when the bytes are not a whole answer.
TJobAnswer DecodeAnswer(const std::string& in);

// A PDF stream into a file (which buffers it: cairo writes in small pieces) or a string.
struct TPdfSink {
    TOutputFile* File = nullptr;
    std::string* Text = nullptr;

    static bool Write(void* closure, const unsigned char* data, unsigned int length) {
        auto* sink = static_cast<TPdfSink*>(closure);
        if (!sink->Text) return sink->File->Write(data, length);
        sink->Text->append(reinterpret_cast<const char*>(data), length);
        return true;
    }
};

// --- what a worker does with one job ----------------------------------------------------------

// What a worker needs besides the job: the run's options, the job folder's descriptor and the
// longest file name the output folder takes.
class TDestination;

struct TWorkContext {
    const TBatchOptions& Options;
    const TDestination& Destination;  // makes each composed document into what goes out
    TJobComposer& Composer;        // composes the jobs, the records cut by Request
    const TComposeRequest& Request;
    TTextMeasurer& Measurer;
    const TJobFolder& Folder;
    // The folder that gets one PDF per job (--pdf-dir, alone or beside --printer), if any.
    bool HasPdfFolder = false;
    std::string PdfFolder = {};
    size_t OutputNameMax = 255;
};

// The document's PDF signed when the run signs its code (see TBatchOptions::Signer), else as
// it is. Throws ESignError.
std::string SignedIfSigned(const TWorkContext& context, const TComposedJob& job, std::string pdf);
// The job's pages as its signed document shows them: with the company's seal, made into sealed,
// when the run signs its code and has a seal; else the job's own pages, not copied.
const TPageModel& SealedIfSigned(const TWorkContext& context, const TComposedJob& job, TPageModel& sealed);

// Composes the job a task names (EncodeJob) and has the destination put out its document (or
// prepare it for the parent to put out, in job order); returns the answer (EncodeAnswer) and,
// when the document's file is still to be flushed and put in place, that rest of the work.
TWorkerPool::TResult WorkOnJob(const TWorkContext& context, const std::string& task);

}  // namespace batchrun
