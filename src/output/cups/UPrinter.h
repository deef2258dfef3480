// Printing through CUPS: the page model painted into a PDF stream and sent to a queue.
#pragma once

#include <functional>
#include <string>

#include "../../engine/TEngineError.h"
#include "../../engine/TPageModel.h"

class TTextMeasurer;

// The CUPS server did not answer at all (not running, or not reachable at its address): nothing
// was printed, and the same request may succeed once the server is back.
class ECupsUnreachable : public EEngineError {
public:
    ECupsUnreachable(const std::string& message, std::string server)
        : EEngineError(message), Server(std::move(server)) {}
    ~ECupsUnreachable() override;
    std::string Server;  // the server's address as libcups has it (a host name or a socket)
};

struct TPrintRequest {
    std::string Queue;     // "name" or "name/instance"; empty: the default destination
    std::string JobTitle;  // the CUPS job's name
    int Copies = 1;
    // A mark the job carries (its job attribute billprint-job-mark), so that a run that never
    // heard the job's id can find it again (CancelUnsentCupsJobs); "" for none.
    std::string Mark = {};
    bool TwoSided = false;  // duplex, turned on the long edge
};

// What CUPS made of the request.
struct TPrintReceipt {
    int JobId = 0;
    std::string Queue;     // the queue that took the job (the default destination's name too)
    std::string Instance;  // its instance, empty for none
};

// Prints on the requested queue: A4, the copies asked for, one- or two-sided, print-scaling=none, no
// dialog, streamed (no temporary file). Returns once the whole document has been handed to the
// server. Throws ECupsUnreachable when the server does not answer, EEngineError with CUPS's own reason when there is no destination or the job is
// refused or fails (a job that was created but could not be completed is cancelled first), and
// EInstallError when the CUPS module cannot be loaded.
TPrintReceipt PrintThroughCups(const TPageModel& model, const TPrintRequest& request, TTextMeasurer& measurer);

// A finished PDF document printed as one CUPS job, with the same job options as above.
// onCreated is called with the job id as soon as the job exists and before its document is
// sent, so the caller can record it; once this returns, CUPS has accepted the whole document.
// Throws EEngineError as PrintThroughCups does (the job is then cancelled).
TPrintReceipt PrintPdfThroughCups(const std::string& pdf, const TPrintRequest& request,
                                  const std::function<void(int jobId)>& onCreated);

// What became of a CUPS job whose submission was interrupted.
enum class TCupsJobFate {
    Accepted,     // its document reached the server: it prints (or printed, or was cancelled after)
    NotAccepted,  // it is still waiting for its document or was given up without one
    Unknown,      // the server does not know it, or cannot be asked
};
// Throws ECupsUnreachable when the server does not answer.
TCupsJobFate CupsJobFate(int jobId, std::string* detail);
// Cancels a job that is still waiting for its document; errors are ignored.
void CancelCupsJob(int jobId);
// Cancels this user's unfinished jobs that carry the mark and never got their document. Returns
// Accepted when a job with the mark has its document (it is left alone), NotAccepted otherwise
// (none found, or those found cancelled), Unknown when the server refuses to say (detail says
// why). Throws ECupsUnreachable when the server does not answer.
TCupsJobFate CancelUnsentCupsJobs(const std::string& mark, std::string* detail);
