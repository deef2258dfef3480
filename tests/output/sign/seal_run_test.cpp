// The seal through the program: a single run with a signing key and a seal picture in the company
// profile signs its certificate and stamps the seal over the company's name line, at the size the
// profile gives; a reprint of its archived copy keeps the seal; a document not signed, or a key
// without a seal picture, carries no picture at all. The pages are rendered by poppler and the
// seal's red found in them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "BatchTestSupport.h"
#include "TestSupport.h"

namespace {

using testsupport::Shell;

using testsupport::SaveFile;

struct TBox {
    int Left = 1 << 30, Top = 1 << 30, Right = -1, Bottom = -1;
    bool Empty() const { return Right < 0; }
    double CentreX() const { return (Left + Right) / 2.0; }
    double CentreY() const { return (Top + Bottom) / 2.0; }
};

// The box of the seal's red on page 1 rendered at 72 dpi (one pixel a point).
TBox RedOnFirstPage(const std::string& pdf) {
    const std::string ppm = pdf + ".page";
    Shell("pdftoppm -r 72 -f 1 -l 1 -singlefile " + pdf + " " + ppm);
    const std::string bytes = testsupport::ReadFile(ppm + ".ppm");
    TBox box;
    int width = 0, height = 0, depth = 0, used = 0;
    if (std::sscanf(bytes.c_str(), "P6 %d %d %d%n", &width, &height, &depth, &used) != 3) return box;
    const size_t start = static_cast<size_t>(used) + 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t at = start + (static_cast<size_t>(y) * width + x) * 3;
            if (at + 2 >= bytes.size()) return box;
            const auto r = static_cast<unsigned char>(bytes[at]), g = static_cast<unsigned char>(bytes[at + 1]),
                       b = static_cast<unsigned char>(bytes[at + 2]);
            if (r > 150 && g < 90 && b < 90) {
                box.Left = std::min(box.Left, x), box.Right = std::max(box.Right, x);
                box.Top = std::min(box.Top, y), box.Bottom = std::max(box.Bottom, y);
            }
        }
    return box;
}

// The box pdftotext gives the first word holding text, in points.
bool WordBox(const std::string& pdf, const std::string& text, double& xMin, double& yMin, double& xMax, double& yMax) {
    const std::string words = Shell("pdftotext -f 1 -l 1 -bbox " + pdf + " -");
    const std::regex word("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)</word>");
    for (auto it = std::sregex_iterator(words.begin(), words.end(), word); it != std::sregex_iterator(); ++it) {
        if ((*it)[5].str().rfind(text, 0) != 0) continue;
        xMin = std::stod((*it)[1]), yMin = std::stod((*it)[2]), xMax = std::stod((*it)[3]), yMax = std::stod((*it)[4]);
        return true;
    }
    return false;
}

class SealRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Dir = testsupport::TempDir("seal-run");
        const std::string out = Shell(
            "set -e; cd " + Dir +
            "; openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout key.pem -out cert.pem "
            "-days 30 -subj '/CN=Seal Test' -addext keyUsage=critical,digitalSignature"
            "; openssl pkcs12 -export -inkey key.pem -in cert.pem -out seal.p12 -passout pass:seal-run-pw"
            "; printf seal-run-pw > password; chmod 600 seal.p12 password"
            // a red ring on a clear ground, 240 pixels square
            "; convert -size 240x240 xc:none -fill none -stroke '#D01010' -strokewidth 14 "
            "-draw 'circle 120,120 120,15' seal.png");
        ASSERT_TRUE(testsupport::FileExists(Dir + "/seal.png")) << out;
    }

    static std::string Profile(const std::string& name, const std::string& more) {
        const std::string path = Dir + "/" + name + ".conf";
        SaveFile(path, "signing_key=" + Dir + "/seal.p12\nsigning_key_password_file=" + Dir + "/password\n" + more);
        return "BILLPRINT_PROFILE=" + path;
    }

    static std::string Dir;
};
std::string SealRun::Dir;

