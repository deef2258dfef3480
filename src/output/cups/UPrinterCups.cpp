// The CUPS side of printing, built as a module of its own (billprint-cups.so) that the program
// loads only when it prints, so a PDF run does not load libcups and what it pulls in.
#include "UPrinterCups.h"

#include <cups/cups.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "../../engine/TEngineError.h"
#include "../pdf/TPdfWriter.h"

namespace {

// The destinations known to the CUPS server, freed on every way out.
class TDestList {
public:
    TDestList() { Count = cupsGetDests2(CUPS_HTTP_DEFAULT, &Dests); }
    ~TDestList() { cupsFreeDests(Count, Dests); }
    TDestList(const TDestList&) = delete;
    TDestList& operator=(const TDestList&) = delete;

    cups_dest_t* Find(const char* name, const char* instance) const {
        return cupsGetDest(name, instance, Count, Dests);
    }
    int Size() const { return Count; }

private:
    cups_dest_t* Dests = nullptr;
    int Count = 0;
};

// Job options, freed on every way out.
class TOptions {
public:
    ~TOptions() { cupsFreeOptions(Count, List); }
    void Set(const char* name, const char* value) { Count = cupsAddOption(name, value, Count, &List); }
    void SetIfMissing(const char* name, const char* value) {
        if (!cupsGetOption(name, Count, List)) Set(name, value);
    }
    int Size() const { return Count; }
    cups_option_t* Data() const { return List; }

private:
    cups_option_t* List = nullptr;
    int Count = 0;
};

std::string CupsReason() {
    const char* reason = cupsLastErrorString();
    return reason && *reason ? reason : "未知原因";
}

// The server did not answer: libcups's reason then describes the socket ("Bad file descriptor"),
// not the cause, so the message says what an operator looks at.
[[noreturn]] void ThrowUnreachable() {
    const std::string server = cupsServer();
    throw ECupsUnreachable("打印失败：CUPS 打印服务器（" + server + "）没有运行或无法连接；请确认 cupsd 在运行，" +
                               "且 CUPS_SERVER 或 client.conf 指向正确的地址",
                           server);
}

// No destination at all because the server did not answer: that is the reason to report.
void ThrowIfServerUnreachable(const TDestList& dests) {
    ipp_status_t status = cupsLastError();
    if (dests.Size() == 0 && (status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE || status == IPP_STATUS_ERROR_INTERNAL))
        ThrowUnreachable();
}

bool WriteToCups(void*, const unsigned char* data, unsigned int length) {
    return cupsWriteRequestData(CUPS_HTTP_DEFAULT, reinterpret_cast<const char*>(data), length) ==
           HTTP_STATUS_CONTINUE;
}

// Sends one document as one job. sendDocument writes the PDF through WriteToCups and throws on
// failure; onCreated (when given) hears the job id before the document goes. Returns once CUPS
// has accepted the whole document.
TPrintReceipt Submit(const TPrintRequest& request, const std::function<void()>& sendDocument,
                     const std::function<void(int)>& onCreated) {
    const std::string& queue = request.Queue;
    const std::string& jobTitle = request.JobTitle;
    TDestList dests;
    cups_dest_t* dest = nullptr;
    if (queue.empty()) {
        dest = dests.Find(nullptr, nullptr);
        if (!dest) {
            ThrowIfServerUnreachable(dests);
            throw EEngineError("打印失败：没有默认打印机。请在 CUPS 中设置默认打印机，或用 --printer 指定打印队列");
        }
    } else {
        std::string name = queue, instance;
        if (auto slash = queue.find('/'); slash != std::string::npos) {
            name = queue.substr(0, slash);
            instance = queue.substr(slash + 1);
        }
        dest = dests.Find(name.c_str(), instance.empty() ? nullptr : instance.c_str());
        if (!dest) {
            ThrowIfServerUnreachable(dests);
            throw EEngineError("打印失败：找不到打印队列 " + queue);
        }
    }
    const std::string printer = dest->name;
    const std::string title = jobTitle.empty() ? std::string("单封打印") : jobTitle;

    // Ours first, then the destination's own defaults (an instance's saved options among them)
    // for everything we do not set: the page must come out at 100 % on A4, once, on one side of
    // the sheet or (asked for) on both, turned on the long edge.
    TOptions options;
    options.Set("media", "iso_a4_210x297mm");
    options.Set("copies", std::to_string(request.Copies < 1 ? 1 : request.Copies).c_str());
    options.Set("sides", request.TwoSided ? "two-sided-long-edge" : "one-sided");
    options.Set("print-scaling", "none");
    options.Set("fit-to-page", "false");
    for (int i = 0; i < dest->num_options; ++i)
        options.SetIfMissing(dest->options[i].name, dest->options[i].value);
    if (!request.Mark.empty()) options.Set("billprint-job-mark", request.Mark.c_str());

    int jobId = cupsCreateJob(CUPS_HTTP_DEFAULT, printer.c_str(), title.c_str(), options.Size(), options.Data());
    if (jobId <= 0 && cupsLastError() == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE) ThrowUnreachable();
    if (jobId <= 0)
        throw EEngineError("打印失败：打印机 " + printer + " 拒绝了打印任务：" + CupsReason());

    // From here on a job exists: whatever goes wrong, it is cancelled so that no half document prints.
    auto fail = [&](const std::string& what) {
        std::string message = "打印失败：" + what;
        cupsCancelJob2(CUPS_HTTP_DEFAULT, printer.c_str(), jobId, 0);
        throw EEngineError(message);
    };
    if (onCreated) {
        try {
            onCreated(jobId);
        } catch (const std::exception& e) {
            fail(e.what());
        }
    }

    if (cupsStartDocument(CUPS_HTTP_DEFAULT, printer.c_str(), jobId, title.c_str(), CUPS_FORMAT_PDF, 1) !=
        HTTP_STATUS_CONTINUE)
        fail("无法向打印机 " + printer + " 发送文档：" + CupsReason());

    try {
        sendDocument();
    } catch (const std::exception& e) {
        std::string reason = e.what();
        cupsFinishDocument(CUPS_HTTP_DEFAULT, printer.c_str());  // ends the request; the job is cancelled
        fail("向打印机 " + printer + " 发送文档时出错：" + reason);
    }

    if (cupsFinishDocument(CUPS_HTTP_DEFAULT, printer.c_str()) > IPP_STATUS_OK_CONFLICTING)
        fail("打印机 " + printer + " 没有接受文档：" + CupsReason());
    TPrintReceipt receipt;
    receipt.JobId = jobId;
    receipt.Queue = printer;
    receipt.Instance = dest->instance ? dest->instance : "";
    return receipt;
}

// A request about one job of ours.
ipp_t* JobRequest(ipp_op_t operation, int jobId) {
    ipp_t* request = ippNewRequest(operation);
    char uri[256];
    std::snprintf(uri, sizeof uri, "ipp://localhost/jobs/%d", jobId);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    return request;
}

}  // namespace

