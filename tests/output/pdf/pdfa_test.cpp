// Archival PDFs (PDF/A-2b): every document type written archival passes the preflight, draws the
// same pages as its ordinary file and carries its document ID; the preflight catches the faults
// it is there for.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "PdfaPreflight.h"
#include "TestSupport.h"
#include "compose/UComposeJob.h"
#include "output/pdf/TPdfWriter.h"
#include "platform/EInstallError.h"

namespace {

// The default ID of Write, and the value the ID test expects to read back from both places.
const char* const DocumentId = "20270104-K7Q2M9XW4P";

// Collects the written file in memory: the closure is the std::string to append to, and the pieces
// are joined in the order they come.
bool AppendTo(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return true;
}

// The composer stays beside its job because Write measures the text again with that composer's
// measurer.
struct TComposed {
    TJobComposer Composer;
    TComposedJob Job;
};

// The example job composed as a run composes it.
TComposed& Example(int index) {
    // Composing is done once per process for each of the nine examples, so the index must be 0 to
    // 8. Tests share the result and must not change it.
    static TComposed composed[9];
    TComposed& c = composed[index];
    if (!c.Job.Generated) {
        c.Job = c.Composer.Compose(testsupport::ExampleJobPath(index), {"x", "x"});
        // An EXPECT, because gtest's ASSERT macros return without a value and cannot stand in a
        // function that returns one.
        EXPECT_TRUE(c.Job.Generated) << c.Job.Error;
    }
    return c;
}

// The statement of example 1 with its transactions repeated, so that it runs to many pages.
TComposed& LongStatement(int repeats) {
    // One statement is kept for the whole process, so the number of repeats counts only in the
    // first call that succeeds; a later call with another number gets the same pages.
    static TComposed c;
    if (!c.Job.Generated) {
        const std::string job = testsupport::ReadFile(testsupport::ExampleJobPath(1));
        std::string longer, transactions;
        for (size_t at = 0; at < job.size();) {
            size_t end = job.find("\r\n", at);
            // The line keeps its CRLF, so the joined lines give back the file's own bytes. In
            // "ab\r\ncd" the first line ends at 4 and the last, which has no line end, at 6.
            end = end == std::string::npos ? job.size() : end + 2;
            const std::string line = job.substr(at, end - at);
            // Consecutive transaction lines are gathered into one block and held back until
            // another kind of line comes.
            if (line.rfind("\"3\"", 0) == 0) transactions += line;
            else {
                // The block is written as a whole, again and again, before the line that ended it:
                // A and B before X, repeated twice, give A B A B X. The other lines keep their
                // order around it.
                if (!transactions.empty())
                    for (int i = 0; i < repeats; ++i) longer += transactions;
                transactions.clear();
                longer += line;
            }
            at = end;
        }
        // A block that runs to the end of the file has no line after it to write it out, so it is
        // written here.
        for (int i = 0; !transactions.empty() && i < repeats; ++i) longer += transactions;
        const std::string path = testsupport::TempDir("pdfa-long") + "/statement.job";
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(longer.data(), 1, longer.size(), f);
        std::fclose(f);
        c.Job = c.Composer.Compose(path, {"x", "x"});
        EXPECT_TRUE(c.Job.Generated) << c.Job.Error;
    }
    return c;
}

std::string Write(TComposed& c, bool archival, const std::string& id = DocumentId) {
    // A copy, so that the ID is set for this file only and the shared job stays as composed.
    TPageModel model = c.Job.Pages;
    model.Info.DocumentId = id;
    std::string bytes;
    TPdfOptions options;
    options.Archival = archival;
    WritePdfStream(model, AppendTo, &bytes, c.Composer.Measurer(), options);
    return bytes;
}

// Gives the drawing operators of each page, decompressed, so that two files can be compared by
// what they draw whatever their metadata. It expects /Contents to be a single stream.
std::vector<std::string> PageContents(const std::string& bytes) {
    QPDF pdf;
    pdf.processMemoryFile("pdf", bytes.data(), bytes.size());
    std::vector<std::string> contents;
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        auto data = page.getObjectHandle().getKey("/Contents").getStreamData(qpdf_dl_generalized);
        contents.emplace_back(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    }
    return contents;
}

// Puts one fault on a line, and gives an empty string for none. It serves both as a failure
// message and as the text searched for an expected fault.
std::string Joined(const std::vector<std::string>& faults) {
    std::string text;
    for (const auto& f : faults) text += "  " + f + "\n";
    return text;
}

}  // namespace

