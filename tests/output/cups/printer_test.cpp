// Printing through CUPS, on pages composed here, against the server of tests/shell/services.sh.
#include <cups/cups.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "PdfProbe.h"
#include "ShellTestSupport.h"
#include "TestSupport.h"
#include "engine/TEngineError.h"
#include "engine/TTextMeasurer.h"
#include "output/pdf/TPdfWriter.h"
#include "output/cups/UPrinter.h"
#include "output/pdftools/TReprint.h"
#include "BatchTestSupport.h"
#include "compose/UComposeJob.h"

using namespace shelltest;

namespace {

// Points libcups at another server for the life of the object.
class TCupsServer {
public:
    explicit TCupsServer(const std::string& server) { cupsSetServer(server.c_str()); }
    ~TCupsServer() { cupsSetServer(nullptr); }
};

const std::string kFailingTitle = "billprint test of a failing print";

std::string PrintError(const TPageModel& model, const std::string& queue) {
    TTextMeasurer measurer;
    try {
        PrintThroughCups(model, TPrintRequest{queue, kFailingTitle, 1}, measurer);
    } catch (const EEngineError& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(PrintThroughCups, SendsEveryPageToTheDefaultQueueOnA4At100Percent) {
    NEED_CUPS();
    TServicesLock lock;
    TTextMeasurer measurer;
    TPageModel model = MarkedPages(3);
    const std::string title = "billprint test " + std::to_string(::getpid());

    const int before = NewestJobId();
    const int job = PrintThroughCups(model, TPrintRequest{"", title, 1}, measurer).JobId;
    ASSERT_GT(job, before);

    auto attributes = JobAttributes(job);
    EXPECT_EQ(attributes["job-name"], title);
    EXPECT_EQ(attributes["job-printer-uri"].substr(attributes["job-printer-uri"].rfind('/') + 1), Services().Queue);
    EXPECT_EQ(attributes["media"], "iso_a4_210x297mm");
    EXPECT_EQ(attributes["copies"], "1");
    EXPECT_EQ(attributes["sides"], "one-sided");
    EXPECT_EQ(attributes["print-scaling"], "none");
    EXPECT_EQ(attributes["fit-to-page"], "false");

    const std::string printed = WaitForJobPdf(job);
    ASSERT_FALSE(printed.empty()) << "the queue wrote no PDF for job " << job;
    std::string dir = testsupport::TempDir("printer-a4");
    std::string direct = dir + "/direct.pdf";
    WritePdfFile(model, direct, measurer);

    TPdfDoc pdf(printed);
    ASSERT_EQ(pdf.PageCount(), 3);
    for (int page = 1; page <= 3; ++page) {
        EXPECT_NEAR(pdf.PageWidthMm(page), 210.0, 0.5) << "page " << page;
        EXPECT_NEAR(pdf.PageHeightMm(page), 297.0, 0.5) << "page " << page;
        // The printer's copy covers the same area as the file: nothing was scaled or moved.
        TInkBox want = InkBox(direct, page), got = InkBox(printed, page);
        ASSERT_FALSE(want.Empty());
        EXPECT_NEAR(got.Left, want.Left, 2) << "page " << page;
        EXPECT_NEAR(got.Top, want.Top, 2) << "page " << page;
        EXPECT_NEAR(got.Right, want.Right, 2) << "page " << page;
        EXPECT_NEAR(got.Bottom, want.Bottom, 2) << "page " << page;
    }
    // The pages come out in their order: each page's block sits where that page has it.
    TPdfRaster second = pdf.Raster(2, 96);
    const double mmPerPx = 25.4 / 96;
    TPdfBox block{(19 + BlockX(2)) * mmPerPx, (38 + BlockY(2)) * mmPerPx, kBlockW * mmPerPx, kBlockH * mmPerPx};
    EXPECT_GT(second.Ink(block), kBlockW * kBlockH * 8 / 10);
}

// Every way of not printing is an error that says why, and no job is left on the queue.
// A reprint prints the stamped archived PDF as it is: a PDF job whose every page bears the mark.
TEST(PrintThroughCups, AReprintPrintsTheStampedArchivedPdf) {
    NEED_CUPS();
    TServicesLock lock;
    TJobComposer composer;
    TComposedJob job = composer.Compose(testsupport::ExampleJobPath(1), {"x", "x"});
    ASSERT_TRUE(job.Generated) << job.Error;
    job.Pages.Info.DocumentId = "20270104-K7Q2M9XW4P";
    const std::string dir = testsupport::TempDir("printer-reprint");
    TPdfOptions archival;
    archival.Archival = true;
    WritePdfFile(job.Pages, dir + "/archived.pdf", composer.Measurer(), archival);
    const std::string stamped =
        StampArchivedFile(dir + "/archived.pdf", "2027-01-05", "20270104-K7Q2M9XW4P", composer.Measurer());

    int created = 0;
    const TPrintReceipt receipt = PrintPdfThroughCups(stamped, TPrintRequest{"", "billprint reprint test", 1},
                                                      [&](int id) { created = id; });
    EXPECT_EQ(created, receipt.JobId);
    const std::string printed = WaitForJobPdf(receipt.JobId);
    ASSERT_FALSE(printed.empty()) << "the queue wrote no PDF for job " << receipt.JobId;
    TPdfDoc pdf(printed);
    ASSERT_EQ(pdf.PageCount(), 2);
    for (int page = 1; page <= 2; ++page) {
        EXPECT_EQ(pdf.Find(page, "补打 2027-01-05").size(), 1u) << "page " << page;
        EXPECT_EQ(pdf.Find(page, "20270104-K7Q2M9XW4P").size(), 1u) << "page " << page;
    }
}

TEST(PrintThroughCups, FailsWithTheReasonWhenNothingCanBePrinted) {
    NEED_CUPS();
    TServicesLock lock;
    struct TCase {
        const char* Name;
        std::string Server;  // "" for the default server
        std::string Queue;
        std::vector<std::string> MessageHas;
    };
    const TCase cases[] = {
        {"no default destination", Services().EmptyCups, "", {"没有默认打印机", "--printer"}},
        {"unknown queue", "", "billprint-no-such-queue", {"找不到打印队列", "billprint-no-such-queue"}},
        {"unknown queue on a server without queues", Services().EmptyCups, "billprint-no-such-queue",
         {"找不到打印队列", "billprint-no-such-queue"}},
        // The named queue is asked, not the default one (which takes jobs).
        {"queue refusing jobs", "", Services().Rejecting, {"拒绝了打印任务：", Services().Rejecting}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const int before = NewestJobId();
        std::string message;
        {
            std::unique_ptr<TCupsServer> server;
            if (!c.Server.empty()) server = std::make_unique<TCupsServer>(c.Server);
            message = PrintError(MarkedPages(1), c.Queue);
        }
        ASSERT_FALSE(message.empty()) << "printing reported success";
        for (const auto& part : c.MessageHas) EXPECT_NE(message.find(part), std::string::npos) << message;
        EXPECT_EQ(message.find("未知原因"), std::string::npos) << "CUPS's own reason is missing: " << message;
        EXPECT_TRUE(JobsAfter(before, kFailingTitle).empty()) << "a job was left behind";
    }
}

// These need no services: a server that is not there, and a document without pages.
TEST(PrintThroughCups, FailsWhenTheServerCannotBeReached) {
    std::string socket = testsupport::TempDir("printer-noserver") + "/no-cups.sock";
    TCupsServer server(socket);
    std::string message = PrintError(MarkedPages(1), "");
    // What an operator looks at, not libcups's word on its socket ("Bad file descriptor").
    EXPECT_NE(message.find("CUPS 打印服务器（" + socket + "）没有运行或无法连接"), std::string::npos) << message;
    EXPECT_EQ(message.find("Bad file descriptor"), std::string::npos) << message;
}

TEST(PrintThroughCups, ADocumentWithoutPagesIsAnErrorAndReachesNoServer) {
    std::string socket = testsupport::TempDir("printer-nopages") + "/no-cups.sock";
    TCupsServer server(socket);  // were the server asked, the message would say it cannot be reached
    std::string message = PrintError(TPageModel{}, "");
    EXPECT_NE(message.find("没有可打印的页面"), std::string::npos) << message;
}
