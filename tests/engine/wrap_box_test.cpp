#include <gtest/gtest.h>

#include <glib.h>
#include <pango/pango.h>

#include "engine/TLineBreaks.h"
#include "engine/TWrapBox.h"
#include "engine/TTextMeasurer.h"

namespace {

const TTextStyle MemoFont{"MS Sans Serif", 8, false};

const std::string ChineseParagraph =
    "　　兹证明截至2014年08月12日，投资者张三丰先生/女士（开户证件号码：110101199001011234 基金账号："
    "123456789012）持有的青岚远帆基金管理有限公司管理的开放式证券投资基金的基金份额及该等份额的资产市值如下：";
const std::string EnglishParagraph =
    "This is to certify that,effective as of 08-12-2014, the account balance and value of fund units held "
    "by Mr./Miss./Mrs. ZHANG SANFENG (ID: 110101199001011234  Fund Account: 123456789012), in open-ended "
    "funds managed by Qinglan Fund Management Co.,Ltd, are as follows:";

class TWrapBoxTest : public ::testing::Test {
protected:
    TTextMeasurer Measurer;
    TWrapBox Memo{Measurer};

    std::vector<std::string> Wrap(int width, const std::string& paragraph) {
        Memo.SetWidth(width);
        Memo.Clear();
        Memo.Add(paragraph);
        std::vector<std::string> lines;
        for (int i = 0; i < Memo.LineCount(); ++i) lines.push_back(Memo.Line(i));
        return lines;
    }
    static std::string TrimEnd(std::string s) {
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
    double Width(const std::string& s) { return Measurer.ExactWidth(s, MemoFont); }
    // The start of a line up to the first place where a line may begin.
    static std::string FirstPiece(const std::string& s) {
        const std::vector<bool> starts = LineStarts(s);
        const char* p = s.c_str();
        for (size_t k = 0; *p; ++k) {
            p = g_utf8_next_char(p);
            if (k + 1 < starts.size() && starts[k + 1]) break;
        }
        return std::string(s.c_str(), p);
    }
};

// Lines come back in reading order, together make the paragraph, each fits the text area, and
// each takes as much as fits: the next line's first piece up to a break opportunity would not.
struct TWrapCase {
    const char* Name;
    const std::string* Paragraph;
    int Width;
    bool BreaksAfterBlanks;  // English: every line but the last ends with its blank
};

class TWrapBoxWrapTest : public TWrapBoxTest, public ::testing::WithParamInterface<TWrapCase> {};

TEST_P(TWrapBoxWrapTest, LinesAreInOrderFitAndAreFull) {
    const TWrapCase& c = GetParam();
    auto lines = Wrap(c.Width, *c.Paragraph);
    ASSERT_GE(lines.size(), 2u);
    std::string joined;
    for (const auto& l : lines) joined += l;
    EXPECT_EQ(joined, *c.Paragraph);
    EXPECT_EQ(Memo.UsableWidth(), c.Width - 2 * TWrapBox::FrameWidth - TWrapBox::ScrollBarWidth);
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_LE(Width(TrimEnd(lines[i])), Memo.UsableWidth() + 0.01) << "line " << i << ": " << lines[i];
        EXPECT_EQ(lines[i].find('\n'), std::string::npos);
        if (i + 1 == lines.size()) break;
        if (c.BreaksAfterBlanks) {
            EXPECT_EQ(lines[i].back(), ' ') << "line " << i;
        }
        std::string more = TrimEnd(lines[i] + FirstPiece(lines[i + 1]));
        EXPECT_GT(Width(more), Memo.UsableWidth()) << "line " << i << " could have taken more";
    }
}

INSTANTIATE_TEST_SUITE_P(Paragraphs, TWrapBoxWrapTest,
                         ::testing::Values(TWrapCase{"Chinese580", &ChineseParagraph, 580, false},
                                           TWrapCase{"Chinese300", &ChineseParagraph, 300, false},
                                           TWrapCase{"English550", &EnglishParagraph, 550, true},
                                           TWrapCase{"English200", &EnglishParagraph, 200, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TWrapBoxTest, TheCertificateParagraphsWrapIntoAtMostThreeLinesThatFitTheirLabels) {
    // Printed in 宋体 9 pt from left 98 (Chinese) or 66 (English) inside a 756-px band.
    TTextStyle song{"宋体", 9, false};
    auto cn = Wrap(580, ChineseParagraph);
    EXPECT_LE(cn.size(), 3u);
    for (const auto& l : cn) EXPECT_LE(98 + Measurer.TextWidth(TrimEnd(l), song), 756) << l;
    auto en = Wrap(550, EnglishParagraph);
    EXPECT_LE(en.size(), 3u);
    for (const auto& l : en) EXPECT_LE(66 + Measurer.TextWidth(TrimEnd(l), song), 756) << l;
}

TEST_F(TWrapBoxTest, CountCoversOnlyTheParagraphAddedAfterClear) {
    Wrap(580, ChineseParagraph);
    int longCount = Memo.LineCount();
    ASSERT_GE(longCount, 2);
    auto lines = Wrap(580, "短");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "短");
    EXPECT_EQ(Memo.Line(1), "");  // nothing left over from the longer paragraph
    EXPECT_EQ(Memo.Line(-1), "");
    Memo.Clear();
    EXPECT_EQ(Memo.LineCount(), 0);
    EXPECT_EQ(Memo.Line(0), "");
}

TEST_F(TWrapBoxTest, ChineseBreaksBetweenCharactersAndBeforeAFigureRunButNotInsideIt) {
    // A Chinese run that fits a line of its own still fills the rest of the current line.
    std::string run = "一二三四五六七八九十";
    int area = static_cast<int>(Width("ab " + run.substr(0, 5 * 3))) + 1;
    auto lines = Wrap(area + 2 * TWrapBox::FrameWidth + TWrapBox::ScrollBarWidth, "ab " + run);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "ab 一二三四五");
    EXPECT_EQ(lines[1].substr(0, 3), "六");
    // A line may break before a run of figures, never inside it.
    lines = Wrap(area + 2 * TWrapBox::FrameWidth + TWrapBox::ScrollBarWidth, "ab 一二三四五12");
    EXPECT_EQ(lines, (std::vector<std::string>{"ab 一二三四五", "12"}));
    lines = Wrap(area + 2 * TWrapBox::FrameWidth + TWrapBox::ScrollBarWidth, "ab 一二三四1234");
    EXPECT_EQ(lines, (std::vector<std::string>{"ab 一二三四", "1234"}));
}

// At every width, the certificates' paragraphs break by the rules of Chinese typesetting: no line
// begins with closing punctuation, none ends with opening punctuation, figures and Latin words are
// not split, and the forms of address stay whole.
TEST_F(TWrapBoxTest, ParagraphsBreakByTheRulesOfChineseTypesetting) {
    const std::string closing[] = {"，", "。", "、", "：", "；", "！", "？", "）", "》", "」", "』", "】", "·",
                                   ",", ".", ":", ";", "!", "?", ")"};
    const std::string opening[] = {"（", "《", "「", "『", "【", "("};
    auto isWordChar = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    const std::string paragraphs[] = {
        ChineseParagraph, EnglishParagraph,
        "　　兹证明截至2024年12月31日，投资者买买提·艾力先生/女士（开户证件号码：650102199001011234 基金账号："
        "660100294816）持有的基金份额及该等份额的资产市值如下：",
    };
    for (const std::string& paragraph : paragraphs)
        for (int width = 150; width <= 620; width += 7) {
            SCOPED_TRACE(width);
            const auto lines = Wrap(width, paragraph);
            std::string joined;
            for (const auto& l : lines) joined += l;
            ASSERT_EQ(joined, paragraph);
            for (size_t i = 0; i + 1 < lines.size(); ++i) {
                const std::string line = TrimEnd(lines[i]), next = lines[i + 1];
                for (const auto& c : closing) EXPECT_NE(next.rfind(c, 0), 0u) << next;
                for (const auto& o : opening)
                    EXPECT_FALSE(line.size() >= o.size() && line.compare(line.size() - o.size(), o.size(), o) == 0) << line;
                EXPECT_FALSE(!line.empty() && line.size() == lines[i].size() && isWordChar(line.back()) &&
                             isWordChar(next[0]))
                    << line << " | " << next;
            }
            for (const char* title : {"先生/女士", "Mr./Miss./Mrs."}) {
                if (paragraph.find(title) == std::string::npos) continue;
                bool whole = false;
                for (const auto& l : lines) whole = whole || l.find(title) != std::string::npos;
                EXPECT_TRUE(whole) << title;
            }
        }
}

TEST_F(TWrapBoxTest, UnbreakableRunIsSplitWhereTheWidthRunsOut) {
    std::string run(300, '8');
    auto lines = Wrap(200, "ab " + run + " cd");
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "ab ");  // the run does not start on a line that cannot hold it
    std::string joined;
    for (const auto& l : lines) joined += l;
    EXPECT_EQ(joined, "ab " + run + " cd");
    // Inside the run each line is full: one more digit would not fit.
    for (size_t i = 1; i + 2 < lines.size(); ++i) {
        EXPECT_LE(Width(lines[i]), Memo.UsableWidth()) << i;
        EXPECT_GT(Width(lines[i] + "8"), Memo.UsableWidth()) << i;
    }
}