TEST(ArchivalPdf, EveryDocumentTypePassesThePreflightAndDrawsTheSamePages) {
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(testsupport::ExampleJobs[i]);
        TComposed& c = Example(i);
        // A process keeps the subsets of its first files for the later ones: after a first file,
        // both draw from the same kept subsets.
        Write(c, false);
        // Both files are made from the same composed pages and differ only in the archival option.
        const std::string archival = Write(c, true), ordinary = Write(c, false);
        const auto faults = PreflightPdfA2b(archival);
        EXPECT_TRUE(faults.empty()) << Joined(faults);
        // Only the pages' contents can be equal: the archival file also carries XMP and an output
        // intent.
        EXPECT_EQ(PageContents(archival), PageContents(ordinary));
        // The check works on a file, so the bytes are written out first and the path is handed on.
        EXPECT_EQ(testsupport::QpdfCheck([&] {
                      const std::string path = testsupport::TempDir("pdfa-check") + "/a.pdf";
                      FILE* f = std::fopen(path.c_str(), "wb");
                      std::fwrite(archival.data(), 1, archival.size(), f);
                      std::fclose(f);
                      return path;
                  }()),
                  0);
    }
}

TEST(ArchivalPdf, AThirteenPageStatementPassesThePreflight) {
    TComposed& c = LongStatement(35);  // 420 transactions
    // The page count is pinned so that the case keeps testing a long file. It is an EXPECT, so the
    // preflight still runs when the layout gives another number.
    EXPECT_EQ(c.Job.Pages.Pages.size(), 13u);
    const auto faults = PreflightPdfA2b(Write(c, true));
    EXPECT_TRUE(faults.empty()) << Joined(faults);
}

// The ID is in the document information of every file that has one, and in an archival file's
// XMP as dc:identifier; a model without one has neither.
TEST(ArchivalPdf, DocumentIdIsInTheInformationAndTheXmp) {
    TComposed& c = Example(2);
    // Both results are overwritten in each call, with an empty string for an entry that is absent,
    // so nothing is left over from the file read before.
    auto read = [](const std::string& bytes, std::string& info, std::string& xmp) {
        QPDF pdf;
        pdf.processMemoryFile("pdf", bytes.data(), bytes.size());
        // A missing key reads as a null object, which is not a string, so a file without the ID
        // needs no separate test.
        QPDFObjectHandle id = pdf.getTrailer().getKey("/Info").getKey("/DocumentID");
        info = id.isString() ? id.getUTF8Value() : "";
        QPDFObjectHandle metadata = pdf.getRoot().getKey("/Metadata");
        xmp.clear();
        if (metadata.isStream()) {
            auto data = metadata.getStreamData(qpdf_dl_generalized);
            xmp = XmpProperty(std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()),
                              "dc:identifier");
        }
    };
    std::string info, xmp;
    read(Write(c, true), info, xmp);
    EXPECT_EQ(info, DocumentId);
    EXPECT_EQ(xmp, DocumentId);
    read(Write(c, false), info, xmp);
    EXPECT_EQ(info, DocumentId);
    EXPECT_EQ(xmp, "");
    const std::string without = Write(c, false, "");
    read(without, info, xmp);
    EXPECT_EQ(info, "");
    EXPECT_EQ(without.find("DocumentID"), std::string::npos);
}

