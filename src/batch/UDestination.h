// Where a mass run's documents go: a folder of one PDF per job, one combined PDF, a CUPS printer
// (with or without a folder that keeps each printed document's PDF), the customers' mailboxes.
// Each destination has its worker half (what a worker makes of a composed document) and its
// parent half (putting it out in job order); the run only hands out the jobs and commits what
// comes back, in order, through this interface. A destination is a file of its own, made by
// MakeDestination from the run's options.
#pragma once

#include <memory>
#include <string>

#include "../compose/UComposeJob.h"
#include "URunOptions.h"

namespace batchrun {

class TBatchRun;
struct TBatchSlot;
struct TJobAnswer;
struct TWorkContext;

class TDestination {
public:
    virtual ~TDestination() = default;

    // The output as the results name it (a queue, a relay, a folder or a file).
    virtual std::string Name() const = 0;
    // The folder that gets one PDF per job (the output itself, or the printer's copy), "" for none.
    virtual std::string PdfFolder() const { return {}; }
    // True when the run writes one combined file (CombinedFile), put in place when it ends.
    virtual bool WritesCombined() const { return false; }
    virtual std::string CombinedFile() const { return {}; }
    // True when the mail settings (TBatchOptions::Mailer) must be loaded before the run.
    virtual bool NeedsMailer() const { return false; }
    // Checked before the run touches its folder; throws EBatchError when the output is not there.
    virtual void CheckReady() const {}
    // A run that mails and prints (or writes) the others: the destination that takes a document
    // the relay refused (5xx) instead; nullptr when a refused message fails its job.
    virtual const TDestination* Fallback() const { return nullptr; }

    // --- the worker half: a composed document made into what the parent puts out (in the
    // answer's Payload and Output). Throws when the output fails; EOutputNameRefused when the
    // output does not take the job's name.
    virtual void Make(const TWorkContext& context, const std::string& name, TComposedJob& job, TJobAnswer& answer) const = 0;

    // --- the parent half: a document that was composed put out in job order, its journal records
    // written and its job file deleted. False when it must wait (its server is away and the run
    // watches); it stays at the head and is tried again.
    virtual bool Commit(TBatchRun& run, TBatchSlot& slot) const = 0;
};

// The destination the options choose.
std::unique_ptr<TDestination> MakeDestination(const TBatchOptions& options);

// One maker per destination, each in its own file.
std::unique_ptr<TDestination> MakeFolderDestination(const TBatchOptions& options);
std::unique_ptr<TDestination> MakeCombinedDestination(const TBatchOptions& options);
std::unique_ptr<TDestination> MakePrinterDestination(const TBatchOptions& options);
std::unique_ptr<TDestination> MakeMailDestination(const TBatchOptions& options);
// The mailboxes for the customers whose row says email, the printer or folder for the others.
std::unique_ptr<TDestination> MakeMixedDestination(const TBatchOptions& options);

}  // namespace batchrun