void BillPrintCupsPrint(const TPageModel& model, const TPrintRequest& request, TTextMeasurer& measurer,
                        TPrintReceipt& receipt) {
    // A print that would produce no paper is a failure, never a quiet success.
    if (model.Pages.empty()) throw EEngineError("打印失败：文档没有可打印的页面");
    receipt = Submit(request, [&] { WritePdfStream(model, &WriteToCups, nullptr, measurer); }, {});
}

void BillPrintCupsPrintPdf(const std::string& pdf, const TPrintRequest& request,
                           const std::function<void(int)>& onCreated, TPrintReceipt& receipt) {
    if (pdf.empty()) throw EEngineError("打印失败：文档没有可打印的页面");
    receipt = Submit(
        request,
        [&] {
            // In pieces, as the stream of a composed document goes.
            for (size_t at = 0; at < pdf.size(); at += 65536) {
                size_t n = std::min<size_t>(65536, pdf.size() - at);
                if (!WriteToCups(nullptr, reinterpret_cast<const unsigned char*>(pdf.data() + at),
                                 static_cast<unsigned int>(n)))
                    throw EEngineError(CupsReason());
            }
        },
        onCreated);
}

TCupsJobFate BillPrintCupsJobFate(int jobId, std::string* detail) {
    ipp_t* request = JobRequest(IPP_OP_GET_JOB_ATTRIBUTES, jobId);
    static const char* const wanted[] = {"job-state", "job-state-reasons", "number-of-documents"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, wanted);
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/jobs/");
    // A server that does not answer cannot say what became of the job: ask again later.
    if (!response && cupsLastError() == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE) ThrowUnreachable();
    if (!response || ippGetStatusCode(response) > IPP_STATUS_OK_CONFLICTING) {
        if (detail) *detail = CupsReason();
        ippDelete(response);
        return TCupsJobFate::Unknown;
    }
    int state = 0, documents = -1;
    bool incoming = false;
    if (ipp_attribute_t* a = ippFindAttribute(response, "job-state", IPP_TAG_ENUM)) state = ippGetInteger(a, 0);
    if (ipp_attribute_t* a = ippFindAttribute(response, "number-of-documents", IPP_TAG_INTEGER))
        documents = ippGetInteger(a, 0);
    if (ipp_attribute_t* a = ippFindAttribute(response, "job-state-reasons", IPP_TAG_KEYWORD))
        for (int i = 0; i < ippGetCount(a); ++i)
            incoming = incoming || std::string(ippGetString(a, i, nullptr)) == "job-incoming";
    ippDelete(response);
    if (detail) *detail = "job-state " + std::to_string(state) + ", documents " + std::to_string(documents);
    if (documents > 0 || state == IPP_JSTATE_COMPLETED) return TCupsJobFate::Accepted;
    if (documents == 0 || incoming) return TCupsJobFate::NotAccepted;
    // The server did not say how many documents the job has: only a job that was released to
    // print had one.
    if (state == IPP_JSTATE_PENDING || state == IPP_JSTATE_PROCESSING || state == IPP_JSTATE_STOPPED)
        return TCupsJobFate::Accepted;
    return TCupsJobFate::Unknown;
}