// Each row breaks one rule in a good archival file; the preflight names it.
TEST(ArchivalPdf, PreflightCatchesEachFault) {
    TComposed& c = Example(1);  // a statement: two pages, a picture, plain and bold faces
    const std::string good = Write(c, true);
    // The starting file must have no fault of its own, or a row below could pass on a message its
    // change did not cause.
    ASSERT_TRUE(PreflightPdfA2b(good).empty());
    using Oh = QPDFObjectHandle;
    // Break edits the opened file, and Expected is a piece of the fault's text. A null Break
    // stands for encryption, which is set on the writer and not in the objects.
    struct TCase {
        const char* Fault;
        std::function<void(QPDF&)> Break;
        const char* Expected;
    };
    // The handles are copies that refer to the same objects, so a change made through one changes
    // the document.
    auto eachObject = [](QPDF& pdf, const std::function<void(Oh)>& f) {
        for (Oh o : pdf.getAllObjects()) f(o);
    };
    const std::vector<TCase> cases = {
        {"missing XMP", [](QPDF& pdf) { pdf.getRoot().removeKey("/Metadata"); }, "XMP 元数据流"},
        {"Info title differs from the XMP",
         [](QPDF& pdf) { pdf.getTrailer().getKey("/Info").replaceKey("/Title", Oh::newUnicodeString("别的标题")); },
         "/Title 与 XMP 的 dc:title 不一致"},
        {"Info date another instant",
         [](QPDF& pdf) { pdf.getTrailer().getKey("/Info").replaceKey("/CreationDate", Oh::newString("D:20200101000000Z")); },
         "不是同一时刻"},
        {"missing output intent", [](QPDF& pdf) { pdf.getRoot().removeKey("/OutputIntents"); }, "输出意图 /GTS_PDFA1"},
        {"a font not embedded",
         [&](QPDF& pdf) {
             eachObject(pdf, [](Oh o) {
                 // The type is tested before the name is read, because the walk meets objects of
                 // every kind and many have no /Type.
                 if (o.isDictionary() && o.getKey("/Type").isName() && o.getKey("/Type").getName() == "/FontDescriptor")
                     o.removeKey("/FontFile2");
             });
         },
         "未嵌入"},
        {"widths that are not the glyphs' advances",
         [&](QPDF& pdf) {
             eachObject(pdf, [](Oh o) {
                 if (o.isDictionary() && o.getKey("/Subtype").isName() && o.getKey("/Subtype").getName() == "/CIDFontType2") {
                     o.removeKey("/W");
                     // With /W gone, every glyph falls back to /DW: 300 thousandths of an em,
                     // where a full-width character advances 1000.
                     o.replaceKey("/DW", Oh::newInteger(300));
                 }
             });
         },
         "字形宽度与嵌入字体不一致"},
        {"a picture interpolated",
         [&](QPDF& pdf) {
             eachObject(pdf, [](Oh o) {
                 // An image is a stream, so its entries are in the stream's dictionary and not on
                 // the object itself.
                 if (o.isStream() && o.getDict().getKey("/Subtype").isName() && o.getDict().getKey("/Subtype").getName() == "/Image")
                     o.getDict().replaceKey("/Interpolate", Oh::newBool(true));
             });
         },
         "/Interpolate"},
        {"a CMYK colour in the content",
         [](QPDF& pdf) {
             auto page = QPDFPageDocumentHelper(pdf).getAllPages().at(0);
             // The false appends the new stream after the page's own contents. The operator k sets
             // a CMYK fill colour, and q and Q keep it from the rest of the page.
             page.addPageContents(Oh::newStream(&pdf, "q 0 0 0 1 k 0 0 10 10 re f Q\n"), false);
         },
         "DeviceCMYK"},
        {"an undefined operator",
         [](QPDF& pdf) {
             // The fault is put on the second page, so the preflight has to read beyond the first
             // to find it.
             QPDFPageDocumentHelper(pdf).getAllPages().at(1).addPageContents(Oh::newStream(&pdf, "q 1 0 0 1 0 0 cm foo Q\n"), false);
         },
         "未定义的操作符 foo"},
        {"a JavaScript action on opening",
         [](QPDF& pdf) {
             pdf.getRoot().replaceKey("/OpenAction", Oh::parse("<< /S /JavaScript /JS (app.alert\\(1\\)) >>"));
         },
         "/OpenAction"},
        {"encrypted", nullptr, "加密"},
    };
    for (const TCase& row : cases) {
        SCOPED_TRACE(row.Fault);
        QPDF pdf;
        // Each row opens the good bytes afresh, so that one row's damage never reaches the next.
        pdf.processMemoryFile("good", good.data(), good.size());
        if (row.Break) row.Break(pdf);
        QPDFWriter writer(pdf);
        writer.setOutputMemory();
        // The user password is empty, so the file still opens without one and the preflight can
        // name the encryption. The parameters must be set before the write.
        if (!row.Break) writer.setR6EncryptionParameters("", "owner", true, true, true, true, true, true, qpdf_r3p_full, true);
        writer.write();
        auto buffer = writer.getBufferSharedPointer();
        const auto faults =
            PreflightPdfA2b(std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize()));
        // The expected text is searched among all the faults, since one change may break several
        // rules at once.
        EXPECT_NE(Joined(faults).find(row.Expected), std::string::npos) << Joined(faults);
    }
    // An ordinary file is no archival one.
    EXPECT_NE(Joined(PreflightPdfA2b(Write(c, false))).find("XMP 元数据流"), std::string::npos);
}

