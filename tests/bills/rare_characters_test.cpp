// Customers' names and addresses with rare characters: every ideograph GB 18030 names (the basic
// block and Extensions A to F) and every other script it names (Tibetan, Mongolian, Yi, Uyghur,
// Tai Le, New Tai Lue) prints with a real glyph; a character no face has, and a company's own
// character without its font, still print (as a box) and are reported, never silently.
#include <gtest/gtest.h>

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "PdfProbe.h"
#include "TestSupport.h"
#include "bills/UBillTypes.h"
#include "report/UBillReport.h"
#include "data/UGbk.h"
#include "output/pdf/TPdfWriter.h"
#include "engine/TTextMeasurer.h"

namespace {

// A few characters from each block, from its first to its last assigned code point, and the
// GB18030 two-byte codes FE51, FE52, FE53, FE6C, FE76 and FE91, which stand for ideographs of
// Extension B.
struct TBlock {
    const char* Name;
    std::string Characters;
};
const TBlock Blocks[] = {
    {"basic block", "一龘鿏鿿"},
    {"Extension A", "㐀䶮䶵䶿"},
    {"Extension B", "𠀀𠮷𪚥𪛟"},
    {"Extension C", "𪜀𫄷𫜹"},
    {"Extension D", "𫝀𫞚𫠝"},
    {"Extension E", "𫠠𬌗𬺡"},
    {"Extension F", "𬺰𭕄𮯠"},
    {"GB18030 FE51 to FE91", "\xfe\x51\xfe\x52\xfe\x53\xfe\x6c\xfe\x76\xfe\x91"},  // GB18030 bytes
};

// A customer's name in each of the other scripts GB 18030 names; the job file carries each of
// their characters as a four-byte GB 18030 code.
struct TScript {
    const char* Name;
    std::string Customer;  // a name, short enough for every field the statement prints it in
    std::string Letters;   // what the script's users write beyond that name
};
const TScript Scripts[] = {
    {"Tibetan", "བཀྲ་ཤིས", "ཀཁགངཅཆཇཉཏཐདནཔཕབམཙཚཛཝཞཟའཡརལཤསཧཨ ཀྱ སྒྲ རྣམ ༄༅། ༠༡༢"},
    {"Mongolian", "ᠪᠠᠲᠤ", "ᠠᠡᠢᠣᠤᠥᠦᠨᠩᠪᠫᠬᠭᠮᠯᠰᠱᠲᠳᠴᠵᠶᠷᠸ ᠮᠣᠩᠭᠣᠯ ᠂᠃ ᡐᡆᡑᡆ ᠮᠠᠨᠵᡠ"},  // with Todo and Manchu
    {"Yi", "ꆈꌠ", "ꀀꀉꂿꃅꆈꌠꑌꒌ꒐꒡꓆"},
    {"Uyghur", "ئابدۇرېشىت", "ئا ئە ب پ ت ج چ خ د ر ز ژ س ش غ ف ق ك گ ڭ ل م ن ھ ئو ئۇ ئۆ ئۈ ۋ ئې ئى ي ، ؟ ؛"},
    {"Tai Le", "ᥖᥭᥰᥘᥫᥴ", "ᥐᥑᥒᥓᥔᥕᥖᥗᥘᥙᥚᥛᥜᥝᥞᥟᥠᥡᥢᥣᥤᥥᥦᥧᥨᥩᥪᥫᥬᥭᥰᥱᥲᥳᥴ"},
    {"New Tai Lue", "ᦺᦑᦟᦹᧉ", "ᦀᦁᦂᦃᦄᦅᦆᦇᦈᦉᦊᦋ ᦰᦱᦲ ᧐᧑᧒ ᧞᧟"},
};

// Whether every character of a text other than ASCII takes four bytes in GB 18030.
bool FourByteCodes(const std::string& utf8) {
    for (const char* at = utf8.c_str(); *at; at = g_utf8_next_char(at)) {
        const std::string one(at, static_cast<size_t>(g_utf8_next_char(at) - at));
        if (one.size() > 1 && Utf8ToGbk(one).size() != 4) return false;
    }
    return true;
}

// A character of Extension I (no face has it) and one of the private use area (GBK's first
// user-defined code, AAA1).
const std::string NoFace = "𮯰";        // U+2EBF0
const std::string CompanyOwn = "\uE000";  // U+E000

// UTF-8 of the block's characters: the GB18030 row is given as job bytes.
std::string Utf8Of(const TBlock& block) {
    const std::string name = block.Name;
    return name.rfind("GB18030", 0) == 0 ? GbkToUtf8(block.Characters) : block.Characters;
}

// A statement whose customer's name, addressee and address hold `text`.
std::vector<std::string> StatementJob(const std::string& text) {
    return {"1", "0", "20240701", "20241231",
            testsupport::MasterRecord({{4, "欧阳" + text + "收"}, {5, "澄江路" + text + "1号"}, {6, "200120"},
                                       {7, "欧阳" + text}, {42, "0123456789"}}),
            testsupport::Record({"2", "000001", "青岚" + text + "混合", "", "红利再投资", "1000.00"})};
}

struct TComposed {
    std::unique_ptr<TBillPrintStorage> Store;
    std::unique_ptr<TBillReport> Report;
    TPageModel Model;
};

class RareCharacters : public ::testing::Test {
protected:
    TComposed Compose(const std::vector<std::string>& lines) {
        TComposed c;
        c.Store = testsupport::MakeStore(lines);
        c.Report = FindBillType(lines[0])->Create();
        c.Report->Storage = c.Store.get();
        c.Model = c.Report->Generate(Measurer);
        return c;
    }
    // Whether some text item of the pages holds the text.
    static bool Printed(const TPageModel& model, const std::string& text) {
        for (const auto& page : model.Pages)
            for (const auto& t : testsupport::Texts(page))
                if (t.find(text) != std::string::npos) return true;
        return false;
    }
    // Each face the texts print in finds a glyph for every character: none is a box.
    void ExpectNoBoxes(const TPageModel& model) {
        for (const auto& page : model.Pages)
            for (const auto& item : page.Items)
                if (item.Is<TTextItem>()) {
                    const TTextItem& t = item.AsText();
                    EXPECT_TRUE(Measurer.MissingCharacters(t.Text, {t.FontName, t.FontSize, t.Bold}).empty())
                        << item.Element << ": " << t.Text;
                }
    }
    TTextMeasurer Measurer;
};

TEST_F(RareCharacters, EveryBlockPrintsWithARealGlyphAndNoWarning) {
    for (const TBlock& block : Blocks) {
        SCOPED_TRACE(block.Name);
        const std::string text = Utf8Of(block);
        // The job file carries them in GB18030, and they are read back as themselves.
        EXPECT_EQ(GbkToUtf8(Utf8ToGbk(text)), text);
        TComposed c = Compose(StatementJob(text));
        EXPECT_TRUE(c.Model.Warnings.empty()) << c.Model.Warnings.front();
        EXPECT_TRUE(Printed(c.Model, "欧阳" + text));  // the card and the addressee
        EXPECT_TRUE(Printed(c.Model, "青岚" + text + "混合"));  // a table's cell
        ExpectNoBoxes(c.Model);
    }
    EXPECT_EQ(GbkToUtf8("\xfe\x51\xfe\x52\xfe\x53\xfe\x6c\xfe\x76\xfe\x91"), "𠂇𠂉𠃌𡗗𢦏𤇾");
}

TEST_F(RareCharacters, EveryScriptPrintsWithRealGlyphsAndNoWarning) {
    for (const TScript& script : Scripts) {
        SCOPED_TRACE(script.Name);
        // Read back from the job's GB 18030 bytes as themselves.
        EXPECT_TRUE(FourByteCodes(script.Customer + script.Letters));
        EXPECT_EQ(GbkToUtf8(Utf8ToGbk(script.Letters)), script.Letters);
        TComposed c = Compose(StatementJob(script.Customer));
        EXPECT_TRUE(c.Model.Warnings.empty()) << c.Model.Warnings.front();
        EXPECT_TRUE(Printed(c.Model, "欧阳" + script.Customer));
        EXPECT_TRUE(Printed(c.Model, "青岚" + script.Customer + "混合"));
        ExpectNoBoxes(c.Model);
        // The script's letters, marks, digits and punctuation, in every face the layouts name.
        for (const char* face : {"宋体", "黑体", "微软雅黑", "Arial", "MS Sans Serif"})
            for (const bool bold : {false, true})
                EXPECT_TRUE(Measurer.MissingCharacters(script.Letters, {face, 9, bold}).empty()) << face;
    }
}

TEST_F(RareCharacters, ACharacterNoFaceHasPrintsAsABoxAndIsReportedWithItsValue) {
    struct {
        const char* What;
        std::string Character, CodePoint;
    } cases[] = {
        {"Extension I", NoFace, "U+2EBF0"},
        {"a company's own character without its font", CompanyOwn, "U+E000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TComposed composed = Compose(StatementJob(c.Character));
        EXPECT_TRUE(Printed(composed.Model, "欧阳" + c.Character));  // it still prints
        // One warning for each place it prints, naming the place, the character and the value.
        const std::vector<std::pair<std::string, std::string>> places = {
            {"联系方式变更卡的客户名称", "欧阳" + c.Character},
            {"收件人", "欧阳" + c.Character + "收"},
            {"邮寄地址", "澄江路" + c.Character + "1号"},
            {"基金份额余额 第1行 基金名称", "青岚" + c.Character + "混合"},
        };
        for (const auto& [place, value] : places) {
            bool found = false;
            for (const auto& w : composed.Model.Warnings)
                found = found || (w.rfind(place + "：", 0) == 0 && w.find(c.CodePoint) != std::string::npos &&
                                  w.find("“" + value + "”") != std::string::npos);
            EXPECT_TRUE(found) << place;
        }
    }
}

// The PDF holds the rare characters as text (searchable, copyable) in embedded faces.
TEST_F(RareCharacters, ThePdfHoldsThemAsText) {
    std::string all;
    for (const TBlock& block : Blocks) all += Utf8Of(block);
    TComposed c = Compose(StatementJob(all));
    const std::string path = testsupport::TempDir("rare-characters") + "/out.pdf";
    WritePdfFile(c.Model, path, Measurer);
    TPdfDoc pdf(path);
    std::string text;
    for (int p = 1; p <= pdf.PageCount(); ++p) text += pdf.Text(p);
    for (const TBlock& block : Blocks) {
        // Text extraction reads a character at a time; each is somewhere in the name's line.
        const std::string chars = Utf8Of(block);
        for (const char* at = chars.c_str(); *at; at = g_utf8_next_char(at)) {
            const std::string one(at, static_cast<size_t>(g_utf8_next_char(at) - at));
            EXPECT_NE(text.find(one), std::string::npos) << block.Name << " " << one;
        }
    }
    EXPECT_TRUE(pdf.AllFontsEmbedded());
}

// With the profile's private_use_font the company's character prints in its font, with no
// warning; the design faces still serve everything else, in a run of the program itself.
TEST(RareCharactersRun, TheCompanyFontServesThePrivateUseArea) {
    const std::string dir = testsupport::TempDir("private-use-font");
    const std::string font = std::string(BILLPRINT_SOURCE_DIR) + "/tests/fixtures/private-use.ttf";
    const std::string profile = dir + "/company.conf";
    std::ofstream(profile) << "private_use_font=" << font << "\n";
    struct {
        const char* What;
        std::vector<std::string> Env;
        bool Warned;
    } cases[] = {
        {"without the company's font", {}, true},
        {"with it", {"BILLPRINT_PROFILE=" + profile}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string job = dir + "/job.txt", pdfPath = dir + "/out.pdf";
        testsupport::WriteJobFile(job, StatementJob(CompanyOwn + "\uE001"));
        std::filesystem::remove(pdfPath);
        auto run = testsupport::RunBillPrint({job, "x", "x", "--pdf", pdfPath, "--no-gui", "--json"}, c.Env);
        EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
        EXPECT_EQ(run.Stdout.find("U+E000、U+E001") != std::string::npos, c.Warned) << run.Stdout;
        EXPECT_EQ(run.Stderr.find("U+E000") != std::string::npos, c.Warned) << run.Stderr;
        TPdfDoc pdf(pdfPath);
        bool companyFont = false, designFace = false;
        for (const auto& f : pdf.Fonts()) {
            companyFont = companyFont || f.Name.find("QinglanCompanyCharacters") != std::string::npos;
            designFace = designFace || f.Name.find("UMingCN") != std::string::npos;
        }
        EXPECT_EQ(companyFont, !c.Warned);
        EXPECT_TRUE(designFace);
    }
    // A font that is not there is a broken installation, named as such.
    std::ofstream(profile) << "private_use_font=" << dir << "/missing.ttf\n";
    const std::string job = dir + "/job.txt";
    testsupport::WriteJobFile(job, StatementJob("张"));
    auto run = testsupport::RunBillPrint({job, "x", "x", "--pdf", dir + "/out.pdf", "--no-gui"},
                                         {"BILLPRINT_PROFILE=" + profile});
    EXPECT_EQ(run.ExitCode, 4);
    EXPECT_NE(run.Stderr.find("missing.ttf"), std::string::npos) << run.Stderr;
    EXPECT_TRUE(testsupport::FileExists(job));
}

// A run of the program prints a statement that holds every script, each in its own face,
// embedded, and says nothing of boxes.
TEST(RareCharactersRun, EveryScriptPrintsInItsOwnEmbeddedFace) {
    const std::string dir = testsupport::TempDir("every-script");
    const std::string job = dir + "/job.txt", pdfPath = dir + "/out.pdf";
    std::vector<std::string> lines = {"1", "0", "20240701", "20241231",
                                      testsupport::MasterRecord({{4, Scripts[0].Customer + "收"},
                                                                 {5, "澄江路" + Scripts[1].Customer + "1号"},
                                                                 {6, "200120"},
                                                                 {7, Scripts[2].Customer},
                                                                 {42, "0123456789"}})};
    for (int i = 3; i < 6; ++i)
        lines.push_back(testsupport::Record({"2", "00000" + std::to_string(i), "青岚" + Scripts[i].Customer + "混合", "",
                                             "红利再投资", "1000.00"}));
    testsupport::WriteJobFile(job, lines);
    auto run = testsupport::RunBillPrint({job, "x", "x", "--pdf", pdfPath, "--no-gui", "--json"});
    EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
    EXPECT_EQ(run.Stdout.find("U+"), std::string::npos) << run.Stdout;
    EXPECT_EQ(run.Stderr.find("U+"), std::string::npos) << run.Stderr;
    TPdfDoc pdf(pdfPath);
    std::set<std::string> embedded;
    for (const auto& f : pdf.Fonts())
        if (f.Embedded) embedded.insert(f.Name.substr(f.Name.find('+') + 1));
    for (const char* face : {"NotoSerifTibetan-Regular", "NotoSansMongolian-Regular", "NotoSansYi-Regular",
                             "NotoNaskhArabic-Regular", "NotoSansTaiLe-Regular", "NotoSansNewTaiLue-Regular"})
        EXPECT_EQ(embedded.count(face), 1u) << face;
}

// A character no face has is reported by --check (status 1) and --json, quoting the value.
TEST(RareCharactersRun, CheckAndJsonReportACharacterNoFaceHas) {
    const std::string dir = testsupport::TempDir("no-face");
    const std::string job = dir + "/job.txt";
    testsupport::WriteJobFile(job, StatementJob(NoFace));
    auto check = testsupport::RunBillPrint({job, "x", "x", "--check", "--no-gui"});
    EXPECT_EQ(check.ExitCode, 1);
    EXPECT_NE((check.Stdout + check.Stderr).find("U+2EBF0"), std::string::npos) << check.Stdout << check.Stderr;
    auto json = testsupport::RunBillPrint({job, "x", "x", "--pdf", dir + "/out.pdf", "--no-gui", "--json"});
    EXPECT_EQ(json.ExitCode, 0);
    EXPECT_NE(json.Stdout.find("U+2EBF0"), std::string::npos) << json.Stdout;
    EXPECT_NE(json.Stdout.find("欧阳" + NoFace), std::string::npos) << json.Stdout;
}

}  // namespace
