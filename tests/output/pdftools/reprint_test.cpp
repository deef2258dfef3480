// A reprint: the archived PDF/A file with the reprint mark on every page, through the PDF tools
// module; the archived file is never changed.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "BatchTestSupport.h"
#include "PdfProbe.h"
#include "TestSupport.h"
#include "compose/UComposeJob.h"
#include "engine/TEngineError.h"
#include "output/pdf/TPdfWriter.h"
#include "output/pdftools/TReprint.h"

namespace {

// Written into the archived file's document information and printed on the page by the mark. The
// pages themselves do not show it, so finding it once on a page means one mark.
const char* const DocumentId = "20270104-K7Q2M9XW4P";
const char* const Date = "2027-01-05";

// The stream closes on return, so the file is complete when the next step opens it.
void Save(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Example i composed and archived (PDF/A-2b, with its ID) in the test's folder.
std::string Archive(TJobComposer& composer, int i, const std::string& dir) {
    TComposedJob job = composer.Compose(testsupport::ExampleJobPath(i), {"x", "x"});
    EXPECT_TRUE(job.Generated) << job.Error;
    // The job belongs to this call, so the ID can be set on its pages directly.
    job.Pages.Info.DocumentId = DocumentId;
    TPdfOptions options;
    options.Archival = true;
    // The number in the name keeps the nine archived examples apart in one folder.
    const std::string path = dir + "/archived-" + std::to_string(i) + ".pdf";
    WritePdfFile(job.Pages, path, composer.Measurer(), options);
    return path;
}

}  // namespace

// The mark stands where no document prints: its box is blank on every page of every example.
TEST(ReprintMark, StandsInTheTopMarginWhereNoDocumentPrints) {
    TJobComposer composer;
    const std::string dir = testsupport::TempDir("reprint-place");
    // The mark is first written alone, to measure where its texts stand; that place is then looked
    // at in the examples.
    Save(dir + "/mark.pdf", ReprintMarkPdf(Date, DocumentId, composer.Measurer()));
    TPdfDoc mark(dir + "/mark.pdf");
    ASSERT_EQ(mark.PageCount(), 1);
    EXPECT_TRUE(mark.AllFontsEmbedded());
    auto boxes = mark.Find(1, "补打 2027-01-05");
    ASSERT_EQ(boxes.size(), 1u);
    auto id = mark.Find(1, DocumentId);
    ASSERT_EQ(id.size(), 1u);
    // 10 mm from the right edge of A4, which is 210 mm wide.
    EXPECT_NEAR(id[0].Right(), 200, 1);
    EXPECT_GT(boxes[0].Y, 11);
    EXPECT_LT(boxes[0].Bottom(), 17);
    // 9 * 25.4 / 72 is 3.175 mm. The tolerance is wide because a text's box may be taller or lower
    // than its type size.
    EXPECT_NEAR(id[0].H, 9 * 25.4 / 72, 1.2);  // 9 pt
    // From the date's left edge to the ID's right edge, with 1 mm more on each side: a mark from
    // 130 to 200 mm would give a box from 129 to 201.
    const TPdfBox area{boxes[0].X - 1, boxes[0].Y - 1, id[0].Right() - boxes[0].X + 2, boxes[0].H + 2};
    for (int i = 0; i < 9; ++i) {
        TPdfDoc pdf(Archive(composer, i, dir));
        for (int page = 1; page <= pdf.PageCount(); ++page)
            EXPECT_EQ(pdf.Raster(page, 100).Ink(area, 250), 0) << testsupport::ExampleJobs[i] << " page " << page;
    }
}

TEST(Reprint, EveryPageBearsTheMarkAndKeepsItsTextAndTheArchivedFileIsUntouched) {
    TJobComposer composer;
    const std::string dir = testsupport::TempDir("reprint-stamp");
    const std::string archived = Archive(composer, 1, dir);  // the statement: two pages
    // The bytes and the time of change are taken before stamping. The time, compared to the
    // nanosecond, also shows a file rewritten with the same contents.
    const std::string before = testsupport::ReadFile(archived);
    struct stat was {};
    ASSERT_EQ(::stat(archived.c_str(), &was), 0);

    const std::string stamped = StampArchivedFile(archived, Date, DocumentId, composer.Measurer());
    Save(dir + "/stamped.pdf", stamped);
    EXPECT_EQ(testsupport::ReadFile(archived), before);
    struct stat now {};
    ASSERT_EQ(::stat(archived.c_str(), &now), 0);
    EXPECT_EQ(now.st_mtim.tv_sec, was.st_mtim.tv_sec);
    EXPECT_EQ(now.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
    EXPECT_EQ(testsupport::QpdfCheck(dir + "/stamped.pdf"), 0);

    TPdfDoc original(archived), reprint(dir + "/stamped.pdf");
    // An ASSERT, because the loop below asks both files for the same page numbers.
    ASSERT_EQ(reprint.PageCount(), original.PageCount());
    ASSERT_EQ(original.PageCount(), 2);
    EXPECT_TRUE(reprint.AllFontsEmbedded());
    for (int page = 1; page <= reprint.PageCount(); ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        EXPECT_EQ(reprint.Find(page, std::string("补打 ") + Date).size(), 1u);
        EXPECT_EQ(reprint.Find(page, DocumentId).size(), 1u);
        // Every word of the page is still there, where it was.
        auto words = reprint.Words(page);
        // A word counts as kept when the same text stands within 0.2 mm of its old place in both
        // directions.
        for (const TPdfWord& word : original.Words(page)) {
            bool found = false;
            for (const TPdfWord& w : words)
                found = found || (w.Text == word.Text && std::fabs(w.Box.X - word.Box.X) < 0.2 &&
                                  std::fabs(w.Box.Y - word.Box.Y) < 0.2);
            EXPECT_TRUE(found) << word.Text;
        }
        // The search above may match one stamped word to two of the original, so the count is
        // checked as well: nothing dropped, and nothing added beyond the mark.
        EXPECT_EQ(words.size(), original.Words(page).size() + 4);  // 补打, the date, 文档编号 and the ID
    }
}

// On paper of another size the mark keeps its place from the top right corner.
TEST(Reprint, TheMarkKeepsToTheTopRightCornerOfSmallerPaper) {
    TJobComposer composer;
    const std::string dir = testsupport::TempDir("reprint-a5");
    // The size is in tenths of a millimetre, so this is 148 by 210 mm. The page has another date
    // and no ID, so the ID looked for below can only be the stamp's.
    TPageModel a5 = ReprintMarkModel("2020-01-01", "", 1480, 2100);  // a page of A5 with a text on it
    TPdfOptions options;
    options.Archival = true;
    WritePdfFile(a5, dir + "/a5.pdf", composer.Measurer(), options);
    Save(dir + "/stamped.pdf", StampArchivedFile(dir + "/a5.pdf", Date, DocumentId, composer.Measurer()));
    TPdfDoc pdf(dir + "/stamped.pdf");
    EXPECT_NEAR(pdf.PageWidthMm(1), 148, 0.5);
    auto id = pdf.Find(1, DocumentId);
    ASSERT_EQ(id.size(), 1u);
    // 148 less the same 10 mm as on A4. The height range below is the same as on A4 too, since the
    // mark is placed from the top edge.
    EXPECT_NEAR(id[0].Right(), 138, 1);
    EXPECT_GT(id[0].Y, 11);
    EXPECT_LT(id[0].Bottom(), 17);
}

TEST(Reprint, AnArchivedFileThatCannotBeReadIsAClearError) {
    TJobComposer composer;
    const std::string dir = testsupport::TempDir("reprint-errors");
    Save(dir + "/not.pdf", "not a PDF at all");
    // The two failures differ: a file that is not there fails on reading, while one that is no PDF
    // fails later, in making the reprint, with the path put before the reason.
    struct TCase {
        std::string Path, Expected;
    } cases[] = {
        {dir + "/missing.pdf", "无法读取归档文件 " + dir + "/missing.pdf"},
        {dir + "/not.pdf", dir + "/not.pdf：无法生成补打文档：无法读取文档"},
    };
    for (const TCase& c : cases) {
        try {
            StampArchivedFile(c.Path, Date, DocumentId, composer.Measurer());
            // Notes the failure without leaving the test, so the other case is still tried.
            ADD_FAILURE() << c.Path << " was stamped";
        } catch (const EEngineError& e) {
            EXPECT_NE(std::string(e.what()).find(c.Expected), std::string::npos) << e.what();
        }
    }
}
