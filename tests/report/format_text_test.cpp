// Date rendering and template filling of the bill reports.
#include <gtest/gtest.h>
#include <glib.h>

#include <string>

#include "data/UGbk.h"
#include "report/UBillReport.h"

namespace {

struct TDateCase {
    const char* Date;
    int Style;
    const char* Expected;
};

class FormatDateTextTest : public ::testing::TestWithParam<TDateCase> {};

TEST_P(FormatDateTextTest, CutsByPosition) {
    const TDateCase& c = GetParam();
    EXPECT_EQ(FormatDateText(c.Date, c.Style), c.Expected) << "date \"" << c.Date << "\" style " << c.Style;
}

INSTANTIATE_TEST_SUITE_P(
    Dates, FormatDateTextTest,
    ::testing::Values(
        // The four styles.
        TDateCase{"20140812", 1, "2014-08-12"}, TDateCase{"20140812", 2, "2014年08月12日"},
        TDateCase{"20140812", 3, "2014/08/12"}, TDateCase{"20140812", 4, "08-12-2014"},
        // An empty date prints its separators alone.
        TDateCase{"", 1, "--"}, TDateCase{"", 2, "年月日"}, TDateCase{"", 3, "//"}, TDateCase{"", 4, "--"},
        // Short texts give short pieces; nothing is checked or padded.
        TDateCase{"2014081", 1, "2014-08-1"}, TDateCase{"201408", 2, "2014年08月日"}, TDateCase{"2014", 4, "--2014"},
        TDateCase{"20", 1, "20--"},
        // Leading blanks shift the pieces; characters after the eighth are ignored.
        TDateCase{"  20140812", 1, "  20-14-08"}, TDateCase{" 20140812", 4, "40-81- 201"},
        TDateCase{"2014081299", 2, "2014年08月12日"},
        // A style no layout uses gives nothing.
        TDateCase{"20140812", 0, ""}, TDateCase{"20140812", 5, ""}));

TEST(FormatDateText, NonAsciiTextIsCutByItsJobBytesAndStaysWholeUtf8) {
    // Full-width digits take two bytes each in the job, so the "year" holds two of them.
    EXPECT_EQ(FormatDateText("２０１４０８１２", 1), "２０-１-４");
    // A cut through a double-byte character never leaves broken UTF-8 behind.
    for (const char* text : {"a年年年", "1年2月3日", "ab年", "年"}) {
        for (int style = 1; style <= 4; ++style) {
            const std::string out = FormatDateText(text, style);
            EXPECT_TRUE(g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr)) << text << " " << style;
        }
    }
    EXPECT_EQ(FormatDateText("a年年年", 1).substr(0, 4), "a年");
}

TEST(FormatTemplate, FillsEachPlaceholderInOrder) {
    EXPECT_EQ(FormatTemplate("尊敬的%s投资者：", {"张三"}), "尊敬的张三投资者：");
    EXPECT_EQ(FormatTemplate("尊敬的%s投资者：", {""}), "尊敬的投资者：");
    EXPECT_EQ(FormatTemplate("以下是您自%s至%s的基金交易明细记录：", {"2014年01月01日", "2014年08月12日"}),
              "以下是您自2014年01月01日至2014年08月12日的基金交易明细记录：");
    // Missing values leave nothing; extra values are not used.
    EXPECT_EQ(FormatTemplate("%s-%s-%s", {"a"}), "a--");
    EXPECT_EQ(FormatTemplate("无占位", {"x", "y"}), "无占位");
    // Values go in verbatim, blanks included, and are never filled in turn.
    EXPECT_EQ(FormatTemplate("[%s][%s]", {" %s ", "b"}), "[ %s ][b]");
    EXPECT_EQ(FormatTemplate("%", {"x"}), "%");
    EXPECT_EQ(FormatTemplate("%%s", {"x"}), "%x");
}

}  // namespace
