// The company's seal on a signed certificate: drawn over the company's name lines, nothing else
// moved, and an archival copy with it (an RGB picture with a soft mask) still PDF/A-2b.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <fstream>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "PdfaPreflight.h"
#include "TestSupport.h"
#include "bills/untBillPrintQLYFZCZMS.h"
#include "bills/untBillPrintQLYFZHZCZM.h"
#include "engine/TTextMeasurer.h"
#include "engine/TWrapBox.h"
#include "output/pdf/TPdfWriter.h"
#include "report/USeal.h"

namespace {

// The stream is a temporary and closes at the end of the statement, so the file is complete before
// anything reads it.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A red ring on a clear ground, as a seal's scan is.
std::string WriteSealPng(const std::string& path) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 40, 40);
    // A new pixbuf's memory is not cleared, so the clear ground has to be filled in before the
    // ring is drawn.
    gdk_pixbuf_fill(pixbuf, 0x00000000);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    // Rows may be padded, so the step from one to the next is asked for and not taken as 40 * 4
    // bytes.
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            // Squared distance from the centre, painted between radius 15 and 19. The pixel at
            // (37, 20) has 289, between 225 and 361, and is red; the centre with 0 and the corner
            // with 800 stay clear.
            const int d = (x - 20) * (x - 20) + (y - 20) * (y - 20);
            if (d > 15 * 15 && d < 19 * 19) {
                guchar* p = pixels + y * stride + x * 4;
                p[0] = 0xD0, p[1] = 0x10, p[2] = 0x10, p[3] = 0xFF;
            }
        }
    gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    return path;
}

// Generates one certificate from a made-up record. The same fields serve both bill types, so the
// two reports differ only in their form and code.
TPageModel Certificate(TBillReport& report, TTextMeasurer& measurer, const std::string& billType) {
    std::unique_ptr<TBillPrintStorage> store;
    TWrapBox memo(measurer);
    // Fields are set by index up to 25, so the record needs at least 26; those not named stay
    // empty.
    std::vector<std::string> fields(26);
    fields[0] = "2", fields[2] = "青岚稳健增利债券", fields[5] = "10000.00", fields[9] = "1.0235";
    fields[11] = "10235.00", fields[25] = "Qinglan Steady Bond";
    store = testsupport::MakeStore({billType, "0", "20140701", "20140812",
                                    testsupport::MasterRecord({{4, "张三"}, {42, "F00012345678"},
                                                               {43, "ZHANG SAN"}, {44, "ZM2014-0001"}}),
                                    testsupport::Record(fields)});
    report.Storage = store.get();
    report.MemoText = &memo;
    TPageModel pages = report.Generate(measurer);
    // The report only borrows the store and the memo box, which end with this function. The
    // caller's report lives on, so the pointers are cleared before it returns.
    report.Storage = nullptr;
    report.MemoText = nullptr;
    return pages;
}

}  // namespace

TEST(Seal, StandsOverTheCompanysNameOnBothCertificatesAndTheArchivalCopyStaysPdfA) {
    const std::string png = WriteSealPng(testsupport::TempDir("seal") + "/seal.png");
    const auto seal = ReadSealImage(png);
    ASSERT_EQ(seal->Width, 40);
    TTextMeasurer measurer;
    // The date is set on the class and not on one form, so it outlasts the objects here and is set
    // again at the end of the test.
    TfrmBillPrintQLYFZCZMS::SetToday("20140812");
    TfrmBillPrintQLYFZCZMS fund;
    TfrmBillPrintQLYFZHZCZM product;
    for (auto [report, code] : {std::pair<TBillReport*, const char*>{&fund, "2"}, {&product, "8"}}) {
        SCOPED_TRACE(code);
        const TPageModel plain = Certificate(*report, measurer, code);
        // The sealed pages are a new model, and the plain ones stay as they were for the
        // comparison.
        const TPageModel sealed = SealedPages(plain, seal, 40);
        ASSERT_EQ(sealed.Pages.size(), plain.Pages.size());
        int stamps = 0;
        for (size_t p = 0; p < plain.Pages.size(); ++p) {
            const auto& before = plain.Pages[p].Items;
            const auto& after = sealed.Pages[p].Items;
            // Must hold before the next steps: the comparison reads as many items of the sealed
            // page as the plain page has, and the loop starts at that count.
            ASSERT_GE(after.size(), before.size());
            // Everything printed before stays where it was; the seals come last, over it.
            EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
            for (size_t i = before.size(); i < after.size(); ++i) {
                const TPageItem& stamp = after[i];
                ASSERT_TRUE(stamp.Is<TImageItem>() && stamp.AsImage().Rgba);
                EXPECT_EQ(stamp.W, 151);  // 40 mm at 96 pixels an inch
                EXPECT_EQ(stamp.H, 151);
                bool overName = false;
                // The stamp must share the band and the centre of one of the two name lines. The
                // one pixel allowed is for the rounding of halves.
                for (const TPageItem& item : before)
                    if ((item.Element == "QRLabel18" || item.Element == "QRLabel38") && item.Band == stamp.Band &&
                        std::abs(stamp.X + stamp.W / 2 - (item.X + item.W / 2)) <= 1 &&
                        std::abs(stamp.Y + stamp.H / 2 - (item.Y + item.H / 2)) <= 1)
                        overName = true;
                EXPECT_TRUE(overName);
                ++stamps;
            }
        }
        // Counted over all the pages of one certificate. Without it, pages that got no stamp would
        // pass, as the loop above would have nothing to check.
        EXPECT_EQ(stamps, 2);

        TPdfOptions archival;
        archival.Archival = true;
        const std::string pdf = PdfBytes(sealed, measurer, archival);
        EXPECT_EQ(PreflightPdfA2b(pdf), std::vector<std::string>{});
        const std::string file = testsupport::TempDir("sealed") + "/" + code + ".pdf";
        WriteFile(file, pdf);
        // pdfimages lists a soft mask as a row of its own, marked smask. If the tool cannot be run
        // the listing stays empty and the expectation fails.
        std::string listing;
        if (FILE* out = popen(("pdfimages -list '" + file + "'").c_str(), "r")) {
            char buffer[512];
            while (fgets(buffer, sizeof buffer, out)) listing += buffer;
            pclose(out);
        }
        EXPECT_NE(listing.find("smask"), std::string::npos) << listing;
        // Without a seal the pages are the same pages, so the file is the same file.
        EXPECT_EQ(PdfBytes(SealedPages(plain, nullptr, 40), measurer, archival), PdfBytes(plain, measurer, archival));
    }
    TfrmBillPrintQLYFZCZMS::SetToday("");
}

TEST(Seal, AFileThatIsNotAPngIsRefusedWithItsName) {
    const std::string path = testsupport::TempDir("not-a-seal") + "/seal.png";
    // The opening bytes of a GIF: a picture format, but not the one a seal is read from.
    WriteFile(path, "GIF89a");
    try {
        ReadSealImage(path);
        FAIL();
    } catch (const std::runtime_error& e) {
        // The message must name the path, so that whoever set up the seal can tell which file was
        // refused.
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos);
    }
}
