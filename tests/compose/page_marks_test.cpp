// Page marks: every page of every document type says which page of which document it is, in the
// bottom margin, clear of the envelope window, the card and its cut line, the reprint mark and
// everything the page already held; the Data Matrix on a printed page decodes to the ID and the
// page; a run marks its pages as the profile or --page-marks says, and "none" changes nothing.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "PdfProbe.h"
#include "TestJson.h"
#include "TestSupport.h"
#include "compose/UComposeJob.h"
#include "compose/UPageMarks.h"
#include "output/pdf/TPdfWriter.h"

namespace {

const char* const DocumentId = "20270104-K7Q2M9XW4P";

// A box on the sheet in millimetres from the paper's top-left corner.
struct TMm {
    double X0, Y0, X1, Y1;
};

TMm OnSheet(const TPageModel& model, const TPageItem& item) {
    const double mmPerPx = 25.4 / 96;
    const double left = model.LeftMargin / 10.0, top = model.TopMargin / 10.0;
    return {left + item.X * mmPerPx, top + item.Y * mmPerPx, left + (item.X + item.W) * mmPerPx,
            top + (item.Y + item.H) * mmPerPx};
}

bool Overlap(const TMm& a, const TMm& b) { return a.X0 < b.X1 && b.X0 < a.X1 && a.Y0 < b.Y1 && b.Y0 < a.Y1; }

std::string Describe(const TMm& b) {
    std::ostringstream s;
    s << b.X0 << "–" << b.X1 << " × " << b.Y0 << "–" << b.Y1 << " mm";
    return s.str();
}

// The envelope window on the sheet, and the reprint mark's line in the top right margin (its
// box is 120 mm wide, its right edge 10 mm from the paper's).
const TMm Window{25, 30, 125, 80};
const TMm ReprintMark{80, 12, 200, 16.5};

struct TComposed {
    std::string Name;
    TJobComposer Composer;
    TComposedJob Job;
};

// The statement of example 1 with its transactions repeated, so that it runs to 13 pages.
std::string LongStatementJob() {
    const std::string job = testsupport::ReadFile(testsupport::ExampleJobPath(1));
    std::string longer, transactions;
    for (size_t at = 0; at < job.size();) {
        size_t end = job.find("\r\n", at);
        end = end == std::string::npos ? job.size() : end + 2;
        const std::string line = job.substr(at, end - at);
        if (line.rfind("\"3\"", 0) == 0) transactions += line;
        else {
            for (int i = 0; !transactions.empty() && i < 35; ++i) longer += transactions;
            transactions.clear();
            longer += line;
        }
        at = end;
    }
    for (int i = 0; !transactions.empty() && i < 35; ++i) longer += transactions;
    const std::string path = testsupport::TempDir("page-marks-long") + "/statement.job";
    std::ofstream(path, std::ios::binary) << longer;
    return path;
}

// The nine examples and the 13-page statement, composed once as a run composes them (no marks).
std::vector<TComposed*>& Documents() {
    static std::vector<TComposed*> documents;
    if (documents.empty()) {
        for (int i = 0; i <= 9; ++i) {
            auto* c = new TComposed;
            c->Name = i < 9 ? testsupport::ExampleJobs[i] : "13-page statement";
            c->Job = c->Composer.Compose(i < 9 ? testsupport::ExampleJobPath(i) : LongStatementJob(), {"x", "x"});
            EXPECT_TRUE(c->Job.Generated) << c->Name << ": " << c->Job.Error;
            c->Job.Pages.Info.DocumentId = DocumentId;
            documents.push_back(c);
        }
        EXPECT_EQ(documents[9]->Job.Pages.Pages.size(), 13u);
    }
    return documents;
}

TPageModel Marked(TComposed& c, TPageMarks marks) {
    TPageModel model = c.Job.Pages;
    MarkPages(model, marks, c.Composer.Measurer());
    return model;
}

// Runs a shell command line; its standard output.
std::string Output(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    const int rc = ::pclose(p);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

bool HaveCodeReader() {
    int a = -1, b = -1;
    Output("command -v dmtxread >/dev/null 2>&1", &a);
    Output("command -v pdftoppm >/dev/null 2>&1", &b);
    return a == 0 && b == 0;
}

// What the Data Matrix of a page of a PDF says: the corner of the sheet it sits in rendered at
// 300 dpi (the bottom right 40 × 35 mm) and read by libdmtx's reader ("" when none is found).
std::string ReadCode(const std::string& pdf, int page) {
    const double dpi = 300;
    auto px = [&](double mm) { return std::to_string(static_cast<int>(mm / 25.4 * dpi)); };
    const std::string png = testsupport::TempDir("page-marks-render") + "/page";
    Output("pdftoppm -r 300 -gray -png -f " + std::to_string(page) + " -l " + std::to_string(page) + " -singlefile -x " +
           px(170) + " -y " + px(262) + " -W " + px(40) + " -H " + px(35) + " '" + pdf + "' '" + png + "'");
    std::string text = Output("dmtxread -N 1 -m 20000 -n '" + png + ".png' 2>/dev/null");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::string WithoutBlanks(std::string text) {
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\n'; }), text.end());
    return text;
}

}  // namespace

// At the page model: each setting keeps the page's own items as they were, in their order, and
// adds its marks after them, clear of the window, the reprint mark and every item already printed
// there (the card, its cut line, the mailing block, the tables and notes), inside the sheet with
// room to its edges for a printer; the line names the right page of the right count.
TEST(PageMarks, EveryPageOfEveryDocumentIsMarkedClearOfWhatItHolds) {
    for (TComposed* c : Documents()) {
        SCOPED_TRACE(c->Name);
        const TPageModel& plain = c->Job.Pages;
        const int n = static_cast<int>(plain.Pages.size());
        for (TPageMarks marks : {TPageMarks::Text, TPageMarks::Code}) {
            SCOPED_TRACE(marks == TPageMarks::Text ? "text" : "code");
            const TPageModel model = Marked(*c, marks);
            ASSERT_EQ(model.Pages.size(), plain.Pages.size());
            for (int i = 0; i < n; ++i) {
                SCOPED_TRACE("page " + std::to_string(i + 1));
                const TPage& before = plain.Pages[static_cast<size_t>(i)];
                const TPage& page = model.Pages[static_cast<size_t>(i)];
                const size_t own = before.Items.size();
                ASSERT_EQ(page.Items.size(), own + (marks == TPageMarks::Code ? 2 : 1));
                EXPECT_TRUE(std::equal(before.Items.begin(), before.Items.end(), page.Items.begin()));
                for (size_t k = own; k < page.Items.size(); ++k) {
                    const TPageItem& mark = page.Items[k];
                    EXPECT_EQ(mark.Band, pagemarks::Band);
                    const TMm box = OnSheet(model, mark);
                    SCOPED_TRACE(mark.Element + " at " + Describe(box));
                    EXPECT_GE(box.X0, 6.0);
                    EXPECT_LE(box.X1, 210.0 - 6);
                    EXPECT_LE(box.Y1, 297.0 - 6);
                    EXPECT_FALSE(Overlap(box, Window));
                    EXPECT_FALSE(Overlap(box, ReprintMark));
                    for (const TPageItem& item : before.Items) {
                        if (item.W <= 0 || item.H <= 0 || !Overlap(box, OnSheet(model, item))) continue;
                        // The page footer and the last bands reach down to the printable area's
                        // foot: a mark may lie on such a band's ground, when it is white as the
                        // paper, but on nothing printed.
                        if (item.Is<TBandFill>()) {
                            EXPECT_EQ(item.AsFill().Color, ColorWhite) << item.Band;
                            continue;
                        }
                        ADD_FAILURE() << "over " << item.Band << "/" << item.Element << " at " << Describe(OnSheet(model, item));
                    }
                }
                const TPageItem& line = page.Items[own];
                ASSERT_TRUE(line.Is<TTextItem>());
                EXPECT_EQ(line.AsText().Text, "第 " + std::to_string(i + 1) + " 页 共 " + std::to_string(n) + " 页  " + DocumentId);
                EXPECT_EQ(line.AsText().FontSize, 7);
                if (marks == TPageMarks::Code) {
                    const TPageItem& code = page.Items[own + 1];
                    ASSERT_TRUE(code.Is<TImageItem>());
                    ASSERT_TRUE(code.AsImage().Bitmap);
                    // One bitmap pixel per report pixel, the same box on every page: 26 modules
                    // of 2 px (0.53 mm) with the quiet zone.
                    EXPECT_EQ(code.AsImage().Bitmap->Width, code.W);
                    EXPECT_EQ(code.W, 52);
                    EXPECT_EQ(code.H, 52);
                    const TPageItem& first = model.Pages[0].Items[plain.Pages[0].Items.size() + 1];
                    EXPECT_EQ(std::make_pair(code.X, code.Y), std::make_pair(first.X, first.Y));
                }
            }
            // "none" is the pages as composed.
            TPageModel none = c->Job.Pages;
            MarkPages(none, TPageMarks::None, c->Composer.Measurer());
            for (int i = 0; i < n; ++i) EXPECT_EQ(none.Pages[static_cast<size_t>(i)].Items, plain.Pages[static_cast<size_t>(i)].Items);
        }
    }
}

// Written to PDF and read back: the line is text on every page, at the foot of the sheet, and the
// Data Matrix rendered at 300 dpi decodes to the ID, the page and the number of pages.
TEST(PageMarks, ThePrintedMarksReadBackOnEveryPage) {
    if (!HaveCodeReader()) GTEST_SKIP() << "dmtxread (dmtx-utils) or pdftoppm (poppler-utils) is not installed";
    for (TComposed* c : Documents()) {
        SCOPED_TRACE(c->Name);
        const TPageModel model = Marked(*c, TPageMarks::Code);
        const std::string pdf = testsupport::TempDir("page-marks-pdf") + "/marked.pdf";
        WritePdfFile(model, pdf, c->Composer.Measurer());
        TPdfDoc doc(pdf);
        const int n = static_cast<int>(model.Pages.size());
        ASSERT_EQ(doc.PageCount(), n);
        for (int i = 1; i <= n; ++i) {
            SCOPED_TRACE("page " + std::to_string(i));
            EXPECT_NE(WithoutBlanks(doc.Text(i)).find("第" + std::to_string(i) + "页共" + std::to_string(n) + "页" + DocumentId),
                      std::string::npos);
            const auto ids = doc.Find(i, DocumentId);
            ASSERT_EQ(ids.size(), 1u);
            EXPECT_GT(ids[0].Y, 280.0);
            EXPECT_LT(ids[0].Bottom(), 290.0);
            EXPECT_EQ(ReadCode(pdf, i), std::string(DocumentId) + " " + std::to_string(i) + " " + std::to_string(n));
        }
    }
}

// What the code holds is the ID and the page numbers only; a content too long for the symbol is
// refused rather than drawn in a symbol of another size.
TEST(PageMarks, TheCodeHoldsTheIdAndThePageAndKeepsItsSize) {
    EXPECT_EQ(PageMarkCode(2, 13, DocumentId), "20270104-K7Q2M9XW4P 2 13");
    EXPECT_EQ(PageMarkText(2, 13, DocumentId), "第 2 页 共 13 页  20270104-K7Q2M9XW4P");
    const TBitmap small = PageCodeBitmap(PageMarkCode(1, 1, DocumentId));
    const TBitmap large = PageCodeBitmap(PageMarkCode(99999, 99999, DocumentId));
    EXPECT_EQ(small.Width, pagemarks::CodePixels);
    EXPECT_EQ(large.Width, pagemarks::CodePixels);
    // The quiet zone is white, the finder's solid edges (left and bottom) are black.
    const int q = pagemarks::QuietModules * pagemarks::ModulePixels;
    const int last = pagemarks::CodePixels - q - 1;
    for (int k = 0; k < pagemarks::CodePixels; ++k) {
        EXPECT_EQ(small.At(k, 0), 255);
        EXPECT_EQ(small.At(0, k), 255);
        if (k >= q && k <= last) {
            EXPECT_EQ(small.At(q, k), 0);
            EXPECT_EQ(small.At(k, last), 0);
        }
    }
    EXPECT_THROW(PageCodeBitmap(std::string(80, 'x')), std::exception);
}

// Through the program: a single run marks its pages as the company profile says, a mass run as
// --page-marks says over the profile, in its PDFs and their archived copies alike; a bad value is refused with the line or the option named;
// "none" (the default) writes the same file as a profile without the key.
class PageMarksRun : public testsupport::TJobFolderTest {
protected:
    PageMarksRun() : TJobFolderTest("page-marks-run") {}
    std::string Profile(const std::string& text) {
        const std::string path = Root + "/company.conf";
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
};

TEST_F(PageMarksRun, ASingleRunTakesTheProfilesSetting) {
    if (!HaveCodeReader()) GTEST_SKIP() << "dmtxread (dmtx-utils) or pdftoppm (poppler-utils) is not installed";
    const std::string profile = Profile("# the print room's inserter reads the codes\npage_marks=code\n");
    const std::string job = testsupport::CopyExample(testsupport::ExampleJobs[1], Dir);
    const std::string pdf = Out + "/statement.pdf";
    auto r = testsupport::RunBillPrint({job, "x", "x", "--pdf", pdf, "--no-gui", "--json"}, {"BILLPRINT_PROFILE=" + profile});
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    const std::string id = TJson::Parse(r.Stdout)["document_id"].String;
    ASSERT_EQ(id.size(), 19u);
    TPdfDoc doc(pdf);
    ASSERT_EQ(doc.PageCount(), 2);
    for (int i = 1; i <= 2; ++i) {
        EXPECT_NE(WithoutBlanks(doc.Text(i)).find("第" + std::to_string(i) + "页共2页" + id), std::string::npos);
        EXPECT_EQ(ReadCode(pdf, i), id + " " + std::to_string(i) + " 2");
    }

    Profile("hotline=400-826-5518\npage_marks=barcode\n");
    const std::string again = testsupport::CopyExample(testsupport::ExampleJobs[1], Dir);
    r = testsupport::RunBillPrint({again, "x", "x", "--pdf", Out + "/bad.pdf", "--no-gui"}, {"BILLPRINT_PROFILE=" + profile});
    EXPECT_EQ(r.ExitCode, 4);
    EXPECT_NE(r.Stderr.find("第2行的 page_marks 必须是 none、text 或 code：barcode"), std::string::npos) << r.Stderr;
    EXPECT_TRUE(testsupport::FileExists(again));
}

TEST_F(PageMarksRun, AMassRunTakesItsOptionOverTheProfile) {
    if (!HaveCodeReader()) GTEST_SKIP() << "dmtxread (dmtx-utils) or pdftoppm (poppler-utils) is not installed";
    const std::string profile = Profile("page_marks=text\n");
    const auto names = testsupport::FillFolder(Dir, 3);  // examples 0, 1 and 2: 1, 2 and 2 pages
    const std::string results = Root + "/results.jsonl";
    const std::string archive = Root + "/archive";
    auto r = testsupport::RunBillPrint({"--batch", Dir, "x", "x", "--pdf-dir", Out, "--workers", "2", "--results", results,
                                        "--page-marks=code", "--archive", archive, "--ledger", "sqlite:" + Root + "/ledger.sqlite"},
                                       {"BILLPRINT_PROFILE=" + profile});
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    std::ifstream in(results);
    int seen = 0;
    for (std::string line; std::getline(in, line);) {
        const TJson j = TJson::Parse(line);
        if (j.Has("summary")) continue;
        SCOPED_TRACE(j["job"].String);
        const std::string id = j["document_id"].String;
        const int n = j["pages"].Int();
        TPdfDoc doc(j["output"].String);
        ASSERT_EQ(doc.PageCount(), n);
        for (int i = 1; i <= n; ++i) {
            EXPECT_NE(WithoutBlanks(doc.Text(i)).find("第" + std::to_string(i) + "页共" + std::to_string(n) + "页" + id),
                      std::string::npos);
            EXPECT_EQ(ReadCode(j["output"].String, i), id + " " + std::to_string(i) + " " + std::to_string(n));
        }
        // The archived copy has the same pages, marks and all.
        const std::string copy = archive + "/" + id.substr(0, 4) + "/" + id.substr(4, 2) + "/" + id.substr(6, 2) + "/" + id + ".pdf";
        EXPECT_EQ(ReadCode(copy, n), id + " " + std::to_string(n) + " " + std::to_string(n));
        ++seen;
    }
    EXPECT_EQ(seen, 3);

    r = testsupport::RunBillPrint({"--batch", Dir, "x", "x", "--pdf-dir", Out, "--page-marks=all"});
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_NE(r.Stderr.find("参数 --page-marks 应为 none、text 或 code，而不是“all”"), std::string::npos) << r.Stderr;
    r = testsupport::RunBillPrint({testsupport::ExampleJobPath(1), "x", "x", "--pdf", Out + "/x.pdf", "--page-marks=code"});
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_NE(r.Stderr.find("--page-marks"), std::string::npos) << r.Stderr;
}

// "none" in the profile writes, but for the file's dates and IDs, the bytes of a run without it.
TEST_F(PageMarksRun, NoneChangesNothing) {
    auto run = [&](const std::string& profileText) {
        const std::string profile = Profile(profileText);
        const std::string job = testsupport::CopyExample(testsupport::ExampleJobs[8], Dir);
        const std::string pdf = Out + "/certificate.pdf";
        auto r = testsupport::RunBillPrint({job, "x", "x", "--pdf", pdf, "--no-gui"}, {"BILLPRINT_PROFILE=" + profile});
        EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
        std::istringstream bytes(testsupport::ReadFile(pdf));
        std::string kept;
        for (std::string line; std::getline(bytes, line);)
            if (line.find("CreationDate") == std::string::npos && line.find("ModDate") == std::string::npos &&
                line.find("/ID") == std::string::npos && line.find("xmp:") == std::string::npos &&
                line.find("xmpMM:") == std::string::npos && line.find("DocumentID") == std::string::npos)
                kept += line + "\n";
        return kept;
    };
    const std::string without = run("hotline=400-826-5518\n");
    EXPECT_EQ(run("page_marks=none\n"), without);
    EXPECT_NE(run("page_marks=text\n"), without);
}
