// Cutting record lines into fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/UBillPrintStorage.h"
#include "data/UGbk.h"
#include "data/UJobText.h"

namespace {

using Fields = std::vector<std::string>;

struct TCutCase {
    const char* Name;
    std::string Line;
    std::string Delimiter;
    std::string Quote;
    Fields Expected;
    int LastIndex;  // the field cut as the line's last one, -1 when none
};

void PrintTo(const TCutCase& c, std::ostream* os) { *os << c.Name; }

class CutFieldsCase : public ::testing::TestWithParam<TCutCase> {};

TEST_P(CutFieldsCase, GivesTheFields) {
    const TCutCase& c = GetParam();
    int last = -99;
    EXPECT_EQ(CutFields(c.Line, c.Delimiter, c.Quote, &last), c.Expected);
    EXPECT_EQ(last, c.LastIndex);
    // The job check measures the fields without making them.
    std::vector<size_t> sizes;
    for (const auto& field : c.Expected) sizes.push_back(field.size());
    EXPECT_EQ(FieldSizes(c.Line, c.Delimiter, c.Quote), sizes);
}

const std::string Q = "\"";

INSTANTIATE_TEST_SUITE_P(
    Lines, CutFieldsCase,
    ::testing::Values(
        TCutCase{"WorkedExample", "\"2\",\"15.80\",\"XYZ\"", ",", Q, {"2", "15.80", "XYZ"}, 2},
        TCutCase{"EmptyLine", "", ",", Q, {}, -1},
        TCutCase{"EmptyFieldsStayInPlace", "\"2\",\"\",\"\",\"z\"", ",", Q, {"2", "", "", "z"}, 3},
        // Every quote character of a field before the last goes; the last keeps those inside it.
        TCutCase{"QuotesInsideValues", "\"2\",\"a\"b\",\"c\"d\"", ",", Q, {"2", "ab", "c\"d"}, 2},
        TCutCase{"DelimiterAfterLastQuoteAddsNoField", "\"2\",\"x\",", ",", Q, {"2", "x"}, -1},
        TCutCase{"OnlyTheRecordTypeKeepsItsOpeningQuote", "\"2\"", ",", Q, {"\"2"}, 0},
        TCutCase{"UnquotedFieldsLoseTheirEdges", "2,abc,def", ",", Q, {"", "b", "e"}, 2},
        // A value holding the delimiter: two fields, each without the character next to it.
        TCutCase{"DelimiterInsideAValue", "\"2\",\"ab,cd\",\"e\"", ",", Q, {"2", "a", "d", "e"}, 3},
        TCutCase{"BlanksAroundValuesAreTrimmed", "\"2\",\"  a b  \",\" c \"", ",", Q, {"2", "a b", "c"}, 2},
        TCutCase{"LineIsNotTrimmedFirst", "  \"2\",\"x\"  ", ",", Q, {"2", "x"}, 1},
        // A blank after a delimiter is taken for the opening quote, which then stays with the last field.
        TCutCase{"BlanksBetweenFields", "\"2\" , \"x\" , \"y\"", ",", Q, {"2", "x", "\"y"}, 2},
        TCutCase{"OneCharacter", "2", ",", Q, {""}, 0},
        TCutCase{"UnbalancedQuote", "\"2\",\"abc", ",", Q, {"2", "ab"}, 1},
        TCutCase{"OnlyDelimiters", ",,,,", ",", Q, {"", ""}, -1},
        TCutCase{"EmptyQuoteRemovesNothing", "\"2\",\"x\"", ",", "", {"\"2", "x"}, 1},
        TCutCase{"EmptyDelimiterLeavesOneField", "\"2\",\"x\"", "", Q, {"\"2\",\"x"}, 0},
        TCutCase{"OtherDelimiterAndQuote", "'3'|'a,b'|'c'", "|", "'", {"3", "a,b", "c"}, 2},
        // Letters are compared without regard to case.
        TCutCase{"LetterQuoteIgnoresCase", "q2q;qQuietq;qxq", ";", "q", {"2", "uiet", "x"}, 2}),
    [](const auto& info) { return std::string(info.param.Name); });

// Double-byte characters: the second byte of a Chinese character is never a delimiter or a quote.
struct TGbkCase {
    const char* Name;
    std::string Line;  // UTF-8, written to GBK for the cut (and so are the delimiter and quote)
    std::string Delimiter;
    std::string Quote;
    Fields Expected;  // UTF-8
};

void PrintTo(const TGbkCase& c, std::ostream* os) { *os << c.Name; }

class CutFieldsGbk : public ::testing::TestWithParam<TGbkCase> {};

TEST_P(CutFieldsGbk, KeepsChineseValuesWhole) {
    const TGbkCase& c = GetParam();
    Fields got;
    std::vector<size_t> sizes;
    for (const auto& field : CutFields(Utf8ToGbk(c.Line), Utf8ToGbk(c.Delimiter), Utf8ToGbk(c.Quote))) {
        got.push_back(GbkToUtf8(field));
        sizes.push_back(field.size());
    }
    EXPECT_EQ(got, c.Expected);
    EXPECT_EQ(FieldSizes(Utf8ToGbk(c.Line), Utf8ToGbk(c.Delimiter), Utf8ToGbk(c.Quote)), sizes);
}

// 皘 is B0 7C ("|" as its second byte), 禱 is B6 5C ("\"), 碼 is B4 61 ("a"), 稱 is B7 51 ("Q").
INSTANTIATE_TEST_SUITE_P(
    Lines, CutFieldsGbk,
    ::testing::Values(
        TGbkCase{"PipeInsideCharacter", "\"2\"|\"皘张三\"|\"x\"", "|", Q, {"2", "皘张三", "x"}},
        TGbkCase{"BackslashInsideCharacter", "\"2\"\\\"禱告\"\\\"上海市\"", "\\", Q, {"2", "禱告", "上海市"}},
        TGbkCase{"LetterQuoteInsideCharacter", "a2a,a碼头a,aba", ",", "a", {"2", "碼头", "b"}},
        TGbkCase{"UpperLetterQuoteInsideCharacter", "Q2Q,Q稱号Q,QxQ", ",", "q", {"2", "稱号", "x"}},
        TGbkCase{"ChineseValues", "\"1\",\"张 三\",\"北京市朝阳区\"", ",", Q, {"1", "张 三", "北京市朝阳区"}},
        // Malformed lines: the dropped neighbours of a delimiter are whole characters.
        TGbkCase{"LastFieldWithoutClosingQuote", "\"2\",\"中文", ",", Q, {"2", "中"}},
        TGbkCase{"ChineseNextToDelimiters", "\"2\",\"甲乙\"丙,丁戊\"", ",", Q, {"2", "甲乙", "戊"}},
        TGbkCase{"ChineseDelimiter", "\"2\"、\"甲\"、\"乙\"", "、", Q, {"2", "甲", "乙"}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(CutFields, KeepsBytesOfInvalidGbkAndNeverSplitsAfterALeadByte) {
    // 0x81 takes the following "," with it, so the first delimiter is the second one.
    Fields fields = CutFields("\"2\x81,\"x\",\"y\"", ",", Q);
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0], "2\x81,x");
    EXPECT_EQ(fields[1], "y");
}

TEST(TrimText, RemovesCodesUpTo32AtBothEnds) {
    EXPECT_EQ(TrimText("\t\r\n \x01 a b \x1f\x20"), "a b");
    EXPECT_EQ(TrimText(" \x7f "), "\x7f");
    EXPECT_EQ(TrimText(" \xd6\xd0 "), "\xd6\xd0");
    EXPECT_EQ(TrimText("   "), "");
}

}  // namespace