// Without the sRGB profile (colord-data not installed) an archival write is an installation
// error naming the file and the package, and makes no file. The profile is hidden in a mount
// namespace of a fresh run of this test (the profile is read once per process).
TEST(ArchivalPdf, WithoutTheSrgbProfileAnArchivalWriteIsAnInstallationError) {
    // This test runs twice: first as the outer test, which hides the profile and starts the
    // program again, then with the variable set as the inner run, which makes the checks.
    if (std::getenv("BILLPRINT_TEST_PROFILE_HIDDEN")) {
        TComposed& c = Example(2);
        const std::string path = testsupport::TempDir("pdfa-no-profile") + "/a.pdf";
        TPdfOptions options;
        options.Archival = true;
        try {
            WritePdfFile(c.Job.Pages, path, c.Composer.Measurer(), options);
            ADD_FAILURE() << "written without the profile";
        } catch (const EInstallError& e) {
            EXPECT_NE(std::string(e.what()).find(PdfSrgbProfilePath), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("colord-data"), std::string::npos) << e.what();
        }
        // The failed write must leave nothing at the path, and the ordinary write below then uses
        // the same path.
        EXPECT_FALSE(testsupport::FileExists(path));
        // An ordinary file needs no profile.
        WritePdfFile(c.Job.Pages, path, c.Composer.Measurer());
        EXPECT_TRUE(testsupport::FileExists(path));
        // The inner run ends here and so never forks another.
        return;
    }
    if (::geteuid() != 0) GTEST_SKIP() << "hiding the profile needs root (a mount namespace)";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The order matters: first a mount namespace of the child's own, then every mount made
        // private so that nothing spreads back to the system, and only then /dev/null bound over
        // the profile. A failure of any step leaves with 77, by _exit, so the child does not go on
        // as a second copy of the test program.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("/dev/null", PdfSrgbProfilePath, nullptr, MS_BIND, nullptr) != 0)
            ::_exit(77);
        ::setenv("BILLPRINT_TEST_PROFILE_HIDDEN", "1", 1);
        // The new program image starts with nothing read yet, while the mount namespace and the
        // environment variable carry over. The filter keeps the inner run to this one test.
        const std::string filter = "--gtest_filter=ArchivalPdf.WithoutTheSrgbProfileAnArchivalWriteIsAnInstallationError";
        ::execl("/proc/self/exe", "test_output_pdf", filter.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // 77 is the child's sign that the profile could not be hidden. A gtest run ends with 0 or 1
    // and a failed exec with 127, so neither is taken for it.
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the run without the profile failed (its output above)";
}