TEST_F(SealRun, TheSealStandsOverTheCompanysNameAtItsSizeAndAReprintKeepsIt) {
    const std::string dir = testsupport::TempDir("seal-run-single");
    const std::string profile = Profile("sealed", "seal_image=" + Dir + "/seal.png\nseal_size=40\n");
    const std::string pdf = dir + "/certificate.pdf";
    const std::vector<std::string> record = {"--archive=" + dir + "/archive", "--ledger=sqlite:" + dir + "/ledger.sqlite"};
    std::vector<std::string> args = {"--pdf=" + pdf, testsupport::CopyExample(testsupport::ExampleJobs[2], dir), "1", "1"};
    args.insert(args.end(), record.begin(), record.end());
    const testsupport::TRunResult run = testsupport::RunBillPrint(args, {profile});
    ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
    EXPECT_NE(Shell("pdfsig -nocert " + pdf).find("Signature is Valid"), std::string::npos);

    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    ASSERT_TRUE(WordBox(pdf, "青岚远帆基金管理有限公司（", xMin, yMin, xMax, yMax));
    const TBox seal = RedOnFirstPage(pdf);
    ASSERT_FALSE(seal.Empty());
    // The picture is 40 mm (113.4 points) wide; the ring's outer edge spans 224 of its 240 pixels.
    const double ring = 113.4 * 224 / 240;
    EXPECT_NEAR(seal.Right - seal.Left, ring, 3.0);
    EXPECT_NEAR(seal.Bottom - seal.Top, ring, 3.0);
    // Over the name line: its middle inside the line's width, and over the line's height.
    EXPECT_GT(seal.CentreX(), xMin);
    EXPECT_LT(seal.CentreX(), xMax);
    EXPECT_LT(seal.Top, yMin);
    EXPECT_GT(seal.Bottom, yMax);

    // The archived copy holds the seal, so its reprint shows it too, and is signed again.
    std::string id;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir + "/archive"))
        if (entry.path().extension() == ".pdf") id = entry.path().stem();
    ASSERT_FALSE(id.empty());
    const std::string reprint = dir + "/reprint.pdf";
    std::vector<std::string> again = {"--reprint=" + id, "--pdf=" + reprint};
    again.insert(again.end(), record.begin(), record.end());
    const testsupport::TRunResult reprinted = testsupport::RunBillPrint(again, {profile});
    ASSERT_EQ(reprinted.ExitCode, 0) << reprinted.Stderr;
    const TBox again1 = RedOnFirstPage(reprint);
    EXPECT_NEAR(again1.CentreX(), seal.CentreX(), 1.5);
    EXPECT_NEAR(again1.CentreY(), seal.CentreY(), 1.5);
    EXPECT_NE(Shell("pdfsig -nocert " + reprint).find("Signature is Valid"), std::string::npos);
}

TEST_F(SealRun, NoPictureWhereNothingIsSignedOrNoSealIsGiven) {
    const std::string dir = testsupport::TempDir("seal-run-none");
    const struct {
        int example;
        std::string profile;
        bool signs;
    } cases[] = {
        {1, Profile("statement", "seal_image=" + Dir + "/seal.png\n"), false},  // a statement is not signed
        {2, Profile("no-seal", ""), true},                                      // signed, no seal picture
    };
    for (const auto& c : cases) {
        const std::string pdf = dir + "/out.pdf";
        const testsupport::TRunResult run = testsupport::RunBillPrint(
            {"--pdf=" + pdf, testsupport::CopyExample(testsupport::ExampleJobs[c.example], dir), "1", "1"}, {c.profile});
        SCOPED_TRACE(testsupport::ExampleJobs[c.example]);
        ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
        EXPECT_EQ(Shell("pdfsig -nocert " + pdf).find("Signature is Valid") != std::string::npos, c.signs);
        EXPECT_EQ(Shell("pdfimages -list " + pdf).find("smask"), std::string::npos);
        EXPECT_TRUE(RedOnFirstPage(pdf).Empty());
    }
}

}  // namespace