void BillPrintCupsCancel(int jobId) {
    ipp_t* request = JobRequest(IPP_OP_CANCEL_JOB, jobId);
    ippDelete(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/jobs/"));
}

TCupsJobFate BillPrintCupsCancelUnsent(const std::string& mark, std::string* detail) {
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddBoolean(request, IPP_TAG_OPERATION, "my-jobs", 1);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
    static const char* const wanted[] = {"job-id", "billprint-job-mark", "number-of-documents"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, wanted);
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    if (!response && cupsLastError() == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE) ThrowUnreachable();
    if (!response || ippGetStatusCode(response) > IPP_STATUS_OK_CONFLICTING) {
        // No job at all is an answer too.
        const bool none = response && ippGetStatusCode(response) == IPP_STATUS_ERROR_NOT_FOUND;
        if (detail) *detail = CupsReason();
        ippDelete(response);
        return none ? TCupsJobFate::NotAccepted : TCupsJobFate::Unknown;
    }
    // The jobs come as groups of attributes, one group per job.
    std::vector<int> unsent;
    bool sent = false;
    int jobId = 0, documents = -1;
    std::string jobMark;
    auto endOfJob = [&] {
        if (jobId > 0 && jobMark == mark) {
            if (documents > 0)
                sent = true;
            else
                unsent.push_back(jobId);
        }
        jobId = 0;
        documents = -1;
        jobMark.clear();
    };
    for (ipp_attribute_t* a = ippFirstAttribute(response); a; a = ippNextAttribute(response)) {
        const char* name = ippGetName(a);
        if (!name) {
            endOfJob();
            continue;
        }
        const std::string n = name;
        if (n == "job-id" && ippGetValueTag(a) == IPP_TAG_INTEGER) jobId = ippGetInteger(a, 0);
        if (n == "number-of-documents" && ippGetValueTag(a) == IPP_TAG_INTEGER) documents = ippGetInteger(a, 0);
        if (n == "billprint-job-mark" && ippGetString(a, 0, nullptr)) jobMark = ippGetString(a, 0, nullptr);
    }
    endOfJob();
    ippDelete(response);
    for (int id : unsent) BillPrintCupsCancel(id);
    if (detail) *detail = std::to_string(unsent.size()) + " 个没有文档的作业已取消";
    return sent ? TCupsJobFate::Accepted : TCupsJobFate::NotAccepted;
}
