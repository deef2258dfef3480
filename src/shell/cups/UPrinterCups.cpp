// The CUPS side of printing, built as a module of its own (billprint-cups.so) that the program
// loads only when it prints, so a PDF run does not load libcups and what it pulls in.
#include "UPrinterCups.h"

#include <cups/cups.h>

#include <exception>

#include "../../engine/TEngineError.h"
#include "../../engine/TPainter.h"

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

// No destination at all because the server did not answer: that is the reason to report.
void ThrowIfServerUnreachable(const TDestList& dests) {
    ipp_status_t status = cupsLastError();
    if (dests.Size() == 0 && (status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE || status == IPP_STATUS_ERROR_INTERNAL))
        throw EEngineError("打印失败：无法连接打印服务 CUPS（" + std::string(cupsServer()) + "）：" + CupsReason());
}

bool WriteToCups(void*, const unsigned char* data, unsigned int length) {
    return cupsWriteRequestData(CUPS_HTTP_DEFAULT, reinterpret_cast<const char*>(data), length) ==
           HTTP_STATUS_CONTINUE;
}

}  // namespace

void BillPrintCupsPrint(const TPageModel& model, const TPrintRequest& request, TTextMeasurer& measurer,
                        TPrintReceipt& receipt) {
    const std::string& queue = request.Queue;
    const std::string& jobTitle = request.JobTitle;
    // A print that would produce no paper is a failure, never a quiet success.
    if (model.Pages.empty()) throw EEngineError("打印失败：文档没有可打印的页面");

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
            throw EEngineError("打印失败：找不到打印队列“" + queue + "”");
        }
    }
    const std::string printer = dest->name;
    const std::string title = jobTitle.empty() ? std::string("单封打印") : jobTitle;

    // Ours first, then the destination's own defaults (an instance's saved options among them)
    // for everything we do not set: the page must come out at 100 % on A4, once, one-sided.
    TOptions options;
    options.Set("media", "iso_a4_210x297mm");
    options.Set("copies", std::to_string(request.Copies < 1 ? 1 : request.Copies).c_str());
    options.Set("sides", "one-sided");
    options.Set("print-scaling", "none");
    options.Set("fit-to-page", "false");
    for (int i = 0; i < dest->num_options; ++i)
        options.SetIfMissing(dest->options[i].name, dest->options[i].value);

    int jobId = cupsCreateJob(CUPS_HTTP_DEFAULT, printer.c_str(), title.c_str(), options.Size(), options.Data());
    if (jobId <= 0)
        throw EEngineError("打印失败：打印机“" + printer + "”拒绝了打印任务：" + CupsReason());

    // From here on a job exists: whatever goes wrong, it is cancelled so that no half document prints.
    auto fail = [&](const std::string& what) {
        std::string message = "打印失败：" + what;
        cupsCancelJob2(CUPS_HTTP_DEFAULT, printer.c_str(), jobId, 0);
        throw EEngineError(message);
    };

    if (cupsStartDocument(CUPS_HTTP_DEFAULT, printer.c_str(), jobId, title.c_str(), CUPS_FORMAT_PDF, 1) !=
        HTTP_STATUS_CONTINUE)
        fail("无法向打印机“" + printer + "”发送文档：" + CupsReason());

    try {
        WritePdfStream(model, &WriteToCups, nullptr, measurer);
    } catch (const std::exception& e) {
        std::string reason = e.what();
        cupsFinishDocument(CUPS_HTTP_DEFAULT, printer.c_str());  // ends the request; the job is cancelled
        fail("向打印机“" + printer + "”发送文档时出错：" + reason);
    }

    if (cupsFinishDocument(CUPS_HTTP_DEFAULT, printer.c_str()) > IPP_STATUS_OK_CONFLICTING)
        fail("打印机“" + printer + "”没有接受文档：" + CupsReason());
    receipt.JobId = jobId;
    receipt.Queue = printer;
    receipt.Instance = dest->instance ? dest->instance : "";
}