TEST_F(TWrapBoxTest, BlanksAtABreakStayOnTheirLine) {
    // Blanks do not count toward the fit, however many: the next word starts the next line.
    std::string words = "aaaa bbbb cccc";
    int tight = static_cast<int>(Width("aaaa bbbb")) + 1 + 2 * TWrapBox::FrameWidth + TWrapBox::ScrollBarWidth;
    auto lines = Wrap(tight, "aaaa bbbb        cccc");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "aaaa bbbb        ");
    EXPECT_EQ(lines[1], "cccc");
}

TEST_F(TWrapBoxTest, NarrowOrEmptyInputsStillEnd) {
    auto lines = Wrap(10, "一二三");  // no usable width: a character per line, never stuck
    EXPECT_EQ(lines, (std::vector<std::string>{"一", "二", "三"}));
    lines = Wrap(580, "");
    EXPECT_EQ(lines, std::vector<std::string>{""});
}

}  // namespace

namespace {

// Boxes that pango wraps (grown table rows) keep to the same rules where pango's own line breaking
// would not: no line begins with a middle dot, and the form of address stays whole.
TEST(WrappedBoxes, KeepToTheRulesWherePangoAloneWouldBreak) {
    TTextMeasurer measurer;
    const TTextStyle hei{"黑体", 9, false};  // 12 px a Chinese character
    struct {
        const char* What;
        std::string Text;
        double Width;
        std::string Together;  // never split over two lines
    } cases[] = {
        {"a middle dot", "青岚远帆稳健·增利债券型基金", 72, "健·"},
        {"the form of address", "尊敬的周曼青先生/女士您好", 100, "先生/女士"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        PangoLayout* layout = measurer.BoxLayout(c.Text, hei, c.Width, TAlign::Left);
        std::vector<std::string> lines;
        for (GSList* l = pango_layout_get_lines_readonly(layout); l; l = l->next) {
            const auto* line = static_cast<PangoLayoutLine*>(l->data);
            lines.push_back(c.Text.substr(static_cast<size_t>(line->start_index), static_cast<size_t>(line->length)));
        }
        ASSERT_GE(lines.size(), 2u);
        bool together = false;
        for (const auto& line : lines) {
            EXPECT_NE(line.rfind("·", 0), 0u) << line;
            together = together || line.find(c.Together) != std::string::npos;
        }
        EXPECT_TRUE(together);
    }
}

}  // namespace
